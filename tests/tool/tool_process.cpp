/*
 * Starts the tool, or another program, as a child process for a test and collects its exit status
 * and output. The constructor builds argv and the environment before fork, sends the child's
 * standard output and error to temporary files named for the run, resets signal handling and
 * execs. Wait reaps the child and reads both files back; the destructor kills a child that was
 * never reaped and deletes the files. RunTool and ExpectToolOutcomes each use one ToolProcess for
 * each run.
 */
#include "tests/tool/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace KestravaTest {
namespace {

// rfind(x, 0) == 0 is a prefix test: every KESTRAVA_ variable and CI itself are dropped, so the
// developer's own settings never reach the tool.
bool Dropped(const std::string& entry) {
  return entry.rfind("KESTRAVA_", 0) == 0 || entry.rfind("CI=", 0) == 0;
}

}  // namespace

// The tool's path is fixed when the tests are built.
std::string ToolPath() { return KESTRAVA_TEST_TOOL; }

// Binary mode keeps the bytes exactly as written; a file that cannot be opened yields "".
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& folder,
                         const Environment& environment, const std::string& program,
                         bool own_group) {
  // The process id together with a shared atomic counter keeps names distinct across test
  // processes and across ToolProcess objects made at the same time.
  static std::atomic<int> counter{0};
  const std::string stem =
      "kestrava-tool-run-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  out_ = std::filesystem::temp_directory_path() / (stem + ".out");
  err_ = std::filesystem::temp_directory_path() / (stem + ".err");

  // Everything the child needs is made before fork: the test process has
  // server threads.
  std::vector<std::string> words{program.empty() ? ToolPath() : program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, so words must not change from here until execve; both vectors live
  // until the constructor returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  // environ is copied in the parent, before fork, like everything else the child uses.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!Dropped(*entry)) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) {
    // A later setting of a name replaces an earlier one.
    const std::string prefix = name + "=";
    // Removes every entry for the name before appending the new one: with login_ followed by extra
    // settings, an extra KESTRAVA_ACCESS_TOKEN replaces the login token.
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; }),
        entries.end());
    entries.push_back(prefix + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string directory = folder.string();

  // O_CLOEXEC applies only to these originals: the copies made by dup2 on descriptors 1 and 2 lack
  // it, so only the originals close at exec.
  const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) {
    // With its own process group the child is not treated as part of an orphaned group, so a
    // SIGTSTP stop is not thrown away.
    if (own_group) setpgid(0, 0);
    // Standard input is /dev/null, so the tool can never wait on the test's terminal.
    const int null_input = open("/dev/null", O_RDONLY);
    dup2(null_input, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Exit status 126 for a failed chdir and 127 for a failed execve tell a start-up failure apart
    // from the tool's own codes.
    if (chdir(directory.c_str()) != 0) _exit(126);
    // A test's signal mask or ignored signals must not reach the tool (a
    // test run in the background of a script ignores SIGINT and SIGQUIT).
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    // sigaction rejects SIGKILL, SIGSTOP and numbers the system does not use; those failures are
    // ignored.
    for (int number = 1; number < NSIG; ++number) sigaction(number, &by_default, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve does not search PATH, so the program must be given as a path.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent's copies are closed; only the child writes to these files.
  close(out);
  close(err);
}

ToolProcess::~ToolProcess() {
  // A child that was never waited for is killed and reaped, so no process outlives the test and no
  // zombie remains.
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The error_code overloads keep the destructor from throwing when a file is already gone.
  std::error_code ignored;
  std::filesystem::remove(out_, ignored);
  std::filesystem::remove(err_, ignored);
}

void ToolProcess::Signal(int signal) const { kill(pid_, signal); }

ToolRun ToolProcess::Wait() {
  ToolRun run;
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  // Shell convention: an exit gives its code, a signal gives 128 plus its number, so SIGINT (2)
  // gives 130.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = FileText(out_);
  run.err = FileText(err_);
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const std::filesystem::path& folder,
                const Environment& environment) {
  ToolProcess process(args, folder, environment);
  return process.Wait();
}

void ExpectToolOutcomes(const std::vector<ToolOutcome>& cases,
                        const std::filesystem::path& folder) {
  for (const ToolOutcome& c : cases) {
    const ToolRun run = RunTool(c.args, folder);
    // Standard error is shown on a status mismatch, since it usually explains the failure.
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
  }
}

}  // namespace KestravaTest
