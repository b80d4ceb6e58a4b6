/*
 * Checks FileFingerprint against FNV-1a 64 values masked to 53 bits, for a small table of inputs
 * and for input longer than one read chunk. It also checks that a path that cannot be read gives 0
 * and that the running binary's own fingerprint is non-zero. Every file is written to a fresh
 * temporary path by WriteTemp and removed after its check.
 */
#include "workspace/utils/fingerprint.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

// Writes `bytes` to a new file created by mkstemp and returns its path. The caller removes the
// file. EXPECT_GE only records a failure and does not stop the test.
std::string WriteTemp(const std::string& bytes) {
  char path[] = "/tmp/kestrava-fp-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::FILE* file = fdopen(fd, "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

TEST(FileFingerprint, IsFnv1a64MaskedTo53Bits) {
  struct Case {
    std::string bytes;
    std::uint64_t fingerprint;
  };
  // FNV-1a 64 reference values, masked to their low 53 bits.
  const Case cases[] = {
      {"", 0x129ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL & 0x1fffffffffffffULL},
      {"foobar", 0x85944171f73967e8ULL & 0x1fffffffffffffULL},
  };
  for (const auto& c : cases) {
    const std::string path = WriteTemp(c.bytes);
    EXPECT_EQ(FileFingerprint(path), c.fingerprint) << '"' << c.bytes << '"';
    std::remove(path.c_str());
  }
}

TEST(FileFingerprint, CoversFilesLargerThanOneChunk) {
  // 65536 + 3 bytes: the hash must run across the chunk boundary.
  std::string bytes(65539, 'x');
  bytes.back() = 'y';
  // The expected value is built from the FNV-1a 64 offset basis and prime, one byte at a time,
  // then masked to 53 bits at the comparison.
  std::uint64_t expected = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    expected ^= b;
    expected *= 0x100000001b3ULL;
  }
  const std::string path = WriteTemp(bytes);
  EXPECT_EQ(FileFingerprint(path), expected & 0x1fffffffffffffULL);
  std::remove(path.c_str());
}

TEST(FileFingerprint, IsZeroForAFileThatCannotBeRead) {
  EXPECT_EQ(FileFingerprint("/nonexistent/kestrava"), 0u);
  EXPECT_EQ(FileFingerprint(""), 0u);
  // The test binary itself is readable, so its fingerprint must not be the 0 of a failed read.
  EXPECT_NE(BinaryFingerprint(), 0u);
}

}  // namespace
}  // namespace KestravaBase
