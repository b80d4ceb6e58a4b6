// The program's options and users file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "local-workspace/command_line.h"
#include "local-workspace/user_entries.h"

namespace lw = KestravaBase::LocalWorkspace;

// Checks ParseCommandLine, HelpText and LoadUsersFile from the outside: the defaults with no
// arguments, each option as it lands in the server options, the argument lists refused with
// std::invalid_argument, and the users files refused with std::runtime_error. ParseCommandLine
// returns one value whose server member holds the options for the server, next to ready_file and
// the help flag. The tests share no state; the users-file test writes one file under the test temp
// directory, rewrites it for each case and removes it at the end.
TEST(CommandLine, DefaultsGiveTheDemoUserOnTheKitsPorts) {
  const auto line = lw::ParseCommandLine({});
  EXPECT_EQ(line.server.login_port, 8443);
  EXPECT_EQ(line.server.api_port, 9091);
  EXPECT_EQ(line.server.https_api_port, -1);
  EXPECT_EQ(line.server.realm, "Kestrava");
  EXPECT_EQ(line.server.cert_file, "kestrava-local-workspace.pem");
  ASSERT_EQ(line.server.users.size(), 1u);
  EXPECT_EQ(line.server.users[0].name, "demo");
  EXPECT_EQ(line.server.users[0].groups, std::vector<std::string>{"/w12345"});
  EXPECT_EQ(line.server.redirect_uris,
            std::vector<std::string>{"http://localhost:9099/loginResult"});
  EXPECT_FALSE(line.server.submission_reply);
}

// Options are given both as --name=value and as --name followed by a separate value, so this one
// list exercises both forms.
TEST(CommandLine, ReadsEveryKindOfOption) {
  const auto line = lw::ParseCommandLine({"--login-port=0",
                                          "--api-port",
                                          "9191",
                                          "--https-api-port",
                                          "0",
                                          "--realm",
                                          "Test",
                                          "--user",
                                          "alice:pw:/w1,w2",
                                          "--user",
                                          "bob:p:",
                                          "--access-token-lifetime",
                                          "0",
                                          "--redirect-uri",
                                          "http://127.0.0.1:5000/cb",
                                          "--refuse-compressed",
                                          "400",
                                          "--submission-status",
                                          "422",
                                          "--submission-message",
                                          "m",
                                          "--hold-ms",
                                          "50",
                                          "--quiet",
                                          "--ready-file",
                                          "r"});
  EXPECT_EQ(line.server.login_port, 0);
  EXPECT_EQ(line.server.api_port, 9191);
  EXPECT_EQ(line.server.https_api_port, 0);
  EXPECT_EQ(line.server.realm, "Test");
  ASSERT_EQ(line.server.users.size(), 2u);  // no demo user once users are given
  EXPECT_EQ(line.server.users[0].password, "pw");
  // The groups after the second colon are split on commas and kept exactly as written: "/w1,w2"
  // gives "/w1" and "w2", with no slash added to the second.
  EXPECT_EQ(line.server.users[0].groups, (std::vector<std::string>{"/w1", "w2"}));
  // The entry "bob:p:" has an empty groups part, which yields no groups at all rather than one
  // group with an empty name.
  EXPECT_TRUE(line.server.users[1].groups.empty());
  EXPECT_EQ(line.server.lifetimes.access_seconds, 0);
  // Two URIs after a single --redirect-uri means the given URI is added to the default list
  // instead of replacing it.
  EXPECT_EQ(line.server.redirect_uris.size(), 2u);
  EXPECT_EQ(line.server.refuse_compressed_status, 400);
  // --submission-status alone is enough to create a submission reply; its code stays empty because
  // --submission-code is not given.
  ASSERT_TRUE(line.server.submission_reply);
  EXPECT_EQ(line.server.submission_reply->status, 422);
  EXPECT_EQ(line.server.submission_reply->code, "");
  EXPECT_EQ(line.server.submission_reply->message, "m");
  EXPECT_EQ(line.server.hold_ms, 50);
  // --quiet turns log_requests off.
  EXPECT_FALSE(line.server.log_requests);
  EXPECT_EQ(line.ready_file, "r");
}

TEST(CommandLine, RefusesBadOptionsWithAMessage) {
  // Each list fails on its own: an unknown option, an option with no value, a port above 65535, a
  // negative or non-numeric port, 413 for --refuse-compressed, a submission status below 100, and
  // user entries with fewer or more than three colon-separated parts.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--login-port"},
      {"--login-port", "65536"},
      {"--api-port", "-1"},
      {"--api-port", "80x"},
      {"--refuse-compressed", "413"},
      {"--submission-code", "X"},
      {"--submission-status", "99"},
      {"--user", "alice"},
      {"--user", "alice:pw"},
      {"--user", "a:b:c:d"},
      {"--public-url", "http://localhost:8443"},
      {"--users-file", "/nonexistent/users.json"},
  };
  for (const auto& args : bad) {
    EXPECT_THROW(lw::ParseCommandLine(args), std::invalid_argument) << args[0];
  }
}

TEST(CommandLine, HelpNamesTheDemoPasswordAsALocalDefault) {
  const std::string help = lw::HelpText();
  EXPECT_NE(help.find("a local demo default"), std::string::npos);
  EXPECT_NE(help.find("KESTRAVA_CI_CLIENT_SECRET"), std::string::npos);
  EXPECT_NE(help.find("KESTRAVA_WORKSPACE_CLIENT_SECRET"), std::string::npos);
  // --help parses to a result with its help flag set rather than throwing.
  EXPECT_TRUE(lw::ParseCommandLine({"--help"}).help);
}

TEST(UsersFile, ReadsUsersAndNamesWhatIsWrong) {
  const std::string path = testing::TempDir() + "lw-users.json";
  // Opening with trunc replaces the whole file on each write, so each case below is read on its
  // own.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };

  // A password may contain a colon in the users file, while on the command line the colon
  // separates the parts of a user entry.
  write(
      R"({"users": [{"name": "alice", "password": "a:b", "groups": ["/w12345"]}, {"name": "bob", "password": "b"}]})");
  const auto users = lw::LoadUsersFile(path);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].password, "a:b");
  EXPECT_EQ(users[0].groups, std::vector<std::string>{"/w12345"});
  EXPECT_TRUE(users[1].groups.empty());

  // Refused: a top-level array, users given as an object, a user with no password, a password that
  // is a number, groups given as a string, and text that is not JSON.
  for (const char* text :
       {"[]", R"({"users": {}})", R"({"users": [{"name": "a"}]})",
        R"({"users": [{"name": "a", "password": 1}]})",
        R"({"users": [{"name": "a", "password": "p", "groups": "/w1"}]})", "not json"}) {
    write(text);
    EXPECT_THROW(lw::LoadUsersFile(path), std::runtime_error) << text;
  }
  // The file is removed only if the test gets this far; a failed ASSERT above returns early and
  // leaves it behind.
  std::remove(path.c_str());
}
