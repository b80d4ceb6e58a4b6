/*
 * Holds the three test switches behind one mutex. Each setter and getter takes the lock, and
 * getters return copies, so request threads read a whole value while a test changes it. Only the
 * compressed-upload status is checked; the reply and the hold are stored as given.
 */
#include "local-workspace/test_switches.h"

#include <stdexcept>

namespace KestravaBase::LocalWorkspace {

void TestSwitches::RefuseCompressedUploads(int status) {
  // The check runs before the lock is taken, so a rejected status throws and leaves the previous
  // setting in place.
  if (status != 0 && status != 400 && status != 415) {
    throw std::invalid_argument("compressed uploads are refused with 415 or 400 (0 accepts them)");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_compressed_ = status;
}

int TestSwitches::CompressedUploadRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refuse_compressed_;
}

void TestSwitches::AnswerSubmissionsWith(std::optional<SubmissionReply> reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  submission_answer_ = std::move(reply);
}

std::optional<SubmissionReply> TestSwitches::SubmissionAnswer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return submission_answer_;
}

void TestSwitches::HoldRequests(std::chrono::milliseconds hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = hold;
}

std::chrono::milliseconds TestSwitches::Hold() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hold_;
}

}  // namespace KestravaBase::LocalWorkspace
