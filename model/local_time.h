#pragma once
// The local time as documents write it: "%d-%m-%Y %H:%M:%S".
#include <string>

namespace KestravaBase {

std::string LocalTimeText();

}  // namespace KestravaBase
