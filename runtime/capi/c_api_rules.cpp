// Verification rules family: declarations, updates and verdicts. A refusal
// by the registry or a rule (std::invalid_argument) is an argument error.
#include <string>

#include "kestrava.h"
#include "runtime/capi/c_frame.h"
#include "runtime/capi/handles.h"
#include "verification/verification.h"

using namespace KestravaBase;
using namespace KestravaBase::CApi;

namespace {

using Rule = Verification::Rule;

// There is no null test here; every caller has already checked `simulation`.
Verification& Registry(kv_simulation* simulation) { return simulation->engine->Rules(); }

// No separate handle object exists: a kv_rule is the Rule's own address cast to the opaque type,
// and RuleOf casts it back. A handle is therefore usable only as long as that Rule is.
kv_rule* Handle(Rule* rule) { return reinterpret_cast<kv_rule*>(rule); }

// A NULL handle is rejected before the cast back.
Rule& RuleOf(kv_rule* rule) { return *reinterpret_cast<Rule*>(RequireNonNull(rule, "rule")); }

// The signal kinds: simulation, signal and name tested in that order; a NULL
// gate means no gate; out is optional.
template <class Declare>
kv_status DeclareSignalRule(kv_simulation* simulation, const char* name, const char* signal,
                            const char* gate, kv_rule** out, Declare&& declare) {
  return GuardRule([&] {
    RequireNonNull(simulation, "simulation");
    RequireNonNull(signal, "signal");
    RequireName(name);
    Rule* rule = declare(Registry(simulation), std::string(name), std::string(signal),
                         std::string(gate == nullptr ? "" : gate));
    // Without `out`, the rule is still declared in the registry; the caller just gets no handle to
    // it.
    if (out != nullptr) *out = Handle(rule);
  });
}

// The update kinds: out, simulation and name tested in that order; out is
// required.
template <class Declare>
kv_status DeclareUpdateRule(kv_simulation* simulation, const char* name, kv_rule** out,
                            Declare&& declare) {
  return GuardRule([&] {
    // `out` is tested first because an update rule is of no use without its handle.
    RequireNonNull(out, "out");
    RequireNonNull(simulation, "simulation");
    RequireName(name);
    *out = Handle(declare(Registry(simulation), std::string(name)));
  });
}

// The translation of a failed update, out of line and called from the
// update's handler, so that an update that succeeds runs without the frame
// the translation needs: the same statuses and texts as GuardRule.
[[gnu::noinline]] kv_status UpdateFailed() noexcept {
  // The bare `throw;` rethrows the exception being handled. That is valid only because the only
  // caller is the catch block in UpdateRule; called with no exception active, it would end the
  // program.
  return GuardRule([] { throw; });
}

// The update functions: the rule tested, then the rule's own update.
template <class Update>
kv_status UpdateRule(kv_rule* rule, Update&& update) noexcept {
  try {
    // RuleOf sits inside the try, so a NULL rule also becomes a status through UpdateFailed
    // instead of escaping this noexcept function.
    update(RuleOf(rule));
  } catch (...) {
    return UpdateFailed();
  }
  // The success path returns KV_OK without passing through any Guard frame.
  return KV_OK;
}

}  // namespace

extern "C" {

KV_API kv_status kv_rule_always(kv_simulation* simulation, const char* name, double debounce_s,
                                kv_rule** out) {
  // `debounce_s` goes to the registry unchecked; any refusal comes from `Always` itself.
  return DeclareUpdateRule(
      simulation, name, out,
      [&](Verification& registry, const std::string& n) { return registry.Always(n, debounce_s); });
}

KV_API kv_status kv_rule_response(kv_simulation* simulation, const char* name, double deadline_s,
                                  double hold_s, kv_rule** out) {
  return DeclareUpdateRule(simulation, name, out,
                           [&](Verification& registry, const std::string& n) {
                             return registry.Response(n, deadline_s, hold_s);
                           });
}

KV_API kv_status kv_rule_settle(kv_simulation* simulation, const char* name, double band,
                                double settle_s, double hold_s, double max_overshoot,
                                kv_rule** out) {
  return DeclareUpdateRule(simulation, name, out,
                           [&](Verification& registry, const std::string& n) {
                             return registry.Settle(n, band, settle_s, hold_s, max_overshoot);
                           });
}

KV_API kv_status kv_rule_mode(kv_simulation* simulation, const char* name, kv_rule** out) {
  return DeclareUpdateRule(
      simulation, name, out,
      [&](Verification& registry, const std::string& n) { return registry.Mode(n); });
}

KV_API kv_status kv_rule_rate(kv_simulation* simulation, const char* name, const char* signal,
                              const char* gate, double max_rate, kv_rule** out) {
  // `max_rate`, like the limits of the other signal kinds, is passed through unchecked for the
  // registry to judge.
  return DeclareSignalRule(simulation, name, signal, gate, out,
                           [&](Verification& registry, const std::string& n, const std::string& s,
                               const std::string& g) { return registry.Rate(n, s, g, max_rate); });
}

KV_API kv_status kv_rule_energy(kv_simulation* simulation, const char* name, const char* signal,
                                const char* gate, double factor, double budget, kv_rule** out) {
  return DeclareSignalRule(
      simulation, name, signal, gate, out,
      [&](Verification& registry, const std::string& n, const std::string& s,
          const std::string& g) { return registry.Energy(n, s, g, factor, budget); });
}

KV_API kv_status kv_rule_percent(kv_simulation* simulation, const char* name, const char* signal,
                                 const char* gate, double percent, kv_rule** out) {
  return DeclareSignalRule(
      simulation, name, signal, gate, out,
      [&](Verification& registry, const std::string& n, const std::string& s,
          const std::string& g) { return registry.Percent(n, s, g, percent); });
}

KV_API kv_status kv_rule_wear(kv_simulation* simulation, const char* name, const char* signal,
                              const char* gate, double max_reversals_per_h, double max_travel_per_h,
                              double dead_band, kv_rule** out) {
  return DeclareSignalRule(simulation, name, signal, gate, out,
                           [&](Verification& registry, const std::string& n, const std::string& s,
                               const std::string& g) {
                             return registry.Wear(n, s, g, max_reversals_per_h, max_travel_per_h,
                                                  dead_band);
                           });
}

KV_API kv_status kv_rule_oscillation(kv_simulation* simulation, const char* name,
                                     const char* signal, const char* gate, double amplitude,
                                     double duration_s, kv_rule** out) {
  return DeclareSignalRule(
      simulation, name, signal, gate, out,
      [&](Verification& registry, const std::string& n, const std::string& s,
          const std::string& g) { return registry.Oscillation(n, s, g, amplitude, duration_s); });
}

KV_API kv_status kv_rule_update_always(kv_rule* rule, int ok, double margin) {
  // `ok` is a C int: any non-zero value counts as true.
  return UpdateRule(rule, [&](Rule& r) { r.UpdateAlways(ok != 0, margin); });
}

KV_API kv_status kv_rule_update_response(kv_rule* rule, int trigger, int response) {
  // Both flags are turned into bools the same way, by testing against zero.
  return UpdateRule(rule, [&](Rule& r) { r.UpdateResponse(trigger != 0, response != 0); });
}

KV_API kv_status kv_rule_update_settle(kv_rule* rule, double value, double target) {
  return UpdateRule(rule, [&](Rule& r) { r.UpdateSettle(value, target); });
}

KV_API kv_status kv_rule_update_mode(kv_rule* rule, double mode) {
  return UpdateRule(rule, [&](Rule& r) { r.UpdateMode(mode); });
}

KV_API kv_status kv_rule_mode_allow(kv_rule* rule, double from, double to) {
  // Configuring allowed transitions is not a per-step update, so it takes the plain GuardRule
  // frame.
  return GuardRule([&] { RuleOf(rule).AllowTransition(from, to); });
}

KV_API kv_status kv_rule_mode_dwell(kv_rule* rule, double mode, double min_s, double max_s) {
  // The dwell limits for `mode` are passed to the rule as given, for it to judge.
  return GuardRule([&] { RuleOf(rule).SetDwell(mode, min_s, max_s); });
}

KV_API kv_status kv_rule_result(kv_rule* rule, int* pass, double* margin) {
  return GuardRule([&] {
    // `pass` is required and tested before the rule; `margin` is optional.
    RequireNonNull(pass, "pass");
    // It starts at 0.0, so the caller receives 0.0 if Verdict leaves the margin untouched.
    double verdict_margin = 0.0;
    const bool passed = RuleOf(rule).Verdict(verdict_margin);
    *pass = passed ? 1 : 0;
    if (margin != nullptr) *margin = verdict_margin;
  });
}

}  // extern "C"
