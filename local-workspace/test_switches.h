#pragma once
// Switches that make the API misbehave on purpose, so clients can be tested
// against refusals and slow answers. All off by default; safe to flip while
// requests run.
#include <chrono>
#include <mutex>
#include <optional>

#include "local-workspace/server_options.h"

namespace KestravaBase::LocalWorkspace {

class TestSwitches {
 public:
  TestSwitches() = default;
  TestSwitches(const TestSwitches&) = delete;
  TestSwitches& operator=(const TestSwitches&) = delete;

  // 415, or 400 with "code" "VALIDATION_ERROR", for every upload whose body
  // is compressed; 0 accepts them.
  void RefuseCompressedUploads(int status);
  int CompressedUploadRefusal() const;

  // Answers every execution submission with this reply and stores nothing;
  // nullopt stores submissions again.
  void AnswerSubmissionsWith(std::optional<SubmissionReply> reply);
  std::optional<SubmissionReply> SubmissionAnswer() const;

  // Every API request waits this long before it is handled.
  void HoldRequests(std::chrono::milliseconds hold);
  std::chrono::milliseconds Hold() const;

 private:
  mutable std::mutex mutex_;
  int refuse_compressed_ = 0;
  std::optional<SubmissionReply> submission_answer_;
  std::chrono::milliseconds hold_{0};
};

}  // namespace KestravaBase::LocalWorkspace
