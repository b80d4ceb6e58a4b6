// Reading a descriptor to its end within a bound, whatever the bound.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "workspace/utils/read_all.h"

namespace KestravaBase {
namespace {

// What ReadAll gives for `content` behind a stream socket, after "head"
// already in the text.
struct Outcome {
  // Whether ReadAll reported the descriptor as read to its end within the bound.
  bool whole;
  // The text starts as "head", which shows that ReadAll appends rather than replaces.
  std::string text;
};

Outcome ReadThroughSocket(const std::string& content, std::size_t max_bytes) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // A socket buffer holds less than the 100000-byte input, so the writer must run alongside the
  // reader or it would block.
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < content.size()) {
      const ssize_t n =
          ::send(ends[1], content.data() + sent, content.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the reader stopped early
      sent += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  Outcome outcome{false, "head"};
  outcome.whole = ReadAll(ends[0], max_bytes, outcome.text);
  ::close(ends[0]);
  // Joining only after the reader's end is closed lets a blocked send fail and the writer finish.
  writer.join();
  return outcome;
}

TEST(ReadAll, ReadsToTheEndWithinTheBoundAndStopsOneBytePastIt) {
  const std::string large(100000, 'x');
  const struct {
    const char* what;
    std::string content;
    std::size_t max_bytes;
    bool whole;
    // With a bound of 10 against 100000 bytes, 11 bytes are kept: reading stops one byte past the
    // bound, and that byte is how the overflow is seen.
    std::size_t kept;  // bytes appended after "head"
  } cases[] = {
      {"empty, bound 0", "", 0, true, 0},
      {"one byte, bound 0", "a", 0, false, 1},
      {"exactly the bound", large, large.size(), true, large.size()},
      {"one byte over", large, large.size() - 1, false, large.size()},
      {"far over a small bound", large, 10, false, 11},
      {"no bound at all", large, SIZE_MAX, true, large.size()},
      {"nearly no bound", large, SIZE_MAX - 1, true, large.size()},
  };
  for (const auto& c : cases) {
    const Outcome outcome = ReadThroughSocket(c.content, c.max_bytes);
    EXPECT_EQ(outcome.whole, c.whole) << c.what;
    ASSERT_EQ(outcome.text.size(), 4 + c.kept) << c.what;
    EXPECT_EQ(outcome.text, "head" + c.content.substr(0, c.kept)) << c.what;
  }
}

TEST(ReadAll, AFailedReadIsNotAWholeFile) {
  // Reading from a directory descriptor fails, so ReadAll must not report the text as whole.
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  std::string text;
  EXPECT_FALSE(ReadAll(folder, 1024, text));
  ::close(folder);
}

}  // namespace
}  // namespace KestravaBase
