#pragma once
// The project that "/generateProject" hands out: one C source file of a
// simulation program written against libkestrava, ready to build.
#include <string>

namespace KestravaBase::LocalWorkspace {

// Letters, digits, "-" and "_", 1 to 64 of them: names that are safe as a
// file name and inside a C string literal.
bool IsProjectName(const std::string& name);
// The source of a simulation called name that records one output.
std::string ProjectSource(const std::string& name);

}  // namespace KestravaBase::LocalWorkspace
