#pragma once
// CallbackEngine<T>: a simulation of class T whose model hooks call the user's
// C callbacks. The hooks read the callback from the handle at every dispatch,
// so a callback set between runs or from inside a callback takes effect at the
// next dispatch of its phase.
#include <cstdint>
#include <string>

#include "runtime/capi/c_frame.h"
#include "runtime/capi/engine.h"
#include "runtime/capi/handles.h"
#include "runtime/simulation.h"

namespace KestravaBase {
namespace CApi {

// Calls fn; a non-zero return becomes CallbackFailed
// "<phase> callback failed at <t> ms (status <rc>)". A missing callback counts
// as success.
void Dispatch(kv_simulation* handle, kv_callback fn, void* user, const char* phase,
              std::uint64_t t_ms);

template <class T>
class CallbackEngine final : public T, public Engine {
 public:
  explicit CallbackEngine(kv_simulation* handle) : handle_(handle) {}

  void Init() override {
    last_step_ms_ = 0;
    Dispatch(handle_, handle_->init, handle_->init_user, "init", 0);
  }
  void RunCyclic(std::uint64_t t_ms) override {
    last_step_ms_ = t_ms;
    Dispatch(handle_, handle_->step, handle_->step_user, "step", t_ms);
  }
  void Finalize() override {
    Model::Finalize();
    Dispatch(handle_, handle_->finalize, handle_->finalize_user, "finalize", last_step_ms_);
  }

  void Run() override { T::Run(); }
  void ResetData() override { T::ResetData(); }
  SimulationInputs& Inputs() override { return T::inputs; }
  SimulationOutputs& Outputs() override { return T::outputs; }
  json& Parameters() override { return T::parameters; }
  json& Parameter(const std::string& name, const json& fallback) override {
    return T::Parameter(name, fallback);
  }
  void ApplyInputs(const json& document) override { T::ApplyInputs(document); }
  std::string& Name() override { return T::name; }
  void SetTiming(std::uint64_t total_time_ms, std::uint64_t step_ms) override {
    T::total_time_ms = total_time_ms;
    T::step_ms = step_ms;
  }
  void Timing(std::uint64_t* total_time_ms, std::uint64_t* step_ms) override {
    *total_time_ms = T::total_time_ms;
    *step_ms = T::step_ms;
  }
  int& Result() override { return T::result; }
  void SetRunOffline(bool offline) override { T::run_offline = offline; }
  void SetFingerprint(std::uint64_t fingerprint) override { T::fingerprint = fingerprint; }
  json ResultsDocument() override { return T::ResultsDocument(); }
  std::string ResultsText() override { return T::ResultsText(); }
  Verification& Rules() override { return T::Rules(); }
  void DeclareRequirement(const std::string& id) override { T::DeclareRequirement(id); }
  void ClearStepInputs() override { T::ClearStepInputs(); }

 private:
  kv_simulation* handle_;
  std::uint64_t last_step_ms_ = 0;
};

}  // namespace CApi
}  // namespace KestravaBase
