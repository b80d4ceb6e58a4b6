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
  // `stall`: how long an upload may stay unread before the clock starts.
  RequestDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds stall,
                  std::function<void()> cut);
  ~RequestDeadline();
  RequestDeadline(const RequestDeadline&) = delete;
  RequestDeadline& operator=(const RequestDeadline&) = delete;

  // The clock runs from the first call on.
  void Start();
  // For a request whose upload has just been handed to `socket`: the clock
  // starts once the peer has taken every byte of it, since the kernel may
  // still hold megabytes that a slow link takes long to carry; or, should the
  // peer take nothing for `stall`, then.
  void StartWhenSent(int socket);
  // Ends the watch; true when the limit passed and the request was cut.
  bool Finish();

 private:
  void Watch();
  void WatchUpload(std::chrono::steady_clock::time_point now);

  const std::chrono::milliseconds limit_;
  const std::chrono::milliseconds stall_;
  const std::function<void()> cut_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  int upload_socket_ = -1;  // while the upload drains
  int unsent_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
  bool expired_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point end_;
  std::thread watcher_;
};

}  // namespace KestravaBase
