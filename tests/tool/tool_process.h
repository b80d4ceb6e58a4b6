#pragma once
// kestrava-tool run as a process for a test: in a given folder, with the
// test's environment minus every KESTRAVA_* variable and CI, plus what the
// test gives (a later setting of a name wins), its standard output and error
// caught in files.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace KestravaTest {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ToolRun {
  int status = -1;  // exit status; 128 + n when signal n ended it
  std::string out;
  std::string err;
};

// Every signal at its default action and none blocked, whatever the test's.
class ToolProcess {
 public:
  // Starts `program` (the tool when empty) with `args` in `folder`. With
  // `own_group` it leads a process group of its own, as a shell's job does:
  // a stop by SIGTSTP is then never discarded as that of an orphaned group,
  // wherever the tests run.
  ToolProcess(const std::vector<std::string>& args, const std::filesystem::path& folder,
              const Environment& environment = {}, const std::string& program = "",
              bool own_group = false);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  void Signal(int signal) const;
  pid_t Pid() const { return pid_; }
  // Waits for the end and reads what the tool wrote.
  ToolRun Wait();

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
  bool waited_ = false;
};

// Runs the tool to its end.
ToolRun RunTool(const std::vector<std::string>& args, const std::filesystem::path& folder,
                const Environment& environment = {});

// A command line and what the tool must do with it.
struct ToolOutcome {
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string out = "";
};

// Runs each case in `folder` and expects its status, standard output and
// standard error exactly.
void ExpectToolOutcomes(const std::vector<ToolOutcome>& cases, const std::filesystem::path& folder);

// The tool's path.
std::string ToolPath();

// A file's bytes; "" when it cannot be read.
std::string FileText(const std::filesystem::path& path);

}  // namespace KestravaTest
