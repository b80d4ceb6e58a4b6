/*
 * Counts each requirement ID's declarations for the current run: step declarations record their
 * count and first and latest step times, while a whole-run declaration only sets a flag.
 * Declarations made before the first BeginRun become the baseline that every run copies.
 */
#include "verification/requirements.h"

#include <stdexcept>

namespace KestravaBase {

void Requirements::Declare(const std::string& id, bool in_step, double now_s) {
  if (id.empty()) throw std::invalid_argument("a requirement needs an ID");
  Requirement& entry = current_[id];
  if (in_step) {
    if (entry.steps == 0) entry.from_s = now_s;
    ++entry.steps;
    entry.to_s = now_s;
    return;
  }
  entry.whole_run = true;
  if (!started_) baseline_[id].whole_run = true;
}

void Requirements::BeginRun() {
  // The first BeginRun freezes everything declared so far, step declarations included, as that
  // baseline.
  if (!started_) baseline_ = current_;
  current_ = baseline_;
  started_ = true;
}

json Requirements::ToJson() const {
  json out = json::object();
  for (const auto& entry : current_) {
    const Requirement& r = entry.second;
    json item = json::object();
    item["whole_run"] = r.whole_run;
    item["steps"] = r.steps;
    item["from_s"] = r.steps > 0 ? json(r.from_s) : json(nullptr);
    item["to_s"] = r.steps > 0 ? json(r.to_s) : json(nullptr);
    out[entry.first] = std::move(item);
  }
  return out;
}

}  // namespace KestravaBase
