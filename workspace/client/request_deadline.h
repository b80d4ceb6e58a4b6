#pragma once
// The overall time one request may take, which per-read time-outs cannot
// give: a server that sends a byte now and then never lets a read time out.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace KestravaBase {

// Watches one request on a thread of its own. Once the clock has been
// started and `limit` has passed, `cut` is called (and called again every
// 20 ms until Finish, since a first cut may come before the request holds its
// connection); `cut` must be safe to call from another thread.
class RequestDeadline {
 public:
  RequestDeadline(std::chrono::milliseconds limit, std::function<void()> cut);
  ~RequestDeadline();
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;

  // The clock runs from the first call on.
  void Start();
  // Ends the watch; true when the limit passed and the request was cut.
  bool Finish();

 private:
  void Watch();

  const std::chrono::milliseconds limit_;
  const std::function<void()> cut_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool expired_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point end_;
  std::thread watcher_;
};

}  // namespace KestravaBase
