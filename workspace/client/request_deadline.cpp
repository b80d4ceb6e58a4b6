/*
 * Runs a watcher thread from construction that sleeps until the clock is started, then calls cut_
 * once limit_ has passed and again every 20 ms until Finish. Start begins the clock at once;
 * StartWhenSent instead has the watcher poll the socket's unacknowledged send queue every 20 ms
 * and start the clock when that queue empties or makes no progress for stall_. All fields are
 * shared with the watcher under mutex_, and Finish, also run by the destructor, stops and joins
 * the thread and reports whether the request was cut.
 */
#include "workspace/client/request_deadline.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <climits>
#include <utility>

namespace KestravaBase {

RequestDeadline::RequestDeadline(std::chrono::milliseconds limit, std::chrono::milliseconds stall,
                                 std::function<void()> cut)
    : limit_(limit), stall_(stall), cut_(std::move(cut)), watcher_([this] { Watch(); }) {}

RequestDeadline::~RequestDeadline() { Finish(); }

void RequestDeadline::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  end_ = std::chrono::steady_clock::now() + limit_;
  wake_.notify_all();
}

void RequestDeadline::StartWhenSent(int socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_ || upload_socket_ >= 0) return;
  upload_socket_ = socket;
  // INT_MAX makes the first queue reading always count as progress, so the stall timer starts from
  // that reading.
  unsent_ = INT_MAX;
  last_progress_ = std::chrono::steady_clock::now();
  wake_.notify_all();
}

bool RequestDeadline::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    wake_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  return expired_;
}

void RequestDeadline::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_) {
    if (!started_ && upload_socket_ >= 0) {
      WatchUpload(std::chrono::steady_clock::now());
      if (!started_) wake_.wait_for(lock, std::chrono::milliseconds(20));
    } else if (!started_) {
      wake_.wait(lock);
    } else if (!expired_ && std::chrono::steady_clock::now() < end_) {
      wake_.wait_until(lock, end_);
    } else {
      expired_ = true;
      // The lock is released around cut_ so that Finish can still set finished_ and wake the
      // watcher while a cut is running.
      lock.unlock();
      cut_();
      lock.lock();
      if (!finished_) wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
}

// Called with the lock held.
void RequestDeadline::WatchUpload(std::chrono::steady_clock::time_point now) {
  int unsent = 0;  // bytes the peer has not acknowledged
  // A failed query is read as nothing unsent, which starts the clock at once rather than waiting
  // for the stall.
  if (ioctl(upload_socket_, SIOCOUTQ, &unsent) != 0) unsent = 0;
  if (unsent < unsent_) {
    unsent_ = unsent;
    last_progress_ = now;
  }
  // The clock starts on a drained queue or on a stall: with a 120 s stall, a queue stuck at the
  // same size for 120 s starts it, and the reply then gets limit_ from that moment.
  if (unsent == 0 || now - last_progress_ >= stall_) {
    started_ = true;
    end_ = now + limit_;
  }
}

}  // namespace KestravaBase
