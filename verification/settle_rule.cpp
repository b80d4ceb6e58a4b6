// The settle rule: after every change of its target the value must enter a
// band around the new target within the settle limit and stay there for the
// hold time, optionally without overshooting the target by more than a limit.
// Each change opens an episode; closed episodes are judged at the end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "verification/rule_kit.h"
#include "verification/settle_episode.h"

namespace KestravaBase {
namespace {

// What the verdict and the end-of-run record need of the closed episodes,
// folded in as each one closes (a long run closes thousands): the same
// answers as a walk over every episode in order, without keeping them.
struct EpisodeSummary {
  std::size_t count = 0;
  // The verdict's margin: the smallest episode margin, NaN-tolerant in the
  // walk's way (a NaN so far takes the next margin).
  double margin = kNaN;
  // The first episode of the smallest margin.
  SettleEpisode lowest{};
  double largest_overshoot = -kInfinity;
  double largest_undershoot = -kInfinity;
  double largest_settling = -kInfinity;
  bool all_settled = true;
  // The steady-state error of the first settled episode of the largest
  // absolute one (only its value is reported).
  bool has_largest_error = false;
  double largest_error = 0;
  // The first episode that failed whatever the overshoot limit (not settled,
  // or too late).
  bool has_first_late = false;
  std::size_t first_late_at = 0;
  SettleEpisode first_late{};
  // Every episode whose overshoot exceeds that of all before it, with its
  // number: the first to exceed any limit is one of them, so the first
  // failing episode is known for the limit in force when asked (a
  // redeclaration may change it).
  std::vector<std::pair<std::size_t, SettleEpisode>> overshoot_records;
  // The overshoot of the last record, so that a closing episode need not
  // read the list.
  double record_overshoot = 0;

  void Add(const SettleEpisode& episode) {
    const std::size_t at = count++;
    margin = std::isnan(margin) ? episode.margin : std::min(margin, episode.margin);
    if (at == 0 || episode.margin < lowest.margin) lowest = episode;
    largest_overshoot = std::max(largest_overshoot, episode.overshoot);
    largest_undershoot = std::max(largest_undershoot, episode.undershoot);
    if (!has_first_late && (!episode.settled || episode.margin < 0)) {
      has_first_late = true;
      first_late_at = at;
      first_late = episode;
    }
    if (overshoot_records.empty() || episode.overshoot > record_overshoot) {
      overshoot_records.emplace_back(at, episode);
      record_overshoot = episode.overshoot;
    }
    if (!episode.settled) {
      all_settled = false;
      return;
    }
    largest_settling = std::max(largest_settling, episode.settling_s);
    if (!has_largest_error || std::fabs(episode.steady_state_error) > std::fabs(largest_error)) {
      has_largest_error = true;
      largest_error = episode.steady_state_error;
    }
  }

  // The first episode that fails under the overshoot limit, or nullptr.
  const SettleEpisode* FirstFailing(double max_overshoot_limit) const {
    const SettleEpisode* failing = has_first_late ? &first_late : nullptr;
    if (std::isnan(max_overshoot_limit)) return failing;
    for (const auto& record : overshoot_records) {
      if (has_first_late && record.first > first_late_at) break;
      if (record.second.overshoot > max_overshoot_limit) return &record.second;
    }
    return failing;
  }
};

class SettleRule final : public Verification::Rule {
 public:
  SettleRule(const std::string& name, Verification* owner) : Rule(name, owner) { Reset(); }

  const char* Kind() const override { return "settle"; }

  void SetLimits(double band, double settle_s, double hold_s, double max_overshoot) {
    band_ = band;
    settle_s_ = settle_s;
    hold_s_ = hold_s > 0 ? hold_s : 0;
    max_overshoot_limit_ = max_overshoot;
  }

  void UpdateSettle(double value, double target) override {
    BeginUpdate();
    // A NaN target, the run's first or a change: out of line (target_ is NaN
    // before the first). Most steps hold the target, and they make no call
    // unless an episode is open and the value must be tracked.
    if (!(target == target_)) {
      ChangeTarget(value, target);
      return;
    }
    // Equal, but maybe the other zero: the target reported is kept.
    target_ = target;
    if (!episode_open_) return;
    if (std::isnan(value)) {
      LoseValue(Now());
      return;
    }
    Track(Now(), value - target_);
  }

  bool EndStep(double now_s) override {
    last_now_ = now_s;
    // Past the limit only a stay in the band that began within it passes.
    // Without branches: which steps fail follows the model.
    const bool late = episode_open_ & (now_s - change_t_ > settle_s_);
    const bool passed = (!overshoot_now_) & (!late | InBandWithinLimit());
    overshoot_now_ = false;
    return passed;
  }

  bool Verdict(double& margin) const override {
    margin = kNaN;
    bool passing = true;
    if (episode_open_) {
      if (last_now_ - change_t_ > settle_s_ && !InBandWithinLimit()) {
        passing = false;
      } else if (OverLimit(max_overshoot_)) {
        passing = false;
      }
    }
    if (episodes_.count != 0) {
      margin = episodes_.margin;
      if (episodes_.FirstFailing(max_overshoot_limit_) != nullptr) passing = false;
    }
    return passing;
  }

  void Reset() override {
    episode_open_ = false;
    overshoot_now_ = false;
    target_ = kNaN;
    last_now_ = 0;
    change_t_ = 0;
    direction_ = 0;
    max_overshoot_ = 0;
    max_undershoot_ = 0;
    crossed_ = false;
    entry_t_ = kNaN;
    error_integral_ = 0;
    last_t_ = 0;
    last_error_ = kNaN;
    episodes_ = EpisodeSummary();
    changes_ = 0;
    inconclusive_ = 0;
  }

  RuleResult Result(double end_s) override {
    if (episode_open_) CloseEpisode("the end of the run", end_s);
    if (episodes_.count == 0) {
      RuleResult result(*this, true,
                        changes_ > 0 ? "the target change(s) came too close to the end of the "
                                       "run to judge"
                                     : "the target never changed");
      result.metrics["changes"] = changes_;
      return result;
    }

    const SettleEpisode* first_failing = episodes_.FirstFailing(max_overshoot_limit_);
    const SettleEpisode* lowest = &episodes_.lowest;
    const double largest_overshoot = episodes_.largest_overshoot;
    const double largest_undershoot = episodes_.largest_undershoot;
    const double largest_settling = episodes_.largest_settling;
    const bool all_settled = episodes_.all_settled;

    const bool pass = first_failing == nullptr;
    RuleResult result(*this, pass, "");
    result.margins["time_s"] = lowest->margin;
    if (!std::isnan(max_overshoot_limit_)) {
      result.margins["overshoot"] = max_overshoot_limit_ - largest_overshoot;
    }
    result.metrics["changes"] = changes_;
    if (all_settled && std::isfinite(largest_settling)) {
      result.metrics["settling_time_s"] = largest_settling;
    } else {
      result.metrics["settling_time_s"] = nullptr;
    }
    result.metrics["overshoot"] = largest_overshoot;
    result.metrics["undershoot"] = largest_undershoot;
    result.metrics["steady_state_error"] =
        episodes_.has_largest_error ? episodes_.largest_error : 0.0;
    if (inconclusive_ != 0) result.metrics["inconclusive"] = inconclusive_;
    result.explanation = Explain(pass ? *lowest : *first_failing, pass);
    return result;
  }

 private:
  // A NaN target, the run's first target or a change of it: out of line, so
  // that a step holding the target stays short.
  [[gnu::noinline]] void ChangeTarget(double value, double target) {
    const double now = Now();
    if (std::isnan(target)) {
      // No target this step: the stay in the band (if any) is broken; the
      // stored target stays.
      if (episode_open_) LoseValue(now);
      return;
    }
    if (std::isnan(target_)) {
      // The first target of the run opens no episode.
      target_ = target;
      return;
    }
    ++changes_;
    if (episode_open_) CloseEpisode("the next change", now);
    OpenEpisode(now, target);
    if (std::isnan(value)) {
      direction_ = 0;
      LoseValue(now);
      return;
    }
    direction_ = target > value ? 1 : (value > target ? -1 : 0);
    last_t_ = now;
    Track(now, value - target_);
  }

  void OpenEpisode(double now, double target) {
    crossed_ = false;
    max_overshoot_ = 0;
    max_undershoot_ = 0;
    entry_t_ = kNaN;
    error_integral_ = 0;
    episode_open_ = true;
    last_error_ = kNaN;
    change_t_ = now;
    target_ = target;
  }

  // A NaN value (or target) during an episode ends the current stay.
  void LoseValue(double now) {
    entry_t_ = kNaN;
    last_error_ = kNaN;
    last_t_ = now;
  }

  // One usable sample of the open episode, with error e = value - target.
  void Track(double now, double e) {
    if (direction_ != 0) {
      // Positive beyond the target in the direction of travel.
      const double d = direction_ * e;
      // On a tie the stored maximum stays: a value exactly on the target
      // gives d = -0, which must not turn the 0 kept so far negative.
      max_overshoot_ = std::max(max_overshoot_, d);
      crossed_ |= d >= 0;
      if (crossed_) max_undershoot_ = std::max(max_undershoot_, -d);
      overshoot_now_ |= OverLimit(d);
    }
    if (std::fabs(e) > band_) {
      last_t_ = now;
      last_error_ = e;
      entry_t_ = kNaN;
      return;
    }
    if (std::isnan(entry_t_)) {
      entry_t_ = now;
      error_integral_ = 0;
    } else if (!std::isnan(last_error_)) {
      // The previous error is held over the interval.
      error_integral_ += (now - last_t_) * last_error_;
    }
    last_t_ = now;
    last_error_ = e;
    if (now - entry_t_ >= hold_s_) CloseInBand(now, nullptr);
  }

  // Closes the open episode at t: settled when the value is in the band,
  // otherwise failed past the limit or inconclusive within it.
  void CloseEpisode(const char* cause, double t) {
    if (std::isnan(entry_t_)) {
      episode_open_ = false;
      if (t - change_t_ > settle_s_) {
        Append(SettleEpisode{change_t_, kNaN, settle_s_ - (t - change_t_), max_overshoot_,
                             max_undershoot_, kNaN, false, nullptr},
               Interval{change_t_, t});
      } else {
        ++inconclusive_;
      }
      return;
    }
    if (!std::isnan(last_error_)) error_integral_ += (t - last_t_) * last_error_;
    CloseInBand(t, cause);
  }

  // Closes the open episode as settled at t, its stay having begun at entry_t_.
  [[gnu::noinline]] void CloseInBand(double t, const char* cut_short_by) {
    const double settling = entry_t_ - change_t_;
    const double span = t - entry_t_;
    episode_open_ = false;
    Append(SettleEpisode{change_t_, settling, settle_s_ - settling, max_overshoot_, max_undershoot_,
                         span > 0 ? error_integral_ / span : last_error_, true, cut_short_by},
           Interval{change_t_, entry_t_});
  }

  // Appends a closed episode; a failing one records `violation`.
  void Append(const SettleEpisode& episode, Interval violation) {
    if (episode.Fails(max_overshoot_limit_)) AddViolation(violation.from_s, violation.to_s);
    episodes_.Add(episode);
  }

  // Past the overshoot limit; a NaN limit (none) compares false.
  bool OverLimit(double overshoot) const { return overshoot > max_overshoot_limit_; }

  // The value is in the band on a stay that began within the settle limit
  // (out of the band, entry_t_ is NaN and so is the difference: no stay).
  bool InBandWithinLimit() const { return entry_t_ - change_t_ <= settle_s_; }

  std::string Explain(const SettleEpisode& e, bool pass) const {
    std::string text = (pass ? "slowest change at " : "change at ") + FormatTime(e.change_t) + ": ";
    if (e.settled) {
      text += "settled in " + FormatNumber(e.settling_s) + " s";
    } else {
      text += "not settled within " + FormatNumber(settle_s_ - e.margin) + " s";
    }
    text += " (limit " + FormatNumber(settle_s_) + " s), overshoot " + FormatNumber(e.overshoot);
    if (!std::isnan(max_overshoot_limit_)) {
      text += " (limit " + FormatNumber(max_overshoot_limit_) + ")";
    }
    if (e.settled) text += ", steady-state error " + FormatNumber(e.steady_state_error);
    if (e.cut_short_by != nullptr) {
      text += "; the stay was cut short by ";
      text += e.cut_short_by;
    }
    if (episodes_.count > 1) text += "; " + std::to_string(episodes_.count) + " changes";
    return text;
  }

  // What every step reads, in the object's first line and the start of the
  // second; the tracking of an open episode follows.
  // The target held; NaN before the run's first.
  double target_;
  double change_t_;
  double settle_s_ = 0;
  bool episode_open_;
  // The overshoot limit was exceeded in this step; cleared by EndStep.
  bool overshoot_now_;
  bool crossed_;
  // Start of the current stay in the band; NaN while out of band.
  double entry_t_;
  double last_now_;
  double band_ = 0;
  double hold_s_ = 0;
  double max_overshoot_limit_ = kNaN;
  // +1 when the value was below the new target at the change, -1 above, 0
  // equal or unknown.
  double direction_;
  double max_overshoot_;
  double max_undershoot_;
  double error_integral_;
  double last_t_;
  double last_error_;
  EpisodeSummary episodes_;
  std::int32_t changes_;
  // Episodes closed within the settle limit without being in the band.
  std::int32_t inconclusive_;
};

}  // namespace

Verification::Rule* Verification::Settle(const std::string& name, double band, double settle_s,
                                         double hold_s, double max_overshoot) {
  RequireNonNegative(name, "the band", band);
  RequireNonNegative(name, "the settle limit", settle_s);
  SettleRule& rule = Declare<SettleRule>(name);
  rule.SetLimits(band, settle_s, hold_s, max_overshoot);
  return &rule;
}

}  // namespace KestravaBase
