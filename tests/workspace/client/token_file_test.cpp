/*
 * Tests loading, saving and removing the token file at .kestravatoken in the current directory.
 * Write plants raw content with a chosen mode. Load is checked against tables of contents, modes,
 * owners, kinds of file and sizes. Save is checked for the line it writes, its mode, a new inode
 * and its error output. A final test runs a saving thread against a loading loop and expects Load
 * to return only whole saves.
 */
#include "workspace/client/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/workspace/client/client_test_support.h"

namespace KestravaBase {
namespace {

using KestravaTest::ReadTokenFile;

class TokenFileTest : public KestravaTest::ClientTest {
 protected:
  // The old entry is removed first so that O_CREAT makes a new file. fchmod then sets `mode`
  // exactly, because open's mode is reduced by the umask: 0644 under umask 0077 would become 0600.
  // An ASSERT inside this static helper returns only from the helper, so the calling test goes on.
  static void Write(const std::string& text, mode_t mode = 0600) {
    ::unlink(".kestravatoken");
    const int fd = ::open(".kestravatoken", O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::fchmod(fd, mode);
    ::close(fd);
  }
  // lstat reports a symbolic link's own mode, not its target's. The mask keeps only permission and
  // special bits, so a regular file's 0100600 compares as 0600. If lstat fails, the zeroed struct
  // gives 0.
  static mode_t Mode(const char* path) {
    struct stat info {};
    ::lstat(path, &info);
    return info.st_mode & 07777;
  }
};

TEST_F(TokenFileTest, LoadsByTheTable) {
  struct Case {
    const char* content;
    const char* access;
    const char* refresh;
  };
  // Each row gives file content and the expected access and refresh tokens. Content that does not
  // parse as JSON, such as plain text or an object followed by junk, is taken whole as the access
  // token. A non-string access token empties both fields, but a non-string refresh token still
  // keeps the access token. Arrays, JSON strings and an empty file give nothing.
  const Case cases[] = {
      {"plain-token\n", "plain-token\n", ""},
      {R"({"refresh_token":"r1"})", "", "r1"},
      {R"({"access_token":5,"refresh_token":"r"})", "", ""},
      {R"({"access_token":"a","refresh_token":5})", "a", ""},
      {R"({"access_token":"a","refresh_token":"r"})", "a", "r"},
      {"[]", "", ""},
      {"\"text\"", "", ""},
      {"", "", ""},
      {R"({"access_token":"a"} x)", R"({"access_token":"a"} x)", ""},
  };
  for (const auto& c : cases) {
    Write(c.content);
    const SavedTokens tokens = TokenFile().Load();
    EXPECT_EQ(tokens.access_token, c.access) << c.content;
    EXPECT_EQ(tokens.refresh_token, c.refresh) << c.content;
  }
}

// With no file at all, Load returns empty tokens and prints nothing on either stream. The refused
// files further down print a warning instead.
TEST_F(TokenFileTest, MissingFileGivesEmptyTokensSilently) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const SavedTokens tokens = TokenFile().Load();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(tokens.access_token, "");
  EXPECT_EQ(tokens.refresh_token, "");
}

TEST_F(TokenFileTest, SaveWritesOneCompactLineWithMode0600AndLeavesNoTemporary) {
  const mode_t old_umask = ::umask(0277);  // would leave 0400 if the mode were not set explicitly
  // The quote inside the access token checks that Save escapes it as JSON, as the expected line
  // shows with its backslash.
  TokenFile().Save({"acc\"ess", "ref"});
  ::umask(old_umask);
  EXPECT_EQ(ReadTokenFile().value_or(""), R"({"access_token":"acc\"ess","refresh_token":"ref"})");
  EXPECT_EQ(Mode(".kestravatoken"), 0600u);
  const SavedTokens tokens = TokenFile().Load();
  EXPECT_EQ(tokens.access_token, "acc\"ess");
  EXPECT_EQ(tokens.refresh_token, "ref");
  // Exactly one entry in the directory means the token file is there and no temporary from the
  // write is left.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Save must write a new file and rename it over the old one. A different inode shows this; writing
// in place would keep the inode and the planted 0644 mode.
TEST_F(TokenFileTest, SaveReplacesTheFileByRenameNotInPlace) {
  Write("old", 0644);
  struct stat before {};
  ::stat(".kestravatoken", &before);
  TokenFile().Save({"new", ""});
  struct stat after {};
  ::stat(".kestravatoken", &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(Mode(".kestravatoken"), 0600u);
}

// Save must not follow a link placed at the token path. The link's target keeps its text, and
// afterwards the path is a regular file of its own, which is what renaming a new file over the
// link gives.
TEST_F(TokenFileTest, SaveReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
  { std::ofstream("victim") << "untouched"; }
  ASSERT_EQ(::symlink("victim", ".kestravatoken"), 0);
  TokenFile().Save({"a", "r"});
  std::ifstream victim("victim");
  std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "untouched");
  struct stat info {};
  ASSERT_EQ(::lstat(".kestravatoken", &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(TokenFileTest, SaveInAReadOnlyDirectoryReportsOnStandardError) {
  // Mode 0500 lets the test enter the directory but not create entries in it, so a non-root user
  // cannot make the temporary.
  ASSERT_EQ(::mkdir("locked", 0500), 0);
  ASSERT_EQ(::chdir("locked"), 0);
  // root ignores directory permissions; a file in the way of the rename
  // (a directory of that name) fails the save for everyone.
  ASSERT_EQ(::mkdir(".kestravatoken", 0700), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TokenFile().Save({"a", "r"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The only output is this exact line on standard error; standard output stays empty.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open token file!\n");
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary left behind
  // Going back to the parent directory makes the test end where it started.
  ASSERT_EQ(::chdir(".."), 0);
}

// Any group or other bit refused, even execute alone (0610, 0601) or write alone (0620), brings
// the same warning and empty tokens.
TEST_F(TokenFileTest, LoadRefusesFilesOthersCouldHavePlanted) {
  const std::string content = R"({"access_token":"a","refresh_token":"r"})";
  // The user's own file open to group or others: refused, and the user is
  // told how to make it usable.
  for (mode_t mode : {0640, 0604, 0660, 0644, 0610, 0601, 0620}) {
    Write(content, mode);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const SavedTokens tokens = TokenFile().Load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << std::oct << mode;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: ignoring .kestravatoken: it can be read by group or others; "
              "chmod 600 .kestravatoken to use it.\n")
        << std::oct << mode;
    EXPECT_EQ(tokens.access_token, "") << std::oct << mode;
    EXPECT_EQ(tokens.refresh_token, "") << std::oct << mode;
  }
  // Links and files that are not regular stay refused without a word.
  testing::internal::CaptureStderr();
  // A symbolic link to a private file.
  Write(content, 0600);
  // The private file is moved aside as `target` so that a link can take its name. Load must refuse
  // the link even though its target is private.
  ASSERT_EQ(::rename(".kestravatoken", "target"), 0);
  ASSERT_EQ(::symlink("target", ".kestravatoken"), 0);
  EXPECT_EQ(TokenFile().Load().access_token, "");
  ::unlink(".kestravatoken");
  // Not a regular file.
  ASSERT_EQ(::mkfifo(".kestravatoken", 0600), 0);
  EXPECT_EQ(TokenFile().Load().access_token, "");
  ::unlink(".kestravatoken");
  ASSERT_EQ(::mkdir(".kestravatoken", 0700), 0);
  EXPECT_EQ(TokenFile().Load().access_token, "");
  ::rmdir(".kestravatoken");
  // A link to a file open to others says nothing either.
  ::chmod("target", 0644);
  ASSERT_EQ(::symlink("target", ".kestravatoken"), 0);
  EXPECT_EQ(TokenFile().Load().access_token, "");
  ::unlink(".kestravatoken");
  // One capture spans every link and non-regular case. The empty result also covers the link to
  // the 0644 target: had Load followed that link, the target's mode would have drawn the warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The good case for contrast.
  Write(content, 0600);
  EXPECT_EQ(TokenFile().Load().access_token, "a");
}

TEST_F(TokenFileTest, LoadRefusesAFileOwnedBySomeoneElse) {
  // Only root can give a file to another owner. Uid 65534 is simply an owner other than the one
  // running the test. The file is refused even at 0600, and without a message.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  for (mode_t mode : {0600, 0644}) {
    Write(R"({"access_token":"a"})", mode);
    ASSERT_EQ(::chown(".kestravatoken", 65534, 65534), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TokenFile().Load().access_token, "") << std::oct << mode;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << std::oct << mode;
  }
}

// object_of_size pads the access token so the whole object is exactly `size` bytes. The prefix is
// 17 bytes and the suffix 22, so a 1048576-byte object carries a token of 1048537 bytes.
TEST_F(TokenFileTest, AFileOverOneMebibyteIsNoSavedLogin) {
  constexpr std::size_t kMebibyte = 1024 * 1024;
  const std::string prefix = R"({"access_token":")";
  const std::string suffix = R"(","refresh_token":"r"})";
  const auto object_of_size = [&](std::size_t size) {
    return prefix + std::string(size - prefix.size() - suffix.size(), 'a') + suffix;
  };
  struct Case {
    std::string content;
    std::size_t access_size;
    const char* refresh;
  };
  // The limit includes the mebibyte itself. A file of exactly 1048576 bytes loads, whether JSON or
  // plain text. One byte more, or three mebibytes, gives empty tokens with no message.
  const Case cases[] = {
      {object_of_size(kMebibyte), kMebibyte - prefix.size() - suffix.size(), "r"},
      {object_of_size(kMebibyte + 1), 0, ""},
      {std::string(kMebibyte, 'p'), kMebibyte, ""},
      {std::string(kMebibyte + 1, 'p'), 0, ""},
      {std::string(3 * kMebibyte, 'p'), 0, ""},
  };
  for (const auto& c : cases) {
    Write(c.content);
    testing::internal::CaptureStderr();
    const SavedTokens tokens = TokenFile().Load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.content.size();
    EXPECT_EQ(tokens.access_token.size(), c.access_size) << c.content.size();
    EXPECT_EQ(tokens.refresh_token, c.refresh) << c.content.size();
  }
}

TEST_F(TokenFileTest, RemoveDeletesAndIgnoresAMissingFile) {
  TokenFile().Save({"a", "r"});
  TokenFile().Remove();
  EXPECT_FALSE(ReadTokenFile().has_value());
  // The second Remove finds no file and must simply return.
  TokenFile().Remove();
}

// The writer alternates saves of 5000-byte and 3000-byte tokens, 300 in all, while this thread
// loads in a loop. A torn or mixed file would show up as a token of another length or a refresh
// token that does not match its token.
TEST_F(TokenFileTest, AReaderRacingAWriterSeesOnlyWholeFiles) {
  const std::string first(3000, 'a');
  const std::string second(5000, 'b');
  // Saving once before the writer starts means even the first load finds a whole file rather than
  // no file, which would yield empty tokens and fail the check.
  TokenFile().Save({first, "r1"});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      TokenFile().Save(i % 2 ? SavedTokens{first, "r1"} : SavedTokens{second, "r2"});
    stop = true;
  });
  int reads = 0;
  while (!stop) {
    const SavedTokens tokens = TokenFile().Load();
    ++reads;
    const bool whole = (tokens.access_token == first && tokens.refresh_token == "r1") ||
                       (tokens.access_token == second && tokens.refresh_token == "r2");
    ASSERT_TRUE(whole) << tokens.access_token.size() << " " << tokens.refresh_token;
  }
  writer.join();
  // At least one load must have run while the writer was saving, or the loop proved nothing.
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace KestravaBase
