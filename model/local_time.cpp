/*
 * Formats the current local time with localtime_r and strftime.
 */
#include "model/local_time.h"

#include <ctime>

namespace KestravaBase {

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  // A zero length from strftime gives an empty text.
  return std::string(text, length);
}

}  // namespace KestravaBase
