#include "workspace/utils/dot_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "workspace/utils/env.h"

namespace KestravaBase {
namespace {

class DotEnvFile : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kestrava-dotenv-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    for (const char* key : kKeys) UnsetEnv(key);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    for (const char* key : kKeys) UnsetEnv(key);
  }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  static constexpr const char* kKeys[] = {"A", "B", "C", "D", "E", "F", "G", "#F", ""};
  std::string path_;
};

const char kEightLines[] =
    "export A=1\n"
    "B = two words # note\n"
    "C=\"x # y\"\n"
    "D='q'\n"
    "E=\"bar\" # c\n"
    "#F=1\n"
    "G\n"
    "=5\n";

TEST_F(DotEnvFile, TheEightLineTable) {
  Write(kEightLines);
  EXPECT_EQ(LoadDotEnv(path_, true), 5);
  EXPECT_EQ(GetEnv("A"), "1");
  EXPECT_EQ(GetEnv("B"), "two words");
  EXPECT_EQ(GetEnv("C"), "x # y");
  EXPECT_EQ(GetEnv("D"), "q");
  EXPECT_EQ(GetEnv("E"), "\"bar\"");
  EXPECT_EQ(std::getenv("F"), nullptr);
  EXPECT_EQ(std::getenv("G"), nullptr);
}

TEST_F(DotEnvFile, WithoutOverrideOnlyUnsetOrEmptyVariablesChange) {
  Write("A=new\nB=new\nC=new\n");
  SetEnv("A", "kept");
  SetEnv("B", "");
  EXPECT_EQ(LoadDotEnv(path_, false), 3);  // a kept variable still counts
  EXPECT_EQ(GetEnv("A"), "kept");
  EXPECT_EQ(GetEnv("B"), "new");
  EXPECT_EQ(GetEnv("C"), "new");
  EXPECT_EQ(LoadDotEnv(path_, true), 3);
  EXPECT_EQ(GetEnv("A"), "new");
}

TEST_F(DotEnvFile, MissingAndEmptyFiles) {
  EXPECT_EQ(LoadDotEnv("/nonexistent/.env", true), -1);
  Write("");
  EXPECT_EQ(LoadDotEnv(path_, true), 0);
}

// Only a regular file is read, and only up to its size bound: a folder, a
// pipe or a device given as the file is refused (a pipe without a writer must
// not keep the caller waiting), and so is an endless or oversized file.
TEST_F(DotEnvFile, OnlyARegularFileOfBoundedSizeIsRead) {
  const std::string folder = path_ + ".d";
  const std::string fifo = path_ + ".fifo";
  const std::string link = path_ + ".link";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  Write("A=1\n");
  EXPECT_EQ(LoadDotEnv(folder, true), -1);
  EXPECT_EQ(LoadDotEnv(fifo, true), -1);
  EXPECT_EQ(LoadDotEnv("/dev/zero", true), -1);
  EXPECT_EQ(std::getenv("A"), nullptr);
  EXPECT_EQ(LoadDotEnv(link, true), 1);  // a link is followed: the file is loaded as named
  EXPECT_EQ(GetEnv("A"), "1");

  std::string big(kDotEnvMaxBytes - 4, '#');
  Write(big + "\nB=2");  // exactly the bound
  EXPECT_EQ(LoadDotEnv(path_, true), 1);
  EXPECT_EQ(GetEnv("B"), "2");
  Write(big + "\nC=34");  // one byte more
  EXPECT_EQ(LoadDotEnv(path_, true), -1);
  EXPECT_EQ(std::getenv("C"), nullptr);
  rmdir(folder.c_str());
  std::remove(fifo.c_str());
  std::remove(link.c_str());
}

TEST(ReadDotEnv, LineByLine) {
  const struct {
    const char* line;
    const char* key;  // nullptr: the line assigns nothing
    const char* value;
  } cases[] = {
      {"A=1", "A", "1"},
      {"  A = 1  \r", "A", "1"},
      {"\tA=1", "A", "1"},
      {"export A=1", "A", "1"},
      {"export  A = 1", "A", "1"},
      {"export A", nullptr, nullptr},   // no '='
      {"export ", nullptr, nullptr},    // trimmed to "export": no '='
      {"export =1", nullptr, nullptr},  // empty key
      {"exportA=1", "exportA", "1"},
      {"A=", "A", ""},
      {"A=a=b", "A", "a=b"},
      {"A=x#y", "A", "x#y"},  // '#' without a space before it belongs to the value
      {"A=x #y", "A", "x"},
      {"A= #y", "A", "#y"},  // trimmed first, so no " #" is left
      {"A=\"\"", "A", ""},
      {"A=\"", "A", "\""},
      {"A='x\"", "A", "'x\""},
      {"A=\"a\\nb\"", "A", "a\\nb"},  // no escapes
      {"A=\" padded \"", "A", " padded "},
      {"A=\"a\" \"b\"", "A", "a\" \"b"},  // only the outer pair is removed
      {"  # comment", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"\v A=1", "\v A", "1"},  // vertical tab is not trimmed
  };
  for (const auto& c : cases) {
    std::istringstream in(c.line);
    const DotEnvAssignments got = ReadDotEnv(in);
    if (c.key == nullptr) {
      EXPECT_TRUE(got.empty()) << c.line;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.line;
      EXPECT_EQ(got[0].first, c.key) << c.line;
      EXPECT_EQ(got[0].second, c.value) << c.line;
    }
  }
}

TEST(ReadDotEnv, ReadsTheLastLineWithoutALineFeedAndKeepsOrder) {
  std::istringstream in("B=2\nA=1\nB=3");
  const DotEnvAssignments got = ReadDotEnv(in);
  EXPECT_EQ(got, (DotEnvAssignments{{"B", "2"}, {"A", "1"}, {"B", "3"}}));
}

}  // namespace
}  // namespace KestravaBase
