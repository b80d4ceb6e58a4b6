#pragma once
// Whether a host name stays on this machine, for deciding where a bearer
// token may travel without TLS.
#include <string>

namespace KestravaBase {

// True for "localhost" (any letter case), an IPv4 address of 127.0.0.0/8
// written as four decimal parts, and the IPv6 loopback address ::1 (also in
// brackets, "[::1]"). Everything else is false, names that merely begin with
// "localhost" or "127." included: only these forms are known to reach no
// other machine.
bool IsLoopbackHost(const std::string& host);

}  // namespace KestravaBase
