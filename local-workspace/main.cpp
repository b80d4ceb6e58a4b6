// kestrava-local-workspace: runs the login server and the Workspace API on
// 127.0.0.1 until SIGINT or SIGTERM. See --help.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <pthread.h>

#include "kestrava_version.h"
#include "local-workspace/command_line.h"
#include "local-workspace/server.h"

using namespace KestravaBase::LocalWorkspace;

namespace {

const char kProgram[] = "kestrava-local-workspace";

// An unset variable and an empty one both give "", and an empty client secret makes that client
// public.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void WriteReadyFile(const std::string& path, const Server& server) {
  // Writing to "<path>.tmp" and then renaming means a process watching path only ever sees the
  // whole file, e.g. "login_port=8080\napi_port=8081\nhttps_api_port=0\n".
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "login_port=" << server.LoginPort() << "\napi_port=" << server.ApiPort()
        << "\nhttps_api_port=" << server.HttpsApiPort() << "\n";
    // flush reports failure if the file could not be opened or any write failed, and the exception
    // then goes to main's error path.
    if (!out.flush()) throw std::runtime_error("cannot write the ready file " + path);
  }
  std::filesystem::rename(temporary, path);
}

void PrintSummary(const CommandLine& line, Server& server) {
  std::cout << kProgram << ": login server " << server.Issuer()
            << " (127.0.0.1:" << server.LoginPort() << ")\n";
  std::cout << kProgram << ": Workspace API http://127.0.0.1:" << server.ApiPort()
            << " (KESTRAVA_ENV=local KESTRAVA_PORT=" << server.ApiPort() << ")\n";
  if (server.HttpsApiPort() > 0) {
    std::cout << kProgram << ": Workspace API https://<workspace>." << server.ApiHost() << ":"
              << server.HttpsApiPort() << "/api\n";
  }
  if (!line.server.cert_file.empty()) {
    std::cout << kProgram << ": certificate "
              << std::filesystem::absolute(line.server.cert_file).string()
              << " (use it as SSL_CERT_FILE)\n";
  }
  for (const auto& user : server.Users().All()) {
    std::string groups;
    // The groups are joined with commas, e.g. {"admin","dev"} gives "admin,dev"; a user without
    // groups is printed as "none".
    for (const auto& group : user.groups) groups += (groups.empty() ? "" : ",") + group;
    std::cout << kProgram << ": user " << user.name << " (groups "
              << (groups.empty() ? "none" : groups) << ")\n";
  }
  std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    // argv[0] is skipped. A command-line error exits with 2, while failures after parsing exit
    // with 1.
    line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return 2;
  }
  if (line.help) {
    std::cout << HelpText();
    return 0;
  }
  if (line.version) {
    std::cout << kProgram << " " << KESTRAVA_VERSION_TEXT << "\n";
    return 0;
  }
  // The client secrets come only from the environment and overwrite whatever parsing left in these
  // fields.
  line.server.ci_client_secret = Env("KESTRAVA_CI_CLIENT_SECRET");
  line.server.workspace_client_secret = Env("KESTRAVA_WORKSPACE_CLIENT_SECRET");

  // The signals are taken by sigwait below, never by a handler on some
  // server thread: block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, writing to a connection the peer has closed gives the server a write
  // error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    // The key file is read inside the try, so an unreadable or bad PEM is reported and exits with
    // 1.
    if (!line.signing_key_path.empty())
      line.server.signing_key = SigningKey::FromPemFile(line.signing_key_path);
    Server server(line.server);
    server.Start();
    PrintSummary(line, server);
    if (!line.ready_file.empty()) WriteReadyFile(line.ready_file, server);

    int signal_number = 0;
    // The main thread waits here for SIGINT or SIGTERM, which stay pending because they are
    // blocked, while the server threads keep serving.
    sigwait(&stop_signals, &signal_number);
    std::cout << kProgram << ": stopping\n" << std::flush;
    server.Stop();
    // The ready file is removed once the server stops, and also when startup fails, so its
    // presence means the ports it lists were served.
    if (!line.ready_file.empty()) std::remove(line.ready_file.c_str());
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    if (!line.ready_file.empty()) std::remove(line.ready_file.c_str());
    return 1;
  }
  return 0;
}
