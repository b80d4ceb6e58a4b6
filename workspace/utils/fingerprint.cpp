/*
 * Hashes a file's bytes with FNV-1a 64, reading 64 KiB at a time, and masks the result to 53 bits.
 * The running program's fingerprint hashes the file behind /proc/self/exe.
 */
#include "workspace/utils/fingerprint.h"

#include <cstdio>
#include <memory>

namespace KestravaBase {

std::uint64_t FileFingerprint(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return 0;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  unsigned char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    for (std::size_t i = 0; i < got; ++i) {
      hash ^= buffer[i];
      hash *= 0x100000001b3ULL;
    }
    // A short read marks the end of the file or an error, so the loop stops.
    if (got < sizeof buffer) break;
  }
  return hash & 0x1fffffffffffffULL;
}

std::uint64_t BinaryFingerprint() { return FileFingerprint("/proc/self/exe"); }

}  // namespace KestravaBase
