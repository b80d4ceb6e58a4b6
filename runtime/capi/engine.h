#pragma once
// Engine: the one door through which the C functions reach a simulation
// object, whatever its class.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/json_types.h"

namespace KestravaBase {

class SimulationInputs;
class SimulationOutputs;
class Verification;

namespace CApi {

class Engine {
 public:
  virtual ~Engine() = default;

  virtual void Run() = 0;
  virtual void ResetData() = 0;
  virtual SimulationInputs& Inputs() = 0;
  virtual SimulationOutputs& Outputs() = 0;
  virtual json& Parameters() = 0;
  virtual json& Parameter(const std::string& name, const json& fallback) = 0;
  virtual void ApplyInputs(const json& document) = 0;
  virtual std::string& Name() = 0;
  virtual void SetTiming(std::uint64_t total_time_ms, std::uint64_t step_ms) = 0;
  virtual void Timing(std::uint64_t* total_time_ms, std::uint64_t* step_ms) = 0;
  virtual int& Result() = 0;
  virtual void SetRunOffline(bool offline) = 0;
  // 0: use the running executable's fingerprint.
  virtual void SetFingerprint(std::uint64_t fingerprint) = 0;
  virtual json ResultsDocument() = 0;
  // The results document as compact text.
  virtual std::string ResultsText() = 0;
  // The rule registry; a requirement declared now; the step inputs dropped.
  virtual Verification& Rules() = 0;
  virtual void DeclareRequirement(const std::string& id) = 0;
  virtual void ClearStepInputs() = 0;
};

}  // namespace CApi
}  // namespace KestravaBase
