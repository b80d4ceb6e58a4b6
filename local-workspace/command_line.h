#pragma once
// The program's command line. The client secrets are not options: they come
// from the environment (see main.cpp), so they never show in a process list.
#include <string>
#include <vector>

#include "local-workspace/server_options.h"

namespace KestravaBase::LocalWorkspace {

struct CommandLine {
  ServerOptions server;
  std::string signing_key_path;  // empty: a new key
  std::string ready_file;        // empty: none
  bool help = false;
  bool version = false;
};

// The arguments after the program name; "--name value" and "--name=value".
// Throws std::invalid_argument with a message for the user.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();

}  // namespace KestravaBase::LocalWorkspace
