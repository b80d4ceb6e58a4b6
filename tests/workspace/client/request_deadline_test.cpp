// The watch on a request's overall time: it cuts only once its clock has run
// out, keeps cutting until the request lets go, and leaves no thread behind.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "workspace/client/request_deadline.h"

namespace KestravaBase {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The threads of this process, as the kernel lists them.
int ThreadCount() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// Waits up to five seconds for `done`.
template <typename Done>
bool Eventually(Done done) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

TEST(RequestDeadlineTest, ARequestThatEndsInTimeIsNeverCutAndLeavesNoThread) {
  const int before = ThreadCount();
  std::atomic<int> cuts{0};
  const struct {
    const char* what;
    bool start;
  } cases[] = {{"clock started", true}, {"clock never started", false}};
  for (const auto& c : cases) {
    {
      RequestDeadline deadline(std::chrono::seconds(30), std::chrono::seconds(30), [&] { ++cuts; });
      if (c.start) deadline.Start();
      std::this_thread::sleep_for(milliseconds(50));
      const auto asked = Clock::now();
      EXPECT_FALSE(deadline.Finish()) << c.what;
      EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1)) << c.what;  // not the 30 s
    }
    EXPECT_EQ(cuts.load(), 0) << c.what;
    EXPECT_EQ(ThreadCount(), before) << c.what;
  }
}

TEST(RequestDeadlineTest, ARequestPastItsLimitIsCutUntilItLetsGo) {
  std::atomic<int> cuts{0};
  RequestDeadline deadline(milliseconds(100), std::chrono::seconds(30), [&] { ++cuts; });
  const auto start = Clock::now();
  deadline.Start();
  deadline.Start();  // a second start does not move the clock
  ASSERT_TRUE(Eventually([&] { return cuts.load() >= 1; }));
  EXPECT_GE(Clock::now() - start, milliseconds(100));
  // A request that has not let go yet is cut again.
  EXPECT_TRUE(Eventually([&] { return cuts.load() >= 3; }));
  EXPECT_TRUE(deadline.Finish());
  const int after = cuts.load();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(cuts.load(), after);
}

// An upload's clock starts once the peer holds every byte, or once it has
// taken nothing for the stall time; until then a slow peer is not cut.
TEST(RequestDeadlineTest, AnUploadsClockStartsWhenThePeerHasItAllOrStalls) {
  for (const bool peer_reads : {true, false}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int buffer = 65536;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const std::string unsent(16384, 'u');
    ASSERT_EQ(::send(pair[0], unsent.data(), unsent.size(), 0),
              static_cast<ssize_t>(unsent.size()));
    std::atomic<int> cuts{0};
    RequestDeadline deadline(milliseconds(200), milliseconds(3000), [&] { ++cuts; });
    const auto start = Clock::now();
    deadline.StartWhenSent(pair[0]);
    if (peer_reads) {
      char sink[16384];
      std::size_t taken = 0;
      while (taken < unsent.size()) {
        const ssize_t got = ::recv(pair[1], sink, sizeof sink, 0);
        ASSERT_GT(got, 0);
        taken += static_cast<std::size_t>(got);
      }
    }
    ASSERT_TRUE(Eventually([&] { return cuts.load() >= 1; })) << peer_reads;  // within 5 s
    const auto waited = Clock::now() - start;
    if (peer_reads) {
      EXPECT_LT(waited, milliseconds(3000)) << "the limit alone, once everything was taken";
    } else {
      EXPECT_GE(waited, milliseconds(3200)) << "the stall, then the limit";
    }
    EXPECT_TRUE(deadline.Finish());
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace KestravaBase
