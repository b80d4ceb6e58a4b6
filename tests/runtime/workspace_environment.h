#pragma once
// Runs meet the Workspace, so every run of these tests has one: the stand-in
// on free loopback ports, the kit pointed at it (environment and login test
// seam) and signed in as its demo user, in a scratch working directory.
// RunEnvironment::Restore() puts that back after a test changed it.
#include <string>

namespace KestravaTest {

struct RunEnvironment {
  // Applies the shared stand-in's environment and seams again.
  static void Restore();
  // The directory the tests run in.
  static std::string Directory();
};

}  // namespace KestravaTest
