#pragma once
// Running a simulation program as a child process, and reading its log.
#include <csignal>
#include <string>
#include <vector>

namespace KestravaBase {

// How a child ended.
struct ChildResult {
  int exitCode = -1;      // 124 after a time-out, 128 + n when signal n ended it,
                          // else its exit status; -1 until known
  bool timedOut = false;  // the time limit was reached and the child told to stop
  std::string error;      // "" unless the runner itself failed (exitCode is then -1)
};

// Runs `binary` (made absolute against the current directory first; no PATH
// search) with [absolute path, args...], standard input from /dev/null and
// standard output and error into `logPath` (created or truncated by
// OpenToolFile, 0644 before the umask; never through a link at that name).
// The child inherits the environment, changes into `workDir` unless it is "",
// and leads a process group of its own, so that everything it starts can be
// ended with it. With `timeoutSeconds` > 0 the group gets SIGTERM at the limit
// and SIGKILL 5 seconds later; once the child has ended after the limit, what
// is left of its group gets SIGKILL at once. Polls every 20 ms; a signal that
// interrupts the wait is absorbed, so the caller looks at its own flags after
// the return.
//
// Its own group keeps the child out of the terminal's foreground job, so
// while the child runs, what a terminal sends that job is passed on by a
// SignalRelay (see there): each SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP and
// SIGCONT the tool receives goes to the child's group as well, then has the
// effect it had before the call. The caller's handler runs; without one,
// SIGINT, SIGTERM, SIGQUIT and SIGHUP end the tool as they would have, and
// SIGTSTP stops the tool after the group (which goes on when the tool does).
// A signal the tool ignores is neither caught nor passed on, and the child
// inherits ignoring it. The dispositions are put back before the return. A
// caller's `interrupted` flag that is already non-zero when the child starts
// (an interrupt just before the run) is passed on as one SIGINT.
//
// The child's own failures before the program runs show as exit status 127
// with "cannot enter <workDir>: <reason>" or "cannot start <path>: <reason>"
// in the log. The runner's failures ("cannot write <logPath>: <reason>",
// "fork failed: <reason>", "waitid failed: <reason>" while polling the child,
// "waitpid failed: <reason>" while reaping it) are in `error`.
ChildResult RunChild(const std::string& binary, const std::string& workDir,
                     const std::string& logPath, int timeoutSeconds,
                     const std::vector<std::string>& args,
                     const volatile std::sig_atomic_t* interrupted = nullptr);

// The rest of the last line of `logText` that begins with `key` and ": "
// (a carriage return before the line feed is dropped); "" when none does, or
// when that line is too long to be held (see LogScanner, which this reads
// the text with).
std::string LogValue(const std::string& logText, const std::string& key);

}  // namespace KestravaBase
