#pragma once
// Model: the base of every model-like object of the kit — named JSON values,
// named child models and the hooks a run calls (init, one step at a time in
// milliseconds, finalize).
//
// Model has no virtual destructor on purpose: objects of this family are always
// destroyed through their most-derived type (children are held by value), never
// through a Model pointer.
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

class Model {
 public:
  Model() = default;
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;

  // Adds `name` as the integer 0 unless it already exists; returns the value.
  virtual json& Declare(const std::string& name);
  virtual void Init() {}
  // The step hook, called once per step with the step's time.
  virtual void RunCyclic(std::uint64_t /*t_ms*/) {}
  // Finalizes every child, in name order.
  virtual void Finalize();

  // The named value, declared first when missing.
  json& Get(const std::string& name);
  std::map<std::string, json>& Values() { return values_; }
  const std::map<std::string, json>& Values() const { return values_; }
  std::map<std::string, json>& Properties() { return properties_; }
  std::map<std::string, Model>& Children() { return children_; }

 private:
  std::map<std::string, json> values_;
  std::map<std::string, Model> children_;
  std::map<std::string, json> properties_;
};

}  // namespace KestravaBase
