#pragma once
// The records behind the C handles. A simulation handle owns its engine and
// embeds the inputs and outputs handles it hands out; free-standing inputs and
// outputs handles own their object.
#include <memory>
#include <string>

#include "kestrava.h"
#include "runtime/capi/engine.h"

struct kv_inputs {
  KestravaBase::SimulationInputs* inputs = nullptr;
  std::unique_ptr<KestravaBase::SimulationInputs> owned;  // set by kv_inputs_create only
  std::string scratch;                                    // text of kv_inputs_key_at
};

struct kv_outputs {
  KestravaBase::SimulationOutputs* outputs = nullptr;
  std::unique_ptr<KestravaBase::SimulationOutputs> owned;  // set by kv_outputs_create only
  std::string scratch;                                     // text of kv_outputs_key_at
};

struct kv_simulation {
  std::unique_ptr<KestravaBase::CApi::Engine> engine;
  kv_inputs inputs;
  kv_outputs outputs;
  // Text handed out about the simulation, valid until the next such call.
  std::string scratch;
  kv_callback init = nullptr;
  void* init_user = nullptr;
  kv_callback step = nullptr;
  void* step_user = nullptr;
  kv_callback finalize = nullptr;
  void* finalize_user = nullptr;
};
