/*
 * Unit tests for the tool's small helpers: run numbering, the interrupt flag, decimal words,
 * text-file writing, refusing a symbolic link at a written name, escaping control characters, the
 * upward .env search and file fingerprints. Most tests call a helper directly and compare its
 * result or its error text exactly. The ProjectEnv fixture moves the working directory into a
 * scratch tree, because the .env search starts there, and TearDown moves it back. The link test
 * puts its four writers through one table and replants the target before each case, so every case
 * starts from the same files.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "tests/tool/tool_process.h"
#include "tool/child_runner.h"
#include "tool/cli_connection.h"
#include "tool/command_words.h"
#include "tool/printable_text.h"
#include "tool/sweep_command.h"
#include "tool/text_file.h"
#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// RunNumberText pads to at least three digits and never cuts a longer number: 1 gives "001", while
// 1000 keeps all four digits.
TEST(RunNumberText, ThreeDigitsAtLeast) {
  EXPECT_EQ(RunNumberText(1), "001");
  EXPECT_EQ(RunNumberText(42), "042");
  EXPECT_EQ(RunNumberText(999), "999");
  EXPECT_EQ(RunNumberText(1000), "1000");
  EXPECT_EQ(RunsDir(), fs::path("runs"));
}

TEST(InterruptRequested, AFlagASignalHandlerMayWrite) {
  // Checked at compile time, so a change to the flag's type fails the build rather than a run;
  // volatile sig_atomic_t is the type a signal handler may write.
  static_assert(std::is_same_v<decltype(InterruptRequested), volatile std::sig_atomic_t>);
  // Expects zero, so nothing earlier in this test binary may have called OnInterruptSignal.
  EXPECT_EQ(InterruptRequested, 0);
  // The handler is called as a plain function, so no signal is raised and no handler has to be
  // installed.
  OnInterruptSignal(SIGTERM);
  EXPECT_EQ(InterruptRequested, 1);
}

TEST(CommandWords, DigitsAndTheirValue) {
  // Leading zeros count as digits; the empty word and words with a sign or a letter do not.
  EXPECT_TRUE(AllDigits("007"));
  EXPECT_FALSE(AllDigits(""));
  EXPECT_FALSE(AllDigits("1a"));
  EXPECT_FALSE(AllDigits("-1"));
  EXPECT_FALSE(AllDigits("+1"));
  EXPECT_EQ(DecimalWord("01"), 1u);
  // The largest 64-bit unsigned value is accepted; one more, on the next line, gives nullopt
  // instead of wrapping round to zero.
  EXPECT_EQ(DecimalWord("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(DecimalWord("18446744073709551616"), std::nullopt);
  EXPECT_EQ(DecimalWord("99999999999999999999999"), std::nullopt);
  EXPECT_EQ(DecimalWord("x"), std::nullopt);
}

// WriteTextFile adds one final newline: "{}" is stored as "{}\n".
TEST(WriteTextFile, WritesWithAFinalNewlineOrSaysWhichFileFailed) {
  KestravaTest::ScratchDir scratch;
  const fs::path file = scratch.Path() / "a.json";
  WriteTextFile(file, "{}");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{}\n");

  // The folder "no" does not exist, so opening the file fails with ENOENT; the error names the
  // full path and then the system's reason.
  const fs::path missing = scratch.Path() / "no" / "a.json";
  try {
    WriteTextFile(missing, "{}");
    // Reached only when no exception was thrown.
    ADD_FAILURE() << "no error for a file in a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot write " + missing.string() + ": No such file or directory");
  }
  // A full device: the write is short.
  if (fs::exists("/dev/full")) {
    try {
      WriteTextFile("/dev/full", "{}");
      ADD_FAILURE() << "no error for a full device";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot write /dev/full: No space left on device");
    }
  }
}

// Whatever writes a file of the tool's, a link planted at its name is refused
// with the path named, and what it points to stays as it was.
TEST(ToolFiles, ALinkAtTheNameIsNotFollowed) {
  // The link is made while its target does not exist yet; each case then decides whether the
  // target is present.
  KestravaTest::ScratchDir scratch;
  const fs::path target = scratch.Path() / "precious.txt";
  const fs::path link = scratch.Path() / "planted";
  fs::create_symlink(target, link);
  // The ELOOP text with the link's path in front: each writer must refuse the link itself and
  // report it with this path.
  const std::string refused = link.string() + ": Too many levels of symbolic links";
  struct Case {
    const char* writer;
    // Each writer returns "" when it succeeds, so a writer that followed the link fails the
    // comparison with a non-empty expected text.
    std::function<std::string()> write;  // the error text
    std::string error;
    // Whether the target is made before the case runs, and so whether it must still exist,
    // unchanged, afterwards.
    bool target_exists;
  } const cases[] = {
      {"WriteTextFile",
       [&] {
         try {
           WriteTextFile(link, "{}");
         } catch (const std::runtime_error& error) {
           return std::string(error.what());
         }
         return std::string();
       },
       "Cannot write " + refused, true},
      {"RunChild",
       [&] {
         // The link is given as the file RunChild writes the child's output to; the case checks
         // the error text RunChild returns, which starts with a lower-case "cannot write".
         return RunChild(KESTRAVA_TEST_CHILD_PROBE, "", link.string(), 0, {"exit", "0"}).error;
       },
       "cannot write " + refused, true},
      {"OpenToolFile",
       [&] {
         // OpenToolFile gives a descriptor, or a negative value with errno set; a descriptor it
         // returns is closed so none is left open.
         const int file = OpenToolFile(link);
         if (file >= 0) close(file);
         // close runs only after a success, so on a failure errno is read before any other call
         // can change it.
         return std::string(file < 0 ? std::strerror(errno) : "");
       },
       std::strerror(ELOOP), true},
      // A link to nowhere: an exclusive creation must not make its target.
      {"OpenToolFile exclusive",
       [&] {
         // Exclusive creation with mode 0600: the dangling link itself occupies the name, so the
         // result is EEXIST, and the target must not be created through it.
         const int file = OpenToolFile(link, 0600, true);
         if (file >= 0) close(file);
         return std::string(file < 0 ? std::strerror(errno) : "");
       },
       std::strerror(EEXIST), false},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left; fs::remove returns false for a missing file and does not
    // throw.
    fs::remove(target);
    // The temporary stream writes and closes at the end of the statement, so the file is complete
    // before the writer runs.
    if (c.target_exists) std::ofstream(target) << "keep me";
    EXPECT_EQ(c.write(), c.error) << c.writer;
    // For the exclusive case this is the real check: a missing target proves the link was not
    // followed.
    EXPECT_EQ(fs::exists(target), c.target_exists) << c.writer;
    if (c.target_exists) {
      EXPECT_EQ(KestravaTest::FileText(target), "keep me") << c.writer;
    }
  }
}

TEST(PrintableText, ControlCharactersAsEscapes) {
  const struct {
    std::string raw;
    std::string printed;
  } cases[] = {
      {"heated-room", "heated-room"},
      {"", ""},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b[31m", "csi\\u009b[31m"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac"},
      {"back\\slash", "back\\slash"},
      {"cut\xc2", "cut\xc2"},
  };
  // Streaming the expected text names the failing row.
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.raw), c.printed) << c.printed;
}

// The .env search runs from the working directory: each test moves into a
// scratch tree and back.
class ProjectEnv : public ::testing::Test {
 protected:
  // The working directory is saved before any test changes it; the variable is unset because a
  // load never overrides a variable that is already set.
  void SetUp() override {
    before_ = fs::current_path();
    fs::create_directories(scratch_.Path() / "project" / "sub");
    UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
  }
  // Runs before the members are destroyed, so the working directory leaves the scratch tree before
  // scratch_ removes it.
  void TearDown() override {
    fs::current_path(before_);
    UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
  }
  // Writes one assignment line and sets 0600, so by default the file passes the owner and
  // permission checks; a case loosens them afterwards. Returns the path under the scratch folder,
  // the form in which the loader reports the file it took.
  fs::path Write(const fs::path& relative, const std::string& value) {
    const fs::path path = scratch_.Path() / relative;
    std::ofstream(path) << "KESTRAVA_TOOL_TEST_VALUE=" << value << "\n";
    chmod(path.c_str(), 0600);
    return path;
  }
  // An empty argument asks for the upward search from the working directory; standard error is
  // captured into warnings_ so that tests can compare warnings exactly. Returns the loaded file's
  // path, or "" when nothing was loaded.
  std::string LoadFrom(const fs::path& relative) {
    fs::current_path(scratch_.Path() / relative);
    ::testing::internal::CaptureStderr();
    const std::string loaded = LoadProjectEnvFile("");
    warnings_ = ::testing::internal::GetCapturedStderr();
    return loaded;
  }

  KestravaTest::ScratchDir scratch_;
  fs::path before_;
  std::string warnings_;
};

TEST_F(ProjectEnv, TheNearestOwnFileIsLoadedWithoutOverriding) {
  const fs::path project = Write("project/.env", "from-project");
  // From project/sub the nearest .env is project/.env.
  EXPECT_EQ(LoadFrom("project/sub"), project.string());
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "from-project");
  EXPECT_EQ(warnings_, "");
  // Once the variable is set, loading again still reports the file, but the value already in the
  // environment wins.
  SetEnv("KESTRAVA_TOOL_TEST_VALUE", "set");
  EXPECT_EQ(LoadFrom("project/sub"), project.string());
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "set");
}

// What may stand at <tree>/project/.env when the search starts in
// <tree>/project/sub and <tree>/.env is the user's own file. Only the user's own
// regular file, which nobody else may change, is taken; anything else is
// passed over - with a warning, once per process, when someone could have put
// it there to choose the project root, the login and the programs run.
TEST_F(ProjectEnv, WhatTheUpwardSearchTakesAndWhatItPassesOver) {
  // The text that follows "WARNING: ignoring <path>" for each reason.
  const std::string untrusted = ": it is not owned by you or can be written by group or others.\n";
  const std::string link = ": it is a symbolic link.\n";
  const struct {
    const char* name;
    std::function<void(const fs::path& tree, const fs::path& env)> plant;
    bool taken;
    std::string warning;  // after "WARNING: ignoring <path>"; "" for none
  } cases[] = {
      {"own file", [](const fs::path&, const fs::path& env) { chmod(env.c_str(), 0600); }, true,
       ""},
      {"group-writable", [](const fs::path&, const fs::path& env) { chmod(env.c_str(), 0620); },
       false, untrusted},
      {"other-writable", [](const fs::path&, const fs::path& env) { chmod(env.c_str(), 0602); },
       false, untrusted},
      {"writable by all", [](const fs::path&, const fs::path& env) { chmod(env.c_str(), 0666); },
       false, untrusted},
      {"link to an own file",
       [](const fs::path& tree, const fs::path& env) {
         // The file moves to own.env and a link takes its place, so the link points to a file that
         // would pass every check on its own; it is still refused for being a link.
         fs::rename(env, tree / "own.env");
         fs::create_symlink(tree / "own.env", env);
       },
       false, link},
      {"link to a file of the user's that nobody else may write",
       [](const fs::path&, const fs::path& env) {
         fs::remove(env);
         fs::create_symlink("/proc/self/status", env);
       },
       false, link},
      {"pipe",
       [](const fs::path&, const fs::path& env) {
         fs::remove(env);
         // ASSERT_EQ inside the lambda leaves only the lambda; the loop goes on with the failure
         // recorded.
         ASSERT_EQ(mkfifo(env.c_str(), 0600), 0);
       },
       false, ""},
      {"folder",
       [](const fs::path&, const fs::path& env) {
         fs::remove(env);
         fs::create_directory(env);
       },
       false, ""},
  };
  // Each case gets its own tree, so every planted file has a path of its own and its single
  // warning appears on that case's first attempt, even though earlier cases warned about other
  // files.
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = "tree" + std::to_string(row++);
    fs::create_directories(scratch_.Path() / tree / "project" / "sub");
    const fs::path outer = Write(tree / ".env", "outer");
    const fs::path planted = Write(tree / "project" / ".env", "planted");
    c.plant(scratch_.Path() / tree, planted);
    const std::string expected_warning =
        c.warning.empty() ? "" : "WARNING: ignoring " + planted.string() + c.warning;
    // The second load in the same process must choose the same file, but must not warn again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Unset before every attempt, because an existing value would keep the file's value from
      // being seen.
      UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
      EXPECT_EQ(LoadFrom(tree / "project" / "sub"), (c.taken ? planted : outer).string());
      EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), c.taken ? "planted" : "outer");
      EXPECT_EQ(warnings_, attempt == 0 ? expected_warning : "") << "attempt " << attempt;
    }
  }
  // Uses the tree that SetUp made at the scratch root; the planted file is handed to another
  // owner, so it fails the ownership check while its mode stays 0600.
  if (geteuid() == 0) {  // only root can hand a file to another user
    const fs::path outer = Write(".env", "outer");
    const fs::path planted = Write("project/.env", "planted");
    ASSERT_EQ(chown(planted.c_str(), 12345, 12345), 0);
    UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
    EXPECT_EQ(LoadFrom("project/sub"), outer.string());
    EXPECT_EQ(warnings_, "WARNING: ignoring " + planted.string() + untrusted);
  }
}

// The nearest own .env is the project's even when it cannot be used; the
// search ends there, and the user is told why nothing was loaded.
TEST_F(ProjectEnv, AnOwnFileThatCannotBeUsedIsNamedWithTheReason) {
  Write(".env", "outer");
  const fs::path large = Write("project/.env", "planted");
  // 2 << 20 is 2,097,152 bytes, above the 1 MiB limit.
  fs::resize_file(large, std::size_t{2} << 20);
  UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
  // The search stops at the nearest own file even though it is unusable: the outer .env is not
  // loaded either.
  EXPECT_EQ(LoadFrom("project/sub"), "");
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "");
  EXPECT_EQ(warnings_, "WARNING: ignoring " + large.string() + ": it is larger than 1 MiB.\n");

  if (geteuid() != 0) {  // root reads any file
    fs::create_directories(scratch_.Path() / "other" / "sub");
    const fs::path unreadable = Write("other/.env", "planted");
    // Mode 0200 is write-only, so reading it fails with EACCES; root could still read it, which is
    // why this part is skipped for root.
    chmod(unreadable.c_str(), 0200);
    EXPECT_EQ(LoadFrom("other/sub"), "");
    EXPECT_EQ(warnings_, "WARNING: ignoring " + unreadable.string() +
                             ": it cannot be read (Permission denied).\n");
  }
}

TEST_F(ProjectEnv, AnEnvOptionIsLoadedAsNamed) {
  const fs::path named = Write("named.env", "named");
  // A file named with --env skips the permission check: even mode 0666 is loaded.
  chmod(named.c_str(), 0666);
  EXPECT_EQ(LoadProjectEnvFile(named.string()), named.string());
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "named");
  // A missing named file gives "" and no exception; the caller reports it.
  EXPECT_EQ(LoadProjectEnvFile((scratch_.Path() / "missing.env").string()), "");
  const fs::path link = scratch_.Path() / "link.env";
  fs::create_symlink(named, link);
  UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
  // A named file is also followed through a link, unlike a file found by the search.
  EXPECT_EQ(LoadProjectEnvFile(link.string()), link.string());
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "named");
  // A folder is not a file to load: the caller reports it as unreadable.
  EXPECT_EQ(LoadProjectEnvFile((scratch_.Path() / "project").string()), "");
}

TEST(FingerprintOfFile, TheFilesFingerprintOrZero) {
  KestravaTest::ScratchDir scratch;
  const fs::path empty = scratch.Path() / "empty";
  // Creates the file with zero bytes.
  std::ofstream(empty).flush();
  // An empty file has a fixed non-zero fingerprint, so 0 can mean only that the file could not be
  // read.
  EXPECT_EQ(FingerprintOfFile(empty.string()), 0x129ce484222325u);
  EXPECT_EQ(FingerprintOfFile((scratch.Path() / "missing").string()), 0u);
  // The name is percent-encoded, a space as %20 and a slash as %2F, so that it stays a single path
  // segment.
  EXPECT_EQ(SimulationPath("a b/c"), "/simulations/a%20b%2Fc");
}

}  // namespace
}  // namespace KestravaBase
