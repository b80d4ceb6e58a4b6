/*
 * Tests CommandLine, which turns the process's words into the --inputs and --results paths plus
 * one error text, then reads the run's inputs document and writes its results document through
 * those paths. Parse is checked against a table of argument lists, and Get must hand out one
 * shared instance built from this test process. ReadInputs and WriteResults report each failure as
 * a std::runtime_error whose text starts with the option and its path, so the tests catch those
 * texts and compare them. TempPath supplies scratch files, and standard input and output are
 * swapped or captured to reach the "-" cases.
 */
#include "runtime/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/report_stream.h"
#include "support/full_standard_output.h"
#include "support/standard_input.h"

namespace KestravaBase {
namespace {

using KestravaTest::WithStandardInput;

using Words = std::vector<std::string>;

// These are the exact texts the parser stores in error. The table compares them byte for byte.
const char kInputsError[] = "--inputs needs a file, or - for stdin";
const char kResultsError[] = "--results needs a file, or - for stdout";

// The rows fix the parser's rules. The first word is the program and is skipped. Only --inputs and
// --results are options, written as two words or with '='; other words are ignored. A following
// word is taken as the value unless it starts with '-' and is not '-' alone; such a word is left
// to be parsed on its own. An empty or missing value sets the error and empties that path. A later
// option replaces an earlier one. The last error found is kept even when a later option succeeds.
TEST(CommandLineParse, EveryCase) {
  const struct {
    Words args;
    std::string inputs, results, error;
  } cases[] = {
      {{}, "", "", ""},
      {{"prog"}, "", "", ""},
      {{"prog", "--inputs", "in.json", "--results", "out.json"}, "in.json", "out.json", ""},
      {{"prog", "--inputs=in.json", "--results=-"}, "in.json", "-", ""},
      {{"prog", "--inputs"}, "", "", kInputsError},
      {{"prog", "--inputs", "--results", "out.json"}, "", "out.json", kInputsError},
      {{"prog", "--inputs", "-"}, "-", "", ""},
      {{"prog", "--inputs", "-x"}, "", "", kInputsError},
      {{"prog", "--inputs="}, "", "", kInputsError},
      {{"prog", "--results", "a.json", "--results", "b.json"}, "", "b.json", ""},
      {{"prog", "--inputs", "--results"}, "", "", kResultsError},
      {{"prog", "--verbose", "in.json"}, "", "", ""},
      {{"prog", "--results", ""}, "", "", kResultsError},  // an empty word is consumed as the value
      {{"prog", "--inputs", "a", "--inputs"}, "", "", kInputsError},  // the later option replaces
      {{"prog", "--inputs", "a", "--inputs="}, "", "", kInputsError},
      {{"prog", "--inputs=", "--inputs", "b"}, "b", "", kInputsError},  // the error stays
      {{"prog", "--inputs=a=b"}, "a=b", "", ""},
      {{"prog", "--inputsx", "--input", "in.json", "-inputs", "x"}, "", "", ""},
      {{"prog", "--inputs", "--inputs"}, "", "", kInputsError},
      {{"--inputs", "in.json"}, "", "", ""},  // the first word is the program
      {{"prog", "--results", "--inputs=in.json"}, "in.json", "", kResultsError},
  };
  // Each case's words are shown in brackets in a failure message, so an empty word shows as []. In
  // --inputs=a=b the value is everything after the first '='.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& word : c.args) shown += "[" + word + "] ";
    const CommandLine parsed = CommandLine::Parse(c.args);
    EXPECT_EQ(parsed.inputs, c.inputs) << shown;
    EXPECT_EQ(parsed.results, c.results) << shown;
    EXPECT_EQ(parsed.error, c.error) << shown;
  }
}

// Get builds its instance once and returns the same reference every time. With no --results given,
// the report stream is std::cout.
TEST(CommandLineGet, ParsedOnceFromThisProcess) {
  CommandLine& options = CommandLine::Get();
  EXPECT_EQ(&CommandLine::Get(), &options);
  // The test program runs without --inputs or --results.
  EXPECT_EQ(options.inputs, "");
  EXPECT_EQ(options.results, "");
  EXPECT_EQ(options.error, "");
  EXPECT_EQ(&ReportStream(), &std::cout);
}

class TempPath {
 public:
  // mkstemp replaces the X's with a unique name and creates the file. The descriptor is closed at
  // once because the tests reopen the file by its path.
  TempPath() {
    char name[] = "/tmp/kestrava-cli-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  // Removes the scratch file when the object goes out of scope.
  ~TempPath() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  // The stream opens with truncation, so each Write replaces the whole content of the file.
  void Write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// Turns ReadInputs into text: empty on success, otherwise the exception's message, so the tests
// can compare errors with EXPECT_EQ.
std::string ReadInputsError(const CommandLine& options) {
  try {
    options.ReadInputs();
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(CommandLineReadInputs, FromAFile) {
  TempPath file;
  file.Write("{\"parameters\": {\"gain\": 2}, \"inputs\": []}");
  CommandLine options;
  options.inputs = file.path();
  EXPECT_EQ(options.ReadInputs(), json::parse("{\"parameters\": {\"gain\": 2}, \"inputs\": []}"));

  // The x times 0, 200, 100 go backwards, so the document is rejected. The message names both the
  // file and the label.
  file.Write("{\"inputs\": [{\"label\": \"speed\", \"x\": [0, 200, 100], \"y\": [1, 2, 3]}]}");
  EXPECT_EQ(ReadInputsError(options),
            "--inputs " + file.path() + ": input \"speed\" has x values out of order");

  // A path that cannot be opened gives the same generic read error as one that opens but cannot be
  // read.
  options.inputs = "/nonexistent/run.json";
  EXPECT_EQ(ReadInputsError(options), "--inputs /nonexistent/run.json: cannot read the file");
}

TEST(CommandLineReadInputs, WhatCannotBeReadGivesOneText) {
  // A folder and the process's own memory open but fail at the first read.
  std::vector<std::string> paths = {"/tmp", "/proc/self/mem", "/nonexistent/run.json"};
  TempPath locked;
  locked.Write("{}");
  // chmod 0 removes all permissions, but access still succeeds for a process that ignores
  // permissions. The locked file is therefore tested only when reading it is really refused.
  if (::chmod(locked.path().c_str(), 0) == 0 && ::access(locked.path().c_str(), R_OK) != 0) {
    paths.push_back(locked.path());  // root reads it all the same
  }
  // Whether opening or reading fails, each path must end in the same text.
  for (const std::string& path : paths) {
    CommandLine options;
    options.inputs = path;
    EXPECT_EQ(ReadInputsError(options), "--inputs " + path + ": cannot read the file");
  }
}

TEST(CommandLineReadInputs, StandardInputThatCannotBeReadGivesTheSameText) {
  // A copy of descriptor 0 is kept so it can be restored afterwards. A directory opened read-only
  // then stands in for standard input, so every read from it fails.
  const int saved = ::dup(0);
  const int folder = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(saved, 0);
  ASSERT_GE(folder, 0);
  ::dup2(folder, 0);
  ::close(folder);
  CommandLine options;
  options.inputs = "-";
  const std::string first = ReadInputsError(options);
  // A second attempt on the same object must give the same text as the first.
  const std::string second = ReadInputsError(options);
  ::dup2(saved, 0);
  ::close(saved);
  // Restoring the descriptor is not enough. The error and end-of-file flags left on stdin and
  // std::cin would make later reads fail, so both are cleared.
  std::clearerr(stdin);
  std::cin.clear();
  EXPECT_EQ(first, "--inputs -: cannot read the file");
  EXPECT_EQ(second, first);
}

TEST(CommandLineReadInputs, FromStandardInput) {
  CommandLine options;
  options.inputs = "-";
  std::string error;
  // The text parses, but "inputs" is not a list, so the document's own check rejects it. The
  // message still carries the "--inputs -" prefix.
  WithStandardInput("{\"inputs\": 5}", [&] { error = ReadInputsError(options); });
  EXPECT_EQ(error, "--inputs -: \"inputs\" must be a list of {\"label\", \"x\", \"y\"}");
}

TEST(CommandLineReadInputs, StandardInputServesEveryRead) {
  const std::string document = R"({"parameters": {"gain": 2}, "inputs": []})";
  CommandLine options;
  options.inputs = "-";
  // The copy is made before any read, yet it returns the document read through options. Copies
  // therefore share what was read from standard input.
  const CommandLine copy = options;
  json first, second, third;
  WithStandardInput(document, [&] {
    first = options.ReadInputs();
    second = options.ReadInputs();  // standard input is at its end by now
    third = copy.ReadInputs();
  });
  EXPECT_EQ(first, json::parse(document));
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);
  // Even once standard input is something else: it was read once.
  WithStandardInput("[]", [&] { EXPECT_EQ(options.ReadInputs(), first); });

  // A faulty document is reported alike every time.
  CommandLine faulty;
  // A separately built CommandLine reads standard input on its own, so it sees this faulty
  // document and not the one above.
  faulty.inputs = "-";
  WithStandardInput("{\"parameters\": []}", [&] {
    // Two calls on the same object give the same error text.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(ReadInputsError(faulty),
                "--inputs -: \"parameters\" must be an object of name: value");
    }
  });
}

// Writing twice under the name "a" replaces the file's content. A second name for the same file is
// refused before anything is written.
TEST(CommandLineWriteResults, OneSimulationPerProcess) {
  TempPath file;
  CommandLine options;
  options.results = file.path();
  // Keys come out sorted, parameters before results, as the standard-output check below shows.
  const json document = {{"results", nullptr}, {"parameters", {{"a", 1}}}};
  options.WriteResults("a", document);
  options.WriteResults("a", {{"second", true}});
  EXPECT_EQ(file.Read(), "{\n    \"second\": true\n}\n");
  try {
    options.WriteResults("b", document);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "--results " + file.path() +
            " already holds the execution of 'a'; run one simulation per process with --results");
  }
  EXPECT_EQ(file.Read(), "{\n    \"second\": true\n}\n");  // nothing written

  // Standard output, indented by 4 with a final newline.
  options.results = "-";
  testing::internal::CaptureStdout();
  options.WriteResults("a", document);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{\n    \"parameters\": {\n        \"a\": 1\n    },\n    \"results\": null\n}\n");

  // Standard output that takes nothing: the document is lost, so the write
  // fails with the file's text; a later write that works succeeds again.
  for (const std::size_t size : {std::size_t{1}, std::size_t{1} << 20}) {
    std::string error;
    {
      FullStandardOutput full;
      ASSERT_TRUE(full.ok());
      try {
        options.WriteResults("a", {{"note", std::string(size, 'x')}});
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error, "--results -: cannot write the file") << size;
  }
  // After the failed writes, a write to standard output succeeds again.
  testing::internal::CaptureStdout();
  options.WriteResults("a", {{"b", 2}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\n    \"b\": 2\n}\n");

  // An unwritable file: the name stays remembered.
  options.results = "/nonexistent/out.json";
  try {
    options.WriteResults("a", document);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "--results /nonexistent/out.json: cannot write the file");
  }
}

}  // namespace
}  // namespace KestravaBase
