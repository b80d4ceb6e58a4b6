// The tool's command lines, run as a process: dispatch, usage texts, and
// every refusal that happens before the Workspace is contacted.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "tests/tool/tool_process.h"

namespace KestravaTest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The top-level usage text, compared whole in several of the cases below.
const std::string kToolUsage =
    "Usage: kestrava-tool <command> [args...]\n"
    "  fetch   query the Workspace API          (kestrava-tool fetch --help)\n"
    "  sweep   run a simulation over a plan      (kestrava-tool sweep --help)\n"
    "  promote record a local run verifiably    (kestrava-tool promote --help)\n";

using Outcome = ToolOutcome;

class CommandLine : public ::testing::Test {
 protected:
  // Takes a plain array so that each test can list its cases inline, with N taken from the array
  // type; every case runs in the scratch directory.
  template <std::size_t N>
  void ExpectOutcomes(const Outcome (&cases)[N]) {
    ExpectToolOutcomes({std::begin(cases), std::end(cases)}, scratch_.Path());
  }
  // No environment is passed, so nothing here supplies a login; each of these commands must finish
  // before the Workspace is needed.
  ToolRun Run(const std::vector<std::string>& args) { return RunTool(args, scratch_.Path()); }
  std::string File(const std::string& name, const std::string& text) {
    const fs::path path = scratch_.Path() / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // A command's help text read from stdout, used as the expected text of that command's refusals.
  std::string Usage(const std::string& command) { return Run({command, "--help"}).out; }
  ScratchDir scratch_;
};

TEST_F(CommandLine, Dispatch) {
  // In each case the third field is the expected error text and the fourth the expected output, as
  // the help cases show with an empty third and the usage fourth. A missing or unknown command
  // gives the usage with status 2. Command names match exactly, so "Fetch" is unknown, and words
  // after --help are ignored.
  const Outcome cases[] = {
      {{}, 2, kToolUsage},
      {{""}, 2, kToolUsage},
      {{"Fetch"}, 2, "Unknown command 'Fetch'\n" + kToolUsage},
      {{"--help", "more", "words"}, 0, "", kToolUsage},
      {{"-h"}, 0, "", kToolUsage},
  };
  ExpectOutcomes(cases);
}

TEST_F(CommandLine, FetchUsageLines) {
  const std::string usage = Usage("fetch");
  std::vector<std::string> lines;
  std::string line;
  // Splits on '\n' only, so text after the last newline is dropped; a count of 12 therefore needs
  // the usage to end with a newline.
  for (char c : usage) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // One usage line, ten command lines and one closing note.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Usage: kestrava-tool fetch [--workspace <id>] [--env <file>] [command]");
  for (std::size_t i = 1; i <= 10; ++i) {
    EXPECT_EQ(lines[i].substr(0, 2), "  ");
    // The form padded to 37 characters, then the description.
    EXPECT_EQ(lines[i][2 + 36], ' ') << lines[i];
    EXPECT_NE(lines[i][2 + 37], ' ') << lines[i];
  }
  EXPECT_EQ(lines[11], "<binary> is a fingerprint or the path of a built simulation.");
}

TEST_F(CommandLine, FetchRefusals) {
  const std::string usage = Usage("fetch");
  const std::string bad_file = File("bad.json", "{");
  // Missing or extra words, an option the command does not take, or an option without its value
  // give the usage with status 2. Named files are checked before any login. 0 and numbers above
  // 2^64 - 1 = 18446744073709551615 are refused as fingerprints.
  const Outcome cases[] = {
      {{"fetch", "executions"}, 2, usage},
      {{"fetch", "sim", "--yes"}, 2, usage},
      {{"fetch", "delete", "sim"}, 2, usage},
      {{"fetch", "delete", "sim", "--no"}, 2, "Unknown or incomplete option --no\n" + usage},
      {{"fetch", "delete", "sim", "yes"}, 2, usage},
      {{"fetch", ""}, 2, usage},
      {{"fetch", "a", "b"}, 2, usage},
      {{"fetch", "run", "s", "42", "1a"}, 2, usage},
      {{"fetch", "run", "s", "42", ""}, 2, usage},
      {{"fetch", "runs", "s"}, 2, usage},
      {{"fetch", "sim", "--workspace"}, 2, "Unknown or incomplete option --workspace\n" + usage},
      {{"fetch", "--"}, 2, "Unknown or incomplete option --\n" + usage},
      {{"fetch", "--bogus", "--help"}, 2, "Unknown or incomplete option --bogus\n" + usage},
      {{"fetch", "set-inputs", "s", "missing.json"},
       2,
       "missing.json is missing or not valid JSON\n"},
      {{"fetch", "set-inputs", "s", bad_file}, 2, bad_file + " is missing or not valid JSON\n"},
      {{"fetch", "fingerprint", "0"}, 2, "0 is neither a fingerprint nor a readable file\n"},
      {{"fetch", "fingerprint", "no-such-file"},
       2,
       "no-such-file is neither a fingerprint nor a readable file\n"},
      {{"fetch", "runs", "s", "./nothing"},
       2,
       "./nothing is neither a fingerprint nor a readable file\n"},
      {{"fetch", "fingerprint", "18446744073709551616"},
       2,
       "18446744073709551616 is too large for a fingerprint (at most 18446744073709551615)\n"},
      {{"fetch", "run", "s", "99999999999999999999999", "0"},
       2,
       "99999999999999999999999 is too large for a fingerprint (at most 18446744073709551615)\n"},
  };
  ExpectOutcomes(cases);
}

TEST_F(CommandLine, FetchHelpAndFingerprintNeedNoLogin) {
  const std::string usage = Usage("fetch");
  EXPECT_THAT(usage, StartsWith("Usage: kestrava-tool fetch"));
  ToolRun run = Run({"fetch", "some-simulation", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, usage);
  run = Run({"fetch", "fingerprint", "42"});
  EXPECT_EQ(run.status, 0);
  // The number is only echoed back, as JSON with four-space indentation, without signing in.
  EXPECT_EQ(run.out, "{\n    \"fingerprint\": 42\n}\n");
  run = Run({"fetch", "fingerprint", "18446744073709551615"});
  EXPECT_EQ(run.out, "{\n    \"fingerprint\": 18446744073709551615\n}\n");
  const std::string empty = File("empty.bin", "");
  run = Run({"fetch", "fingerprint", empty});
  // An empty file still has a fingerprint, this fixed value.
  EXPECT_EQ(run.out, "{\n    \"fingerprint\": " + std::to_string(0x129ce484222325ull) + "\n}\n");
}

TEST_F(CommandLine, SweepRefusals) {
  const std::string usage = Usage("sweep");
  EXPECT_THAT(
      usage,
      StartsWith(
          "Usage: kestrava-tool sweep <plan.json> <out-dir> [--dry-run] [--timeout <seconds>]\n"
          "                           [--workspace <id>] [--env <file>]\n"));
  EXPECT_THAT(usage, HasSubstr("The plan format is described in Tools (SweepPlan).\n"));
  // An option sweep does not know, or a known option without its value, is an unexpected argument;
  // the first bad argument wins over a later -h, while -h given first gives help with status 0.
  const Outcome cases[] = {
      {{"sweep"}, 2, usage},
      {{"sweep", "plan.json"}, 2, usage},
      {{"sweep", "plan.json", "out", "third"}, 2, "Unexpected argument third\n" + usage},
      {{"sweep", "plan.json", "out", "--env"}, 2, "Unexpected argument --env\n" + usage},
      {{"sweep", "--bogus", "-h"}, 2, "Unexpected argument --bogus\n" + usage},
      {{"sweep", "-h", "--bogus"}, 0, "", usage},
      {{"sweep", "--", "plan.json", "out"}, 2, "Unexpected argument --\n" + usage},
      {{"sweep", "missing.json", "out"}, 1, "Cannot open plan missing.json\n"},
      // The time limit: a leading number counts, text is no limit, and int
      // holds it or it is refused.
      {{"sweep", "missing.json", "out", "--timeout", "5s"}, 1, "Cannot open plan missing.json\n"},
      {{"sweep", "missing.json", "out", "--timeout", "abc"}, 1, "Cannot open plan missing.json\n"},
      {{"sweep", "missing.json", "out", "--timeout", "2147483647"},
       1,
       "Cannot open plan missing.json\n"},
      {{"sweep", "plan.json", "out", "--timeout", "2147483648"},
       2,
       "--timeout 2147483648 is too many seconds\n" + usage},
      {{"sweep", "plan.json", "out", "--timeout", "4294967297"},
       2,
       "--timeout 4294967297 is too many seconds\n" + usage},
      {{"sweep", "plan.json", "out", "--timeout", "99999999999999999999999"},
       2,
       "--timeout 99999999999999999999999 is too many seconds\n" + usage},
      {{"sweep", "plan.json", "out", "--timeout", "-1"},
       2,
       "--timeout -1 is a negative number of seconds\n" + usage},
      {{"sweep", "plan.json", "out", "--timeout", "-99999999999999999999999"},
       2,
       "--timeout -99999999999999999999999 is a negative number of seconds\n" + usage},
  };
  // The missing.json cases pass argument checking and fail only at the plan, which shows their
  // --timeout was accepted: "5s" counts as 5, "abc" as no limit, and 2147483647, the largest int,
  // is allowed. 2147483648 and 4294967297 (2^32 + 1, which is 1 if cut to 32 bits) are refused
  // before the plan is read.
  ExpectOutcomes(cases);
  // No refusal creates the output directory.
  EXPECT_FALSE(fs::exists(scratch_.Path() / "out"));
}

TEST_F(CommandLine, NamesFromAPlanArePrintedWithTheirControlCharactersEscaped) {
  // The names hold an escape sequence, a tab and a newline, which the plan's JSON escapes turn
  // into raw control characters once parsed.
  const std::string plan = File("plan.json", R"({"simulation": "room\u001b[2J",
      "runs": [{"name": "red\u001b[31m\ttab\nline", "parameters": {"a": 1}}]})");
  const ToolRun run = Run({"sweep", plan, "out", "--dry-run"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The dry run prints control characters escaped: ESC as \x1b, tab as \t and newline as \n.
  EXPECT_THAT(run.out,
              HasSubstr("\n001  red\\x1b[31m\\ttab\\nline\nDry run - nothing executed.\n"));
  // The files keep the raw text.
  EXPECT_THAT(FileText(scratch_.Path() / "out/runs/001.meta.json"),
              HasSubstr(R"("name": "red\u001b[31m\ttab\nline")"));
}

TEST_F(CommandLine, PromoteRefusals) {
  const std::string usage = Usage("promote");
  EXPECT_THAT(
      usage,
      StartsWith("Usage: kestrava-tool promote <binary> <inputs.json> [--compare <results.json>] "
                 "[--timeout <seconds>]\n                             [--workspace <id>] [--env "
                 "<file>]\n"));
  // A shell script serves as the binary; its fingerprint is the one that the other-build messages
  // name.
  const std::string program = File("program", "#!/bin/sh\nexit 0\n");
  const std::string inputs = File("inputs.json", "{}");
  const std::string list = File("list.json", "[]");
  const std::string other_build =
      File("other.json", R"({"parameters": {"Kestrava.BinaryFingerprint": 12}})");
  const std::string no_fingerprint = File("none.json", R"({"parameters": {}})");
  const std::string odd_parameters = File("odd.json", R"({"parameters": [1]})");
  // The prefix "{\n    \"fingerprint\": " is 21 characters long, so the number starts there, and
  // the next line cuts it at the newline.
  const std::string fingerprint = Run({"fetch", "fingerprint", program}).out.substr(21);
  const std::string fp = fingerprint.substr(0, fingerprint.find('\n'));
  // Promote is stricter with --timeout than sweep: "30s", "-5" and "" are unknown or incomplete
  // options, and 99999999999 is too many seconds. Inputs and compare files must be JSON objects. A
  // compare file whose Kestrava.BinaryFingerprint differs from the program's ends with status 1,
  // and a missing fingerprint or a parameters value that is not an object is reported as null.
  const Outcome cases[] = {
      {{"promote", program}, 2, usage},
      {{"promote", program, inputs, "third"}, 2, usage},
      {{"promote", program, inputs, "--timeout", "30s"},
       2,
       "Unknown or incomplete option --timeout\n" + usage},
      {{"promote", program, inputs, "--timeout", "-5"},
       2,
       "Unknown or incomplete option --timeout\n" + usage},
      {{"promote", program, inputs, "--timeout", ""},
       2,
       "Unknown or incomplete option --timeout\n" + usage},
      {{"promote", program, inputs, "--timeout", "99999999999"},
       2,
       "--timeout 99999999999 is too many seconds\n" + usage},
      {{"promote", program, inputs, "--compare"},
       2,
       "Unknown or incomplete option --compare\n" + usage},
      {{"promote", "no-such-program", inputs}, 2, "no-such-program is not a readable file\n"},
      {{"promote", program, list}, 2, list + " is missing or not a JSON object\n"},
      {{"promote", program, "missing.json"}, 2, "missing.json is missing or not a JSON object\n"},
      {{"promote", program, ""}, 2, " is missing or not a JSON object\n"},
      {{"promote", program, inputs, "--compare", list},
       2,
       list + " is missing or not a JSON object\n"},
      {{"promote", program, inputs, "--compare", other_build},
       1,
       other_build + " was written by another build (Kestrava.BinaryFingerprint 12, " + program +
           " is " + fp + "): run it locally again first\n"},
      {{"promote", program, inputs, "--compare", no_fingerprint},
       1,
       no_fingerprint + " was written by another build (Kestrava.BinaryFingerprint null, " +
           program + " is " + fp + "): run it locally again first\n"},
      {{"promote", program, inputs, "--compare", odd_parameters},
       1,
       odd_parameters + " was written by another build (Kestrava.BinaryFingerprint null, " +
           program + " is " + fp + "): run it locally again first\n"},
  };
  ExpectOutcomes(cases);
}

}  // namespace
}  // namespace KestravaTest
