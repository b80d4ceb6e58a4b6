#include "model/step_inputs_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "model/inputs_document.h"
#include "model/series_time.h"

namespace KestravaBase {
namespace {

// Far beyond any real document; a bigger file is refused unread.
constexpr off_t kMaxFileBytes = off_t{256} << 20;

// Reads the regular file at path into text; false for anything else (a
// directory, a device such as /dev/zero, a FIFO that would block forever),
// for a file larger than kMaxFileBytes, and for any failure.
bool ReadRegularFile(const std::string& path, std::string& text) {
  // Without O_NONBLOCK opening a FIFO waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileBytes;
  if (ok) text.reserve(static_cast<std::size_t>(info.st_size));
  // The file may grow while it is read: the bound holds for what is read.
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    ok = text.size() <= static_cast<std::size_t>(kMaxFileBytes);
  }
  ::close(fd);
  return ok;
}

bool Negative(const json& x) {
  if (x.is_number_unsigned()) return false;
  if (x.is_number_integer()) return x.get<std::int64_t>() < 0;
  return x.get<double>() < 0;
}

void WarnAboutParameters(const json& document, const std::string& label) {
  const auto parameters = document.find("parameters");
  if (parameters == document.end()) return;
  std::string names;
  for (auto it = parameters->begin(); it != parameters->end(); ++it) {
    if (it.key().compare(0, 9, "Kestrava.") == 0) continue;
    if (!names.empty()) names += ", ";
    names += it.key();
  }
  if (names.empty()) return;
  std::ostringstream line;
  line << "Kestrava: " << label << ": parameters ignored (" << names
       << "); a run's parameters are constant, so pass them with --inputs.\n";
  std::cerr << line.str() << std::flush;
}

}  // namespace

StepInputsDocument LoadStepInputsDocument(const std::string& document) {
  const bool is_inline = !document.empty() && document[0] == '{';
  const std::string label = is_inline ? "step inputs" : "step inputs " + document;
  std::string text;
  if (is_inline) {
    text = document;
  } else if (!ReadRegularFile(document, text)) {
    throw std::runtime_error(label + ": cannot read the file");
  }

  json parsed = ParseInputsDocument(text, label);
  StepInputsDocument result;
  auto inputs = parsed.find("inputs");
  if (inputs != parsed.end()) result.inputs = std::move(*inputs);

  for (const json& input : result.inputs) {
    const json& x = input["x"];
    for (const json& value : x) {
      if (Negative(value)) {
        throw std::runtime_error(label + ": input \"" + input["label"].get<std::string>() +
                                 "\" has a negative x; x counts from the step's start");
      }
    }
    const std::uint64_t last = SeriesTime(x.back());
    if (last > result.duration_ms) result.duration_ms = last;
  }

  WarnAboutParameters(parsed, label);
  return result;
}

}  // namespace KestravaBase
