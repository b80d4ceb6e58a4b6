// Factories of the rule kinds that are not part of this build yet. Each one
// refuses plainly (not as an argument error: the declaration itself may be
// fine), which the C interface reports as status 6. Adding a kind's file,
// verification/<kind>_rule.cpp, removes its factory from here; the last one
// removes this file.
#include <stdexcept>
#include <string>

#include "verification/verification.h"

namespace KestravaBase {
namespace {

[[noreturn]] void KindMissing(const std::string& name, const char* kind) {
  throw std::runtime_error("verification rule '" + name + "': " + kind +
                           " rules are not available in this build of the library");
}

}  // namespace

Verification::Rule* Verification::Response(const std::string& name, double, double) {
  KindMissing(name, "response");
}

Verification::Rule* Verification::Settle(const std::string& name, double, double, double, double) {
  KindMissing(name, "settle");
}

Verification::Rule* Verification::Mode(const std::string& name) { KindMissing(name, "mode"); }

Verification::Rule* Verification::Rate(const std::string& name, const std::string&,
                                       const std::string&, double) {
  KindMissing(name, "rate");
}

Verification::Rule* Verification::Energy(const std::string& name, const std::string&,
                                         const std::string&, double, double) {
  KindMissing(name, "energy");
}

Verification::Rule* Verification::Percent(const std::string& name, const std::string&,
                                          const std::string&, double) {
  KindMissing(name, "percent");
}

Verification::Rule* Verification::Wear(const std::string& name, const std::string&,
                                       const std::string&, double, double, double) {
  KindMissing(name, "wear");
}

Verification::Rule* Verification::Oscillation(const std::string& name, const std::string&,
                                              const std::string&, double, double) {
  KindMissing(name, "oscillation");
}

}  // namespace KestravaBase
