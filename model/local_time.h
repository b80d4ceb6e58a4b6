#pragma once
// The local time as documents write it: "%d-%m-%Y %H:%M:%S".
#include <string>

namespace KestravaBase {

std::string LocalTimeText();
// The local time in another strftime format (at most 63 characters long).
std::string LocalTimeText(const char* format);

}  // namespace KestravaBase
