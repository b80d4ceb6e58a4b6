/*
 * Tests RunChild and LogValue from the tool's child runner against a probe program whose first
 * argument picks a behaviour: exit with a code, raise a signal, sleep, ignore SIGTERM, start a
 * grandchild, or report its arguments, directory, input or ignored signals. Each RunChild call
 * sends the probe's stdout and stderr to one log file, which the tests then read back. The signal
 * tests install counting handlers with ScopedDisposition. They send signals to the test process
 * from a Beside thread that blocks them, so the thread waiting inside RunChild takes them, and
 * they learn the probe's process ids through ProbeAnnounces. The expected exit codes are 128 plus
 * the signal for a signalled child, 124 after a time limit, 127 when the program cannot start, and
 * -1 when the log cannot be opened.
 */
#include "tool/child_runner.h"

#include <signal.h>
#include <sys/time.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process_state.h"
#include "support/scratch_dir.h"
#include "tests/tool/tool_process.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The path of the probe program, fixed when the tests are built.
const std::string kProbe = KESTRAVA_TEST_CHILD_PROBE;

class RunChildTest : public ::testing::Test {
 protected:
  KestravaTest::ScratchDir scratch_;
  // One log per test, inside its scratch directory.
  std::string Log() const { return (scratch_.Path() / "child.log").string(); }
};

TEST_F(RunChildTest, ExitStatusesAndSignals) {
  // A signalled child reports 128 plus the signal, so 128 + 11 = 139 and 128 + 9 = 137, while exit
  // codes up to 255 pass through unchanged.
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
  // The log holds only this last run's stdout and then its stderr, so each call replaces the file
  // rather than appending to it.
  EXPECT_EQ(KestravaTest::FileText(Log()), "to stdout\nto stderr\n");
}

TEST_F(RunChildTest, ArgumentZeroIsTheAbsolutePathAndInputIsEmpty) {
  const fs::path before = fs::current_path();
  // The program is named relative to the current directory, which is switched to the probe's
  // folder for the call and restored before any check can end the test.
  fs::current_path(fs::path(kProbe).parent_path());
  const ChildResult result =
      RunChild(fs::path(kProbe).filename().string(), scratch_.Path().string(), Log(), 0,
               {"args", "two words", ""});
  fs::current_path(before);
  EXPECT_EQ(result.exitCode, 0);
  // Argument zero reaches the child as the absolute kProbe path, and an argument with a space and
  // an empty argument arrive unchanged, one per line.
  EXPECT_EQ(KestravaTest::FileText(Log()), kProbe + "\nargs\ntwo words\n\n");

  // The probe reports 0 for what it read, so the child's standard input is empty.
  RunChild(kProbe, "", Log(), 0, {"stdin"});
  EXPECT_EQ(KestravaTest::FileText(Log()), "0\n");
}

TEST_F(RunChildTest, RunsInTheWorkingDirectory) {
  EXPECT_EQ(RunChild(kProbe, scratch_.Path().string(), Log(), 0, {"where"}).exitCode, 0);
  // Compared with the canonical form of the scratch path, which is the form in which the probe
  // reports its working directory.
  EXPECT_EQ(KestravaTest::FileText(Log()), fs::canonical(scratch_.Path()).string() + "\n");
}

TEST_F(RunChildTest, ChildFailuresBeforeTheProgramAreExitStatus127WithTheirLine) {
  const std::string missing_program = (scratch_.Path() / "no-such-program").string();
  // Failures after the runner starts the child but before the program runs come back as exit code
  // 127 with an empty error; the cause is written to the log as one line.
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
  // Without execute permission the start fails; only the prefix of the reason is checked.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  result = RunChild(not_executable.string(), "", Log(), 0, {});
  EXPECT_EQ(result.exitCode, 127);
  EXPECT_THAT(KestravaTest::FileText(Log()),
              HasSubstr("cannot start " + not_executable.string() + ": "));
}

TEST_F(RunChildTest, ALogThatCannotBeWrittenStartsNothing) {
  const std::string log = (scratch_.Path() / "missing" / "child.log").string();
  // With the log's folder missing nothing is started: the exit code is -1 and the reason is in
  // error, since there is no log to hold it.
  const ChildResult result = RunChild(kProbe, "", log, 0, {"exit", "0"});
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.error, "cannot write " + log + ": No such file or directory");
}

TEST_F(RunChildTest, TimeLimitSendsTermThenKill) {
  auto start = Clock::now();
  // A 1 s limit on a 30 s sleep: SIGTERM ends the probe soon after the limit, giving 124 with
  // timedOut set.
  ChildResult result = RunChild(kProbe, "", Log(), 1, {"sleep", "30"});
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(result.exitCode, 124);
  EXPECT_TRUE(result.timedOut);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 4.0);

  start = Clock::now();
  // Here the probe ignores SIGTERM, so only the runner's later SIGKILL ends it; the bounds expect
  // the whole run to take at least 5.9 s.
  result = RunChild(kProbe, "", Log(), 1, {"ignore-term", "30"});
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(result.exitCode, 124);
  EXPECT_TRUE(result.timedOut);
  EXPECT_GE(seconds, 5.9);
  EXPECT_LT(seconds, 12.0);
}

// In both cases the probe starts a grandchild and writes its pid to the log; the limit must end
// that process too, even when it ignores SIGTERM.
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
    // atoi reads the leading number in the log, or 0 if there is none, which the next assertion
    // rejects.
    const int grandchild = std::atoi(KestravaTest::FileText(Log()).c_str());
    ASSERT_GT(grandchild, 0);
    // A signalled process takes a moment to go. The test does not hold the
    // grandchild, so it only looks; one left behind ends after its 30 s.
    EXPECT_TRUE(KestravaTest::HoldsWithin(5s, [&] {
      return KestravaTest::ProcessEnded(grandchild);
    })) << c.args.size();
  }
}

// For one scope, `numbers` have the disposition `handler`, whatever the test
// process started with (a background job of a script ignores SIGINT, and a
// child inherits that across exec).
class ScopedDisposition {
 public:
  // sa_flags stays 0, so the handler is installed without SA_RESTART; each number's previous
  // action is saved in before_ at the same index.
  ScopedDisposition(std::vector<int> numbers, void (*handler)(int)) : numbers_(std::move(numbers)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    before_.resize(numbers_.size());
    for (std::size_t i = 0; i < numbers_.size(); ++i) sigaction(numbers_[i], &action, &before_[i]);
  }
  ~ScopedDisposition() {
    // Restores each saved action; copying is deleted so the restore runs only once per object.
    for (std::size_t i = 0; i < numbers_.size(); ++i) sigaction(numbers_[i], &before_[i], nullptr);
  }
  ScopedDisposition(const ScopedDisposition&) = delete;
  ScopedDisposition& operator=(const ScopedDisposition&) = delete;

 private:
  std::vector<int> numbers_;
  std::vector<struct sigaction> before_;
};

// What the test sends itself is counted here instead of having its effect.
volatile std::sig_atomic_t signals_seen[NSIG];
// Indexed by signal number and NSIG entries long; counts only grow, so tests reset them with
// ForgetSeenSignals before each case.
void CountSeenSignal(int number) { signals_seen[number] = signals_seen[number] + 1; }
void ForgetSeenSignals() {
  for (auto& seen : signals_seen) seen = 0;
}

// The signals a terminal can send; Beside blocks all six of them on its thread.
const std::vector<int> kTerminalSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP, SIGCONT};

// Runs `script` on a thread that blocks the signals a terminal sends, so that
// those it sends this process are taken by the thread waiting for the child.
std::thread Beside(std::function<void()> script) {
  // The mask is set inside the new thread before the script runs, so a kill(getpid(), ...) from
  // the script is taken by another thread, such as the one waiting in RunChild.
  return std::thread([script = std::move(script)] {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int number : kTerminalSignals) sigaddset(&blocked, number);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    script();
  });
}

// While it lives, the probe writes its process ids to `file` once it is ready.
class ProbeAnnounces {
 public:
  explicit ProbeAnnounces(fs::path file) : file_(std::move(file)) {
    // Set in the test process's environment, which the probe inherits when RunChild starts it.
    setenv("CHILD_PROBE_READY", file_.c_str(), 1);
  }
  ~ProbeAnnounces() { unsetenv("CHILD_PROBE_READY"); }
  ProbeAnnounces(const ProbeAnnounces&) = delete;
  ProbeAnnounces& operator=(const ProbeAnnounces&) = delete;

  // {probe, grandchild or 0} once the probe is ready; {0, 0} when it was not
  // within 10 s.
  std::pair<pid_t, pid_t> Pids() const { return KestravaTest::AnnouncedPids(file_, 10s); }
  // Whether the probe let its first SIGINT pass within 10 s.
  bool FirstInterruptPassed() const {
    // The probe marks that its first SIGINT passed with a file next to the ready file, named with
    // ".first" appended.
    return KestravaTest::HoldsWithin(10s, [&] { return fs::exists(file_.string() + ".first"); });
  }
  void Forget() const {
    // Removes both files so that each case waits for a fresh announcement, not the previous
    // case's.
    fs::remove(file_);
    fs::remove(file_.string() + ".first");
  }

 private:
  fs::path file_;
};

TEST_F(RunChildTest, TheCallersInterruptReachesTheChild) {
  // Counting SIGINT keeps a SIGINT that reaches the test process from ending it.
  const ScopedDisposition counted({SIGINT}, CountSeenSignal);
  const volatile std::sig_atomic_t interrupted = 1;
  // The flag is already set when RunChild starts, so the child is interrupted and ends with 128 +
  // SIGINT without counting as a timeout; with the flag at 0 below, the child reaches its own
  // exit.
  const ChildResult result = RunChild(kProbe, "", Log(), 0, {"sleep", "30"}, &interrupted);
  EXPECT_EQ(result.exitCode, 128 + SIGINT);
  EXPECT_FALSE(result.timedOut);
  const volatile std::sig_atomic_t calm = 0;
  EXPECT_EQ(RunChild(kProbe, "", Log(), 0, {"exit", "0"}, &calm).exitCode, 0);
}

TEST_F(RunChildTest, EverySignalATerminalSendsReachesTheChildAndTheCallersHandler) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> signals;
    int exit_code;
  } const cases[] = {
      // A program that ends only at its second interrupt.
      {{"second-int", "30"}, {SIGINT, SIGINT}, 128 + SIGINT},
      {{"sleep", "30"}, {SIGTERM}, 128 + SIGTERM},
      {{"sleep", "30"}, {SIGQUIT}, 128 + SIGQUIT},
      // What the program started goes too.
      {{"family", "30"}, {SIGHUP}, 128 + SIGHUP},
  };
  // signals_seen must equal the number of times each signal was sent: the runner passes each
  // signal to the child, and the caller's handler still sees it once.
  const ScopedDisposition counted(kTerminalSignals, CountSeenSignal);
  const ProbeAnnounces probe(scratch_.Path() / "ready");
  for (const Case& c : cases) {
    probe.Forget();
    ForgetSeenSignals();
    pid_t grandchild = 0;
    std::thread sender = Beside([&] {
      // Waits until the probe is ready, so no signal is sent before the child has set its
      // handlers; the grandchild pid stays 0 in cases without one.
      grandchild = probe.Pids().second;
      for (std::size_t i = 0; i < c.signals.size(); ++i) {
        // If the probe never reports its first SIGINT, the sender stops and the exit-code check
        // fails instead of the test hanging on a second send.
        if (i > 0 && !probe.FirstInterruptPassed()) return;
        kill(getpid(), c.signals[i]);
      }
    });
    const ChildResult result = RunChild(kProbe, "", Log(), 0, c.args);
    sender.join();
    EXPECT_EQ(result.exitCode, c.exit_code) << c.args[0];
    for (const int number : kTerminalSignals) {
      EXPECT_EQ(signals_seen[number], std::count(c.signals.begin(), c.signals.end(), number))
          << c.args[0] << " " << number;
    }
    // In the "family" case the grandchild must also end, within 10 s.
    if (grandchild > 0) {
      EXPECT_TRUE(
          KestravaTest::HoldsWithin(10s, [&] { return KestravaTest::ProcessEnded(grandchild); }));
    }
  }
}

// The sender stops the child with a SIGTSTP sent to the test process, waits for the stopped state
// 'T', continues it with SIGCONT, then ends it with SIGINT.
TEST_F(RunChildTest, StopAndContinueReachTheChild) {
  const ScopedDisposition counted({SIGINT, SIGTSTP, SIGCONT}, CountSeenSignal);
  const ProbeAnnounces probe(scratch_.Path() / "ready");
  bool stopped = false;
  bool continued = false;
  std::thread sender = Beside([&] {
    const pid_t child = probe.Pids().first;
    // 0 means the probe did not announce itself within 10 s; then nothing is sent and the probe
    // sleeps for its full 30 s.
    if (child == 0) return;
    // The child is the test's until the runner reaps it, which it cannot do
    // while the child is stopped: looking at it and continuing it is safe.
    kill(getpid(), SIGTSTP);
    stopped =
        KestravaTest::HoldsWithin(10s, [&] { return KestravaTest::ProcessState(child) == 'T'; });
    kill(getpid(), SIGCONT);
    continued =
        KestravaTest::HoldsWithin(10s, [&] { return KestravaTest::ProcessState(child) != 'T'; });
    // If the SIGCONT sent to the test process did not continue the child, it is continued directly
    // so that the SIGINT below can end it.
    if (!continued) kill(child, SIGCONT);
    kill(getpid(), SIGINT);
  });
  const ChildResult result = RunChild(kProbe, "", Log(), 0, {"sleep", "30"});
  sender.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(continued);
  EXPECT_EQ(result.exitCode, 128 + SIGINT);
  // The caller's SIGTSTP handler ran once, even though the child was the process that stopped.
  EXPECT_EQ(signals_seen[SIGTSTP], 1);
}

TEST_F(RunChildTest, AnIgnoredSignalStaysIgnoredAndEverythingComesBack) {
  const ScopedDisposition ignored({SIGHUP, SIGQUIT}, SIG_IGN);
  const ScopedDisposition counted({SIGINT, SIGTERM, SIGTSTP, SIGCONT}, CountSeenSignal);
  // The child ignores what the test ignores, and nothing that it catches.
  std::string expected;
  // Collects every signal from 1 to 31 whose current disposition is SIG_IGN, one number per line
  // in ascending order, the form in which the probe prints its own ignored signals.
  for (int number = 1; number < 32; ++number) {
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
      expected += std::to_string(number) + "\n";
  }
  // SIGHUP (1) and SIGQUIT (3) are ignored and SIGINT (2) is only counted, so the two numbers
  // appear next to each other as "1\n3\n".
  ASSERT_THAT(expected, HasSubstr("1\n3\n"));
  sigset_t mask_before;
  sigprocmask(SIG_SETMASK, nullptr, &mask_before);

  // The child's ignored set must equal the test's: ignored signals stay ignored, and signals the
  // test catches are not ignored in the child.
  EXPECT_EQ(RunChild(kProbe, "", Log(), 0, {"ignored"}).exitCode, 0);
  EXPECT_EQ(KestravaTest::FileText(Log()), expected);
  // After the run, each terminal signal has the disposition it had before RunChild, and the signal
  // mask is unchanged.
  for (const int number : kTerminalSignals) {
    struct sigaction now {};
    sigaction(number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, number == SIGHUP || number == SIGQUIT ? SIG_IGN : CountSeenSignal)
        << number;
  }
  sigset_t mask_after;
  sigprocmask(SIG_SETMASK, nullptr, &mask_after);
  for (const int number : kTerminalSignals)
    EXPECT_EQ(sigismember(&mask_after, number), sigismember(&mask_before, number)) << number;
}

TEST_F(RunChildTest, NoLimitWaitsForTheEnd) {
  // Both 0 and a negative limit mean no limit, so a 1 s sleep ends normally.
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
  // SIGALRM every 150 ms, the first after 150 ms, gives about six alarms during the 1 s sleep, and
  // each one interrupts the runner's wait.
  setitimer(ITIMER_REAL, &every, nullptr);
  const ChildResult result = RunChild(kProbe, "", Log(), 0, {"sleep", "1"});
  struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.error, "");
  // At least two alarms show the wait was interrupted; exit code 0 with no error shows the runner
  // went back to waiting.
  EXPECT_GE(alarms, 2);
}

// LogValue returns the text after "Key: " on the last line that starts with exactly that prefix: a
// missing space or leading blanks do not match, a trailing "\r" is dropped but a trailing space
// stays, a final line without a newline counts, and a last match with an empty value gives "".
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
