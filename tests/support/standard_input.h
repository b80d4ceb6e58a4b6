#pragma once
// Giving code that reads std::cin a text of the test's choosing.
#include <iostream>
#include <sstream>
#include <string>

namespace KestravaTest {

// Runs `body` with std::cin reading `text`; std::cin's own buffer comes back
// afterwards, also when `body` throws.
template <class Body>
void WithStandardInput(const std::string& text, Body body) {
  std::istringstream in(text);
  struct Restore {
    std::streambuf* saved;
    ~Restore() { std::cin.rdbuf(saved); }
  } restore{std::cin.rdbuf(in.rdbuf())};
  body();
}

}  // namespace KestravaTest
