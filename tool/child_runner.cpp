#include "tool/child_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "tool/log_scanner.h"
#include "tool/signal_relay.h"
#include "tool/text_file.h"
#include "workspace/utils/write_all.h"

namespace KestravaBase {
namespace {

using Clock = std::chrono::steady_clock;

// What the child reports through its status pipe when it cannot go on:
// which step failed and the error number. The parent turns it into the log
// line, since the child may only make async-signal-safe calls.
struct ChildFailure {
  int step;  // kEnterFailed or kStartFailed
  int error;
};
constexpr int kEnterFailed = 1;
constexpr int kStartFailed = 2;

std::string SystemError(int error) { return std::strerror(error); }

void SleepMilliseconds(long milliseconds) {
  timespec rest{0, milliseconds * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void StartInChild(const SignalRelay& relay, int log, int report, const char* work_dir,
                               const char* path, char* const* argv) {
  // A group of its own, so that a time limit ends whatever the program
  // started too (the parent sets it as well, whichever runs first).
  setpgid(0, 0);
  relay.InChild();
  const int null_input = open("/dev/null", O_RDONLY);
  if (null_input >= 0) dup2(null_input, STDIN_FILENO);
  dup2(log, STDOUT_FILENO);
  dup2(log, STDERR_FILENO);
  ChildFailure failure{0, 0};
  if (work_dir[0] != '\0' && chdir(work_dir) != 0) {
    failure = {kEnterFailed, errno};
  } else {
    execv(path, argv);
    failure = {kStartFailed, errno};
  }
  ssize_t written;
  do {
    written = write(report, &failure, sizeof failure);
  } while (written < 0 && errno == EINTR);
  _exit(127);
}

// The child's report: true with `failure` filled when it could not start.
bool ReadChildFailure(int report, ChildFailure& failure) {
  char* into = reinterpret_cast<char*>(&failure);
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = read(report, into + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof failure;
}

// Whether the child has ended, leaving it unreaped: while it is a zombie its
// process id, and so its group's id, cannot be taken by another process.
// -1 with errno when polling failed.
int ChildEnded(pid_t child) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
  return info.si_pid == child ? 1 : 0;
}

}  // namespace

ChildResult RunChild(const std::string& binary, const std::string& workDir,
                     const std::string& logPath, int timeoutSeconds,
                     const std::vector<std::string>& args,
                     const volatile std::sig_atomic_t* interrupted) {
  ChildResult result;
  // Everything the child needs is built here, before fork.
  const std::string path = std::filesystem::absolute(binary).string();
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const int log = OpenToolFile(logPath);
  if (log < 0) {
    result.error = "cannot write " + logPath + ": " + SystemError(errno);
    return result;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = "fork failed: " + SystemError(errno);
    close(log);
    return result;
  }
  // Signals that come before the child leads its group wait for it.
  SignalRelay relay;
  const pid_t child = fork();
  if (child < 0) {
    result.error = "fork failed: " + SystemError(errno);
    close(log);
    close(report[0]);
    close(report[1]);
    return result;
  }
  if (child == 0) StartInChild(relay, log, report[1], workDir.c_str(), path.c_str(), argv.data());

  // EACCES once the child has run exec means the child already did it.
  setpgid(child, child);
  // An interrupt that came just before the run reaches it too; later ones
  // are passed on by the relay, each once.
  if (interrupted != nullptr && *interrupted != 0) kill(-child, SIGINT);
  relay.Start(child);
  close(report[1]);
  ChildFailure failure{0, 0};
  const bool failed_to_start = ReadChildFailure(report[0], failure);
  close(report[0]);
  if (failed_to_start) {
    // The descriptor shares its offset with the child's output, so the line
    // lands after anything the child wrote.
    WriteAll(log,
             (failure.step == kEnterFailed ? "cannot enter " + workDir : "cannot start " + path) +
                 ": " + SystemError(failure.error) + "\n");
  }
  close(log);

  const auto deadline =
      Clock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 0);
  bool kill_pending = false;
  Clock::time_point kill_time;
  for (;;) {
    const int ended = ChildEnded(child);
    if (ended == 1) break;
    if (ended < 0 && errno != EINTR) {
      result.error = "waitid failed: " + SystemError(errno);
      return result;
    }
    const auto now = Clock::now();
    if (timeoutSeconds > 0 && !result.timedOut && now >= deadline) {
      result.timedOut = true;
      kill(-child, SIGTERM);
      kill_pending = true;
      kill_time = now + std::chrono::seconds(5);
    } else if (kill_pending && now >= kill_time) {
      kill(-child, SIGKILL);
      kill_pending = false;
    }
    SleepMilliseconds(20);
  }
  relay.Stop();
  // A run stopped by its time limit is over: what its program started and
  // left behind goes with it.
  if (result.timedOut) kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = "waitpid failed: " + SystemError(errno);
      return result;
    }
  }
  if (result.timedOut) {
    result.exitCode = 124;
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

std::string LogValue(const std::string& logText, const std::string& key) {
  LogScanner scanner({key}, {});
  scanner.Feed(logText.data(), logText.size());
  scanner.Finish();
  return scanner.Value(key);
}

}  // namespace KestravaBase
