// The eight kinds beyond "always" in a run: each one's record reaches the
// simulation's "verification" object (which the results document carries)
// under its name, built from the signals and updates of the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/simulation.h"
#include "support/scripted_simulation.h"

namespace KestravaBase {
namespace {

using testing_runs::ScriptedSimulation;

TEST(RuleKindsRunTest, EveryKindsRecordReachesTheVerificationObject) {
  const double nan = std::nan("");
  // Steps of 1 s from 0 to 4 s keep every figure exact.
  ScriptedSimulation simulation(4000, 1000, "kinds");
  // Nine rules: one of each kind beyond always, plus ghost, a rate rule on a signal no step ever
  // writes.
  Verification& registry = simulation.registry;
  Verification::Rule* door = registry.Response("door", 2, 0);
  Verification::Rule* level = registry.Settle("level", 0.5, 1, 0, nan);
  Verification::Rule* state = registry.Mode("state");
  registry.Rate("ramp", "temp", "", 2);
  registry.Energy("heat", "temp", "", 1, 5);
  registry.Percent("duty", "temp", "", 50);
  registry.Wear("valve", "temp", "", nan, nan, 0);
  registry.Oscillation("hunting", "temp", "", 10, 2);
  registry.Rate("ghost", "ghost", "", 1);
  // Each step sets temp to t in seconds, 0 to 4. Its rate is therefore 1/s against ramp's limit of
  // 2/s, and its travel is 4 over 4 s, 3600 per hour. door is triggered at 1 s and answered at 2
  // s, 1 s inside its 2 s deadline.
  simulation.on_step = [&](std::uint64_t t_ms) {
    const double t = static_cast<double>(t_ms) / 1000;
    simulation.outputs.Get("temp") = t;
    door->UpdateResponse(t == 1, t == 2);
    // One settle argument steps to 10 at 1 s and the other at 2 s, giving the single change that
    // level reports as settled in 1 s.
    level->UpdateSettle(t < 2 ? 0 : 10, t < 1 ? 0 : 10);
    // The mode moves from 1 to 2 at 2 s, which state records as illegal, with the violation [2,
    // 2].
    state->UpdateMode(t < 2 ? 1 : 2);
  };
  ::testing::internal::CaptureStdout();
  // The verification summary goes to standard output, captured around Run.
  simulation.Run();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // state, heat and ghost do not pass, leaving 6 of 9.
  EXPECT_NE(printed.find("Kestrava.Verify: 6 of 9 rules passed\n"), std::string::npos) << printed;

  // Every rule's record sits under its own name. ghost's status is error rather than fail, and its
  // metrics and margins stay empty.
  EXPECT_EQ(simulation.verification, json::parse(R"j({
    "door": {"explanation": "1 trigger(s) answered, slowest in 1 s (deadline 2 s)",
             "kind": "response", "margins": {"time_s": 1},
             "metrics": {"answered": 1, "slowest_response_s": 1, "triggers": 1},
             "pass": true, "status": "pass", "violations": []},
    "level": {"explanation": "slowest change at t=1 s: settled in 1 s (limit 1 s), overshoot 0, steady-state error 0",
              "kind": "settle", "margins": {"time_s": 0},
              "metrics": {"changes": 1, "overshoot": 0, "settling_time_s": 1,
                          "steady_state_error": 0, "undershoot": 0},
              "pass": true, "status": "pass", "violations": []},
    "state": {"explanation": "illegal transition 1 → 2 at t=2 s", "kind": "mode", "margins": {},
              "metrics": {"illegal_transitions": 1, "transitions": 1},
              "pass": false, "status": "fail", "violations": [[2, 2]]},
    "ramp": {"explanation": "temp changes at most 1/s, at t=1 s (limit 2/s)", "kind": "rate",
             "margins": {"rate": 1}, "metrics": {"max_rate": 1, "signal": "temp"},
             "pass": true, "status": "pass", "violations": []},
    "heat": {"explanation": "energy of temp: 6 (budget 5), exceeded from t=4 s", "kind": "energy",
             "margins": {"energy": -1}, "metrics": {"active_s": 4, "energy": 6, "signal": "temp"},
             "pass": false, "status": "fail", "violations": [[4, 4]]},
    "duty": {"explanation": "temp held 75 % of 4 s (needs 50 %), 1 excursion(s); longest excursion t=0 s–1 s",
             "kind": "percent", "margins": {"percent": 25},
             "metrics": {"active_s": 4, "excursions": 1, "percent": 75, "signal": "temp"},
             "pass": true, "status": "pass", "violations": []},
    "valve": {"explanation": "temp: 0 reversals/h, travel 3600/h over 4 s", "kind": "wear",
              "margins": {},
              "metrics": {"active_s": 4, "reversals": 0, "reversals_per_h": 0, "signal": "temp",
                          "travel": 4, "travel_per_h": 3600},
              "pass": true, "status": "pass", "violations": []},
    "hunting": {"explanation": "largest amplitude of temp sustained for 2 s: 0 (limit 10)",
                "kind": "oscillation", "margins": {"value": 10},
                "metrics": {"half_cycles": 0, "max_half_cycle_amplitude": 0, "signal": "temp",
                            "sustained_amplitude": 0},
                "pass": true, "status": "pass", "violations": []},
    "ghost": {"explanation": "signal 'ghost' was never recorded", "kind": "rate", "margins": {},
              "metrics": {}, "pass": false, "status": "error", "violations": []}
  })j"));
}

}  // namespace
}  // namespace KestravaBase
