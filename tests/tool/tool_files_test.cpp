#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "tool/cli_connection.h"
#include "tool/command_words.h"
#include "tool/sweep_command.h"
#include "tool/text_file.h"
#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(RunNumberText, ThreeDigitsAtLeast) {
  EXPECT_EQ(RunNumberText(1), "001");
  EXPECT_EQ(RunNumberText(42), "042");
  EXPECT_EQ(RunNumberText(999), "999");
  EXPECT_EQ(RunNumberText(1000), "1000");
  EXPECT_EQ(RunsDir(), fs::path("runs"));
}

TEST(InterruptRequested, AFlagASignalHandlerMayWrite) {
  static_assert(std::is_same_v<decltype(InterruptRequested), volatile std::sig_atomic_t>);
  EXPECT_EQ(InterruptRequested, 0);
  OnInterruptSignal(SIGTERM);
  EXPECT_EQ(InterruptRequested, 1);
}

TEST(CommandWords, DigitsAndTheirValue) {
  EXPECT_TRUE(AllDigits("007"));
  EXPECT_FALSE(AllDigits(""));
  EXPECT_FALSE(AllDigits("1a"));
  EXPECT_FALSE(AllDigits("-1"));
  EXPECT_FALSE(AllDigits("+1"));
  EXPECT_EQ(DecimalWord("01"), 1u);
  EXPECT_EQ(DecimalWord("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(DecimalWord("18446744073709551616"), std::nullopt);
  EXPECT_EQ(DecimalWord("99999999999999999999999"), std::nullopt);
  EXPECT_EQ(DecimalWord("x"), std::nullopt);
}

TEST(WriteTextFile, WritesWithAFinalNewlineOrSaysWhichFileFailed) {
  KestravaTest::ScratchDir scratch;
  const fs::path file = scratch.Path() / "a.json";
  WriteTextFile(file, "{}");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{}\n");

  const fs::path missing = scratch.Path() / "no" / "a.json";
  try {
    WriteTextFile(missing, "{}");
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

// The .env search runs from the working directory: each test moves into a
// scratch tree and back.
class ProjectEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = fs::current_path();
    fs::create_directories(scratch_.Path() / "project" / "sub");
    UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
  }
  void TearDown() override {
    fs::current_path(before_);
    UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
  }
  fs::path Write(const fs::path& relative, const std::string& value) {
    const fs::path path = scratch_.Path() / relative;
    std::ofstream(path) << "KESTRAVA_TOOL_TEST_VALUE=" << value << "\n";
    chmod(path.c_str(), 0600);
    return path;
  }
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
  EXPECT_EQ(LoadFrom("project/sub"), project.string());
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "from-project");
  EXPECT_EQ(warnings_, "");
  SetEnv("KESTRAVA_TOOL_TEST_VALUE", "set");
  EXPECT_EQ(LoadFrom("project/sub"), project.string());
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "set");
}

TEST_F(ProjectEnv, FilesOthersCouldHavePlantedArePassedOverWithAWarning) {
  const fs::path outer = Write(".env", "outer");
  const fs::path planted = Write("project/.env", "planted");
  for (const mode_t mode : {0620, 0602, 0666}) {
    chmod(planted.c_str(), mode);
    UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
    EXPECT_EQ(LoadFrom("project/sub"), outer.string()) << std::oct << mode;
    EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "outer");
    EXPECT_EQ(warnings_, "WARNING: ignoring " + planted.string() +
                             ": it is not owned by you or can be written by group or others.\n");
  }
  chmod(planted.c_str(), 0600);
  if (geteuid() == 0) {  // only root can hand a file to another user
    ASSERT_EQ(chown(planted.c_str(), 12345, 12345), 0);
    UnsetEnv("KESTRAVA_TOOL_TEST_VALUE");
    EXPECT_EQ(LoadFrom("project/sub"), outer.string());
    EXPECT_THAT(warnings_, HasSubstr("ignoring " + planted.string()));
  }
}

TEST_F(ProjectEnv, AnEnvOptionIsLoadedAsNamed) {
  const fs::path named = Write("named.env", "named");
  chmod(named.c_str(), 0666);
  EXPECT_EQ(LoadProjectEnvFile(named.string()), named.string());
  EXPECT_EQ(GetEnv("KESTRAVA_TOOL_TEST_VALUE"), "named");
  EXPECT_EQ(LoadProjectEnvFile((scratch_.Path() / "missing.env").string()), "");
}

TEST(FingerprintOfFile, TheFilesFingerprintOrZero) {
  KestravaTest::ScratchDir scratch;
  const fs::path empty = scratch.Path() / "empty";
  std::ofstream(empty).flush();
  EXPECT_EQ(FingerprintOfFile(empty.string()), 0x129ce484222325u);
  EXPECT_EQ(FingerprintOfFile((scratch.Path() / "missing").string()), 0u);
  EXPECT_EQ(SimulationPath("a b/c"), "/simulations/a%20b%2Fc");
}

}  // namespace
}  // namespace KestravaBase
