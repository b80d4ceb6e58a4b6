#pragma once
// A results document that an online run could not deliver to the Workspace
// (login lost, Workspace unreachable, submission refused) is finished work:
// it is kept in a new file of the working directory instead of being thrown
// away.
//
// The file is "<simulation>-unsubmitted-<YYYYMMDD-HHMMSS>.json", the
// simulation name reduced to letters, digits, ".", "_" and "-" (others
// become "_", a leading "." too, so the name never leaves the directory or
// hides); "-2", "-3", ... is added before ".json" while a file of that name
// exists. It is created exclusively with mode 0600 and never overwrites
// anything.
#include <string>

namespace KestravaBase {

// The simulation name as the start of a file name.
std::string SafeFileStem(const std::string& simulation);

// Writes `text` and a newline to a new file as above. Returns its absolute
// path, or "" with *error set when no file could be written.
std::string SaveUndeliveredResults(const std::string& simulation, const std::string& text,
                                   std::string* error);

// Saves the document and says so on standard error ("Kestrava workspace: the
// results document was not submitted; it is saved in <path>"), or says why
// it could not be saved.
void KeepUndeliveredResults(const std::string& simulation, const std::string& text);

}  // namespace KestravaBase
