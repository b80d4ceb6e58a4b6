#include "tool/child_runner.h"

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "tests/tool/tool_process.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const std::string kProbe = KESTRAVA_TEST_CHILD_PROBE;

class RunChildTest : public ::testing::Test {
 protected:
  KestravaTest::ScratchDir scratch_;
  std::string Log() const { return (scratch_.Path() / "child.log").string(); }
};

TEST_F(RunChildTest, ExitStatusesAndSignals) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } const cases[] = {
      {{"exit", "0"}, 0},      {{"exit", "3"}, 3},     {{"exit", "255"}, 255},
      {{"signal", "11"}, 139}, {{"signal", "9"}, 137},
  };
  for (const Case& c : cases) {
    const ChildResult result = RunChild(kProbe, "", Log(), 0, c.args);
    EXPECT_EQ(result.exitCode, c.exit_code) << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.error, "");
  }
  RunChild(kProbe, "", Log(), 0, {"exit", "0"});
  EXPECT_EQ(KestravaTest::FileText(Log()), "to stdout\nto stderr\n");
}

TEST_F(RunChildTest, ArgumentZeroIsTheAbsolutePathAndInputIsEmpty) {
  const fs::path before = fs::current_path();
  fs::current_path(fs::path(kProbe).parent_path());
  const ChildResult result =
      RunChild(fs::path(kProbe).filename().string(), scratch_.Path().string(), Log(), 0,
               {"args", "two words", ""});
  fs::current_path(before);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(KestravaTest::FileText(Log()), kProbe + "\nargs\ntwo words\n\n");

  RunChild(kProbe, "", Log(), 0, {"stdin"});
  EXPECT_EQ(KestravaTest::FileText(Log()), "0\n");
}

TEST_F(RunChildTest, RunsInTheWorkingDirectory) {
  EXPECT_EQ(RunChild(kProbe, scratch_.Path().string(), Log(), 0, {"where"}).exitCode, 0);
  EXPECT_EQ(KestravaTest::FileText(Log()), fs::canonical(scratch_.Path()).string() + "\n");
}

TEST_F(RunChildTest, ChildFailuresBeforeTheProgramAreExitStatus127WithTheirLine) {
  const std::string missing_program = (scratch_.Path() / "no-such-program").string();
  ChildResult result = RunChild(missing_program, "", Log(), 0, {});
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(KestravaTest::FileText(Log()),
            "cannot start " + missing_program + ": No such file or directory\n");

  const std::string missing_folder = (scratch_.Path() / "no-such-folder").string();
  result = RunChild(kProbe, missing_folder, Log(), 0, {"exit", "0"});
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_EQ(KestravaTest::FileText(Log()),
            "cannot enter " + missing_folder + ": No such file or directory\n");

  const fs::path not_executable = scratch_.Path() / "data.txt";
  std::ofstream(not_executable) << "plain text\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  result = RunChild(not_executable.string(), "", Log(), 0, {});
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_THAT(KestravaTest::FileText(Log()),
              HasSubstr("cannot start " + not_executable.string() + ": "));
}

TEST_F(RunChildTest, ALogThatCannotBeWrittenStartsNothing) {
  const std::string log = (scratch_.Path() / "missing" / "child.log").string();
  const ChildResult result = RunChild(kProbe, "", log, 0, {"exit", "0"});
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.error, "cannot write " + log + ": No such file or directory");
}

TEST_F(RunChildTest, TimeLimitSendsTermThenKill) {
  auto start = Clock::now();
  ChildResult result = RunChild(kProbe, "", Log(), 1, {"sleep", "30"});
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(result.exitCode, 124);
  EXPECT_TRUE(result.timedOut);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 4.0);

  start = Clock::now();
  result = RunChild(kProbe, "", Log(), 1, {"ignore-term", "30"});
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(result.exitCode, 124);
  EXPECT_TRUE(result.timedOut);
  EXPECT_GE(seconds, 5.9);
  EXPECT_LT(seconds, 12.0);
}

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool Ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto state = text.rfind(") ");
  return text.empty() || (state != std::string::npos && text.compare(state + 2, 1, "Z") == 0);
}

TEST_F(RunChildTest, TheTimeLimitEndsWhatTheChildStarted) {
  struct Case {
    std::vector<std::string> args;
  } const cases[] = {
      {{"family", "30"}},
      {{"family", "30", "ignore-term"}},
  };
  for (const Case& c : cases) {
    const ChildResult result = RunChild(kProbe, "", Log(), 1, c.args);
    EXPECT_EQ(result.exitCode, 124) << c.args.size();
    const int grandchild = std::atoi(KestravaTest::FileText(Log()).c_str());
    ASSERT_GT(grandchild, 0);
    // A signalled process takes a moment to go.
    for (int i = 0; i < 250 && !Ended(grandchild); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Ended(grandchild)) << c.args.size();
    kill(grandchild, SIGKILL);
  }
}

TEST_F(RunChildTest, TheCallersInterruptReachesTheChild) {
  const volatile std::sig_atomic_t interrupted = 1;
  const ChildResult result = RunChild(kProbe, "", Log(), 0, {"sleep", "30"}, &interrupted);
  EXPECT_EQ(result.exitCode, 128 + SIGINT);
  EXPECT_FALSE(result.timedOut);
  const volatile std::sig_atomic_t calm = 0;
  EXPECT_EQ(RunChild(kProbe, "", Log(), 0, {"exit", "0"}, &calm).exitCode, 0);
}

TEST_F(RunChildTest, NoLimitWaitsForTheEnd) {
  for (const int limit : {0, -1}) {
    const ChildResult result = RunChild(kProbe, "", Log(), limit, {"sleep", "1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
  }
}

volatile std::sig_atomic_t alarms = 0;
void CountAlarm(int) { alarms = alarms + 1; }

TEST_F(RunChildTest, ASignalDuringTheWaitIsAbsorbed) {
  struct sigaction action {};
  action.sa_handler = CountAlarm;
  struct sigaction previous {};
  sigaction(SIGALRM, &action, &previous);
  alarms = 0;
  // Interrupts the wait (and any sleep) several times.
  struct itimerval every {
    {0, 150000}, { 0, 150000 }
  };
  setitimer(ITIMER_REAL, &every, nullptr);
  const ChildResult result = RunChild(kProbe, "", Log(), 0, {"sleep", "1"});
  struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.error, "");
  EXPECT_GE(alarms, 2);
}

TEST(LogValue, LastMatchingLineWins) {
  EXPECT_EQ(LogValue("Execution: 12\r\nExecution: 34\n", "Execution"), "34");
  EXPECT_EQ(LogValue("Execution:34\n", "Execution"), "");
  EXPECT_EQ(LogValue("  Execution: 34\n", "Execution"), "");
  EXPECT_EQ(LogValue("a\nExecution: 7", "Execution"), "7");
  EXPECT_EQ(LogValue("Execution: 7\nExecution: \n", "Execution"), "");
  EXPECT_EQ(LogValue("Kestrava.Simulation: room \r\n", "Kestrava.Simulation"), "room ");
  EXPECT_EQ(LogValue("Execution: a: b\n", "Execution"), "a: b");
  EXPECT_EQ(LogValue("", "Execution"), "");
}

}  // namespace
}  // namespace KestravaBase
