/*
 * Covers the small workspace utilities: Trim's set of characters, setting and unsetting
 * environment variables, ParseBool's accepted words, percent-encoding, FindFileUpwards, and the
 * process helpers. The TempTree fixture gives each FindFileUpwards test its own directory under
 * /tmp and removes it afterwards. One test changes the working directory and puts it back before
 * checking.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/utils/env.h"
#include "workspace/utils/find_file_upwards.h"
#include "workspace/utils/process.h"
#include "workspace/utils/trim.h"
#include "workspace/utils/url_encode.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;

TEST(Trim, RemovesSpaceTabAndLineEndsOnly) {
  EXPECT_EQ(Trim(" \tvalue\r\n"), "value");
  // Vertical tab and form feed are not among the trimmed characters, at either end.
  EXPECT_EQ(Trim("\vvalue"), "\vvalue");
  EXPECT_EQ(Trim("value\f"), "value\f");
  EXPECT_EQ(Trim(" \t\r\n "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("a b"), "a b");
}

TEST(Env, SetGetUnset) {
  const std::string name = "KESTRAVA_TEST_ENV_VALUE";
  UnsetEnv(name);
  EXPECT_EQ(GetEnv(name), "");
  SetEnv(name, "one");
  EXPECT_EQ(GetEnv(name), "one");
  SetEnv(name, "two");
  EXPECT_EQ(GetEnv(name), "two");
  UnsetEnv(name);
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
}

TEST(ParseBool, AcceptsOnlyTheFourWordsInAnyCase) {
  for (const char* yes : {"1", "true", "TRUE", "Yes", "ON", "oN"})
    EXPECT_TRUE(ParseBool(yes)) << yes;
  // Padding is not trimmed before matching, so " true" and "true " are false.
  for (const char* no : {" true", "true ", "y", "0", "", "2", "off", "enabled"}) {
    EXPECT_FALSE(ParseBool(no)) << no;
  }
}

TEST(UrlEncode, EncodesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(UrlEncode("a b"), "a%20b");
  EXPECT_EQ(UrlEncode("a/b"), "a%2Fb");
  EXPECT_EQ(UrlEncode("~-._AZaz09"), "~-._AZaz09");
  // Each byte of a multi-byte UTF-8 character is encoded on its own, with upper-case hex.
  EXPECT_EQ(UrlEncode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(UrlEncode(""), "");
  // The explicit length keeps the leading NUL byte, which a plain literal would end the string at.
  EXPECT_EQ(UrlEncode(std::string("\0\xff", 2)), "%00%FF");
}

class TempTree : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kestrava-tree-XXXXXX";
    root_ = mkdtemp(name);
  }
  void TearDown() override { fs::remove_all(root_); }
  static void Touch(const fs::path& path) { std::ofstream(path) << "X=1\n"; }
  fs::path root_;
};

TEST_F(TempTree, FindFileUpwardsTakesTheNearestRegularFile) {
  // A directory named .env is nearer to the start but is passed over, so the search goes on to
  // a/.env.
  fs::create_directories(root_ / "a" / "b" / ".env");  // a directory of that name
  Touch(root_ / "a" / ".env");
  Touch(root_ / ".env");
  EXPECT_EQ(FindFileUpwards(".env", (root_ / "a" / "b").string()), (root_ / "a" / ".env").string());
  EXPECT_EQ(FindFileUpwards(".env", (root_ / "a").string()), (root_ / "a" / ".env").string());

  // A symbolic link to a regular file counts, and the link's own path is returned, not its target.
  fs::create_symlink(root_ / ".env", root_ / "a" / "b" / "link.env");
  EXPECT_EQ(FindFileUpwards("link.env", (root_ / "a" / "b").string()),
            (root_ / "a" / "b" / "link.env").string());
  EXPECT_EQ(FindFileUpwards("kestrava-no-such-file-anywhere", root_.string()), "");
}

TEST_F(TempTree, FindFileUpwardsPassesOverRefusedFiles) {
  fs::create_directories(root_ / "a");
  Touch(root_ / "a" / ".env");
  Touch(root_ / ".env");
  std::vector<std::string> offered;
  const std::string refused = (root_ / "a" / ".env").string();
  EXPECT_EQ(FindFileUpwards(".env", (root_ / "a").string(),
                            [&](const std::string& path) {
                              offered.push_back(path);
                              return path != refused;
                            }),
            (root_ / ".env").string());
  EXPECT_EQ(offered, (std::vector<std::string>{refused, (root_ / ".env").string()}));
  // When every candidate is refused, the result is "", the same as finding nothing.
  EXPECT_EQ(FindFileUpwards(".env", root_.string(), [](const std::string&) { return false; }), "");
}

TEST_F(TempTree, FindFileUpwardsStartsInTheWorkingDirectory) {
  Touch(root_ / "marker.txt");
  fs::create_directories(root_ / "sub");
  const fs::path before = fs::current_path();
  fs::current_path(root_ / "sub");
  // An empty start directory means the current working directory.
  const std::string found = FindFileUpwards("marker.txt", "");
  fs::current_path(before);
  EXPECT_EQ(found, (root_ / "marker.txt").string());
}

TEST(ProcessInfo, SelfExePathAndArguments) {
  // The /proc link itself is returned, not the path it resolves to.
  EXPECT_EQ(SelfExePath(), "/proc/self/exe");
  const auto args = ReadCommandLine();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("workspace_utils_tests"), std::string::npos) << args[0];
}

TEST(ProcessInfo, SplitCommandLine) {
  using Words = std::vector<std::string>;
  // The length 17 keeps the embedded NUL bytes: a doubled NUL yields an empty word, and the final
  // NUL ends "x" without adding another word.
  EXPECT_EQ(SplitCommandLine(std::string("prog\0--inputs\0\0x\0", 17)),
            (Words{"prog", "--inputs", "", "x"}));
  EXPECT_EQ(SplitCommandLine(std::string("prog\0last", 9)), (Words{"prog", "last"}));
  EXPECT_EQ(SplitCommandLine(""), Words{});
  // A single NUL is one empty word, while an empty string gives no words.
  EXPECT_EQ(SplitCommandLine(std::string("\0", 1)), Words{""});
}

}  // namespace
}  // namespace KestravaBase
