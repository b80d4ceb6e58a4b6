#pragma once
// What a process knows about itself: its executable and its arguments.
#include <string>
#include <vector>

namespace KestravaBase {

// "/proc/self/exe", the path through which the running executable is read.
std::string SelfExePath();

// The process's arguments, program name first, read from /proc/self/cmdline
// (an empty argument gives an empty element); empty when it cannot be read.
std::vector<std::string> ReadCommandLine();

// The words of a NUL-separated argument block as /proc/self/cmdline holds it:
// the NUL that ends the last word adds no word, a last word without one
// still counts.
std::vector<std::string> SplitCommandLine(const std::string& block);

}  // namespace KestravaBase
