#pragma once
// Trimming of the white space that text files and environment values carry.
#include <string>

namespace KestravaBase {

// `text` without leading and trailing space, tab, line feed and carriage
// return. Vertical tab and form feed are kept: they are not white space in
// the files this kit reads.
std::string Trim(const std::string& text);

}  // namespace KestravaBase
