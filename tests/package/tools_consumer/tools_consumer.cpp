/*
 * Uses the tools header to fill a sweep plan from parsed JSON, exiting 0 only when its simulation
 * name reads back.
 */
#include <kestrava/tools.h>

#include <iostream>

int main() {
  KestravaBase::SweepPlan plan;
  plan.document = nlohmann::ordered_json::parse(R"({"simulation": "heated-room"})");
  plan.simulation = plan.document.at("simulation").get<std::string>();
  std::cout << plan.simulation << "\n";
  return plan.simulation == "heated-room" ? 0 : 1;
}
