// What a terminal sends the tool's foreground job while sweep or promote
// runs a program, which leads a process group of its own and so hears only
// what the tool passes on. The tool runs as a process against the local
// Workspace; the program is the child probe.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process_state.h"
#include "support/scratch_dir.h"
#include "tests/support/local_workspace_fixture.h"
#include "tests/tool/tool_process.h"

namespace KestravaTest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class TerminalSignals : public ::testing::Test {
 protected:
  struct Command {
    std::string name;
    int interrupted_status;  // after SIGINT
  };

  void SetUp() override {
    project_ = fs::canonical(scratch_.Path());
    fs::create_directories(project_ / "tmp");
    std::ofstream(project_ / "inputs.json") << R"({"parameters": {"set_point": 21}})";
    std::ofstream(project_ / "plan.json") << ordered_json{
        {"simulation", "heated-room"},
        {"binary", KESTRAVA_TEST_CHILD_PROBE},
        {"parameters", {{"set_point", {18}}}}}.dump();
  }

  // Starts the command with the probe doing `probe` as its program, and
  // returns once the probe is ready (pids_ holds its process ids).
  std::unique_ptr<ToolProcess> Start(const std::string& command, const std::string& probe,
                                     bool own_group = false) {
    const fs::path ready = project_ / (command + "-ready");
    ready_first_ = ready.string() + ".first";
    const std::vector<std::string> args =
        command == "sweep"
            ? std::vector<std::string>{"sweep", "plan.json", (project_ / "out").string()}
            : std::vector<std::string>{"promote", KESTRAVA_TEST_CHILD_PROBE, "inputs.json"};
    const Environment environment{{"KESTRAVA_ENV", "local"},
                                  {"KESTRAVA_HOST", "127.0.0.1"},
                                  {"KESTRAVA_PORT", std::to_string(workspace_.ApiPort())},
                                  {"KESTRAVA_ACCESS_TOKEN", workspace_.TokenFor("demo")},
                                  {"TMPDIR", (project_ / "tmp").string()},
                                  {"CHILD_PROBE", probe},
                                  {"CHILD_PROBE_READY", ready.string()}};
    auto tool = std::make_unique<ToolProcess>(args, project_, environment, "", own_group);
    pids_ = AnnouncedPids(ready, 30s);
    return tool;
  }

  static bool EndsWithin10s(pid_t pid) {
    return HoldsWithin(10s, [&] { return ProcessEnded(pid); });
  }

  const std::vector<Command> commands_{{"sweep", 130}, {"promote", 128 + SIGINT}};
  LocalWorkspaceFixture workspace_;
  ScratchDir scratch_;
  fs::path project_;
  std::pair<pid_t, pid_t> pids_;  // the probe's and its grandchild's
  std::string ready_first_;       // made when the probe let its first SIGINT pass
};

TEST_F(TerminalSignals, EveryInterruptReachesTheProgram) {
  for (const Command& command : commands_) {
    const auto tool = Start(command.name, "second-int 30");
    ASSERT_NE(pids_.first, 0) << command.name;
    tool->Signal(SIGINT);
    ASSERT_TRUE(HoldsWithin(10s, [&] { return fs::exists(ready_first_); })) << command.name;
    tool->Signal(SIGINT);
    EXPECT_TRUE(EndsWithin10s(pids_.first)) << command.name;
    const ToolRun run = tool->Wait();
    EXPECT_EQ(run.status, command.interrupted_status) << command.name << "\n" << run.err;
    if (command.name == "sweep") {
      EXPECT_THAT(run.err, HasSubstr("Interrupted during run 001.\n"));
    }
  }
  EXPECT_TRUE(fs::is_empty(project_ / "tmp"));
}

TEST_F(TerminalSignals, AHangUpEndsTheProgramWhatItStartedAndTheTool) {
  for (const Command& command : commands_) {
    const auto tool = Start(command.name, "family 30");
    ASSERT_NE(pids_.second, 0) << command.name;
    tool->Signal(SIGHUP);
    EXPECT_TRUE(EndsWithin10s(pids_.first)) << command.name;
    EXPECT_TRUE(EndsWithin10s(pids_.second)) << command.name;
    EXPECT_EQ(tool->Wait().status, 128 + SIGHUP) << command.name;
  }
  // promote removed its log before it ended.
  EXPECT_TRUE(fs::is_empty(project_ / "tmp"));
}

TEST_F(TerminalSignals, AStopStopsTheProgramThenTheToolAndBothGoOn) {
  for (const Command& command : commands_) {
    const auto tool = Start(command.name, "sleep 30", true);
    ASSERT_NE(pids_.first, 0) << command.name;
    tool->Signal(SIGTSTP);
    EXPECT_TRUE(HoldsWithin(10s, [&] {
      return ProcessState(pids_.first) == 'T' && ProcessState(tool->Pid()) == 'T';
    })) << command.name;
    tool->Signal(SIGCONT);
    EXPECT_TRUE(HoldsWithin(10s, [&] {
      return ProcessState(pids_.first) != 'T' && ProcessState(tool->Pid()) != 'T';
    })) << command.name;
    tool->Signal(SIGINT);
    EXPECT_TRUE(EndsWithin10s(pids_.first)) << command.name;
    EXPECT_EQ(tool->Wait().status, command.interrupted_status) << command.name;
  }
}

}  // namespace
}  // namespace KestravaTest
