/*
 * Checks IsLoopbackHost against a table of host strings. Only "localhost" in any letter case,
 * dotted 127.x.y.z addresses and "::1" (bare, bracketed or fully written out) count. Lookalike
 * names, shortened or numeric IPv4 forms, mapped IPv6, unbalanced brackets, padding and the empty
 * string are all refused.
 */
#include "workspace/utils/loopback_host.h"

#include <gtest/gtest.h>

namespace KestravaBase {
namespace {

TEST(LoopbackHost, OnlyNamesAndAddressesOfThisMachineCount) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.3.4.5", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"example.com", false},
      {"localhost.evil.com", false},
      {"evil-localhost", false},
      {"localhost.", false},
      {"127.0.0.1.nip.io", false},
      {"127.1", false},        // the resolver would read it as 127.0.0.1, but so could a typo
      {"0x7f.0.0.1", false},
      {"2130706433", false},
      {"::ffff:127.0.0.1", false},
      {"::", false},
      {"[::1", false},
      {"::1]", false},
      {"[::2]", false},
      {" 127.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace KestravaBase
