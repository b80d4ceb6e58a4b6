#pragma once
// Verification: the rule registry of one simulation.
// (Shell: the rules themselves arrive with the registry's full implementation.)
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KestravaBase {

class Verification {
 public:
  class Rule {
   public:
    virtual ~Rule() = default;
    const std::string& Name() const { return name_; }

   private:
    std::string name_;
  };

  // Resets every rule for a run that ends at end_s seconds.
  void BeginRun(double end_s) {
    in_step_ = false;
    now_s_ = 0;
    end_s_ = end_s;
  }
  // Opens a step at now_s seconds; returns now_s.
  double BeginStep(double now_s) {
    in_step_ = true;
    now_s_ = now_s;
    return now_s_;
  }
  const std::vector<Rule*>& Order() const { return order_; }

 private:
  std::map<std::string, std::unique_ptr<Rule>> rules_;
  std::vector<Rule*> order_;
  double now_s_ = 0;
  double end_s_ = 0;
  bool in_step_ = false;
};

}  // namespace KestravaBase
