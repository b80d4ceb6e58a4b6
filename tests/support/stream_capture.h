#pragma once
// What a C++ stream (std::cout, std::cerr) receives while the object lives.
#include <ostream>
#include <sstream>
#include <string>

namespace KestravaTest {

class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream)
      : stream_(stream), saved_(stream.rdbuf(text_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(saved_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string Text() const { return text_.str(); }

 private:
  std::ostream& stream_;
  std::stringstream text_;
  std::streambuf* saved_;
};

}  // namespace KestravaTest
