/*
 * Writes request summaries to standard error. One function-static mutex serialises every line, so
 * worker threads never interleave output, and the logger builds each line from the target's path
 * alone.
 */
#include "local-workspace/request_log.h"

#include <cstdio>
#include <mutex>

namespace KestravaBase::LocalWorkspace {

void LogLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

httplib::Logger RequestLogger(const std::string& server_name) {
  return [server_name](const httplib::Request& request, const httplib::Response& response) {
    // Cutting at the first '?' drops the query. A path over 200 bytes is then shortened, and bytes
    // below 0x20 and DEL become '?'.
    std::string path = request.target.substr(0, request.target.find('?'));
    if (path.size() > 200) path = path.substr(0, 200) + "...";
    for (auto& c : path) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    LogLine(server_name + ": " + request.method + " " + path + " " +
            std::to_string(response.status));
  };
}

}  // namespace KestravaBase::LocalWorkspace
