#pragma once
// The fingerprint of a program file: FNV-1a 64 over the file's bytes, masked
// to its low 53 bits so that it survives a trip through a JSON double.
#include <cstdint>
#include <string>

namespace KestravaBase {

// 0 when the file cannot be opened; a read error ends the reading as the end
// of the file does.
std::uint64_t FileFingerprint(const std::string& path);
// FileFingerprint of the running executable, computed anew at every call.
std::uint64_t BinaryFingerprint();

}  // namespace KestravaBase
