#include "workspace/client/request_deadline.h"

#include <utility>

namespace KestravaBase {

RequestDeadline::RequestDeadline(std::chrono::milliseconds limit, std::function<void()> cut)
    : limit_(limit), cut_(std::move(cut)), watcher_([this] { Watch(); }) {}

RequestDeadline::~RequestDeadline() { Finish(); }

void RequestDeadline::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  end_ = std::chrono::steady_clock::now() + limit_;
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
    if (!started_) {
      wake_.wait(lock);
    } else if (!expired_ && std::chrono::steady_clock::now() < end_) {
      wake_.wait_until(lock, end_);
    } else {
      expired_ = true;
      lock.unlock();
      cut_();
      lock.lock();
      if (!finished_) wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
}

}  // namespace KestravaBase
