#pragma once
// Text from files, logs or the Workspace made safe to print on a terminal.
#include <string>

namespace KestravaBase {

// `text` with every control character written as an escape, so that a name
// cannot move the cursor, recolour or rewrite what the terminal shows:
// "\n", "\t" and "\r" in their backslash forms, other C0 controls and DEL as
// "\x" and two hex digits ("\x1b"), and the C1 controls (U+0080 to U+009F, two
// bytes in UTF-8) as "\u" and four hex digits ("\u009b"). Everything else,
// other UTF-8 text included, is kept. Only for printing: files keep the raw
// text.
std::string PrintableText(const std::string& text);

}  // namespace KestravaBase
