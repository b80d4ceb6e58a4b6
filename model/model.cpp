/*
 * Implements Model's value lookup, value declaration and the recursive finalize of its children.
 */
#include "model/model.h"

namespace KestravaBase {

json& Model::Declare(const std::string& name) {
  auto it = values_.find(name);
  if (it == values_.end()) it = values_.emplace(name, json(0)).first;
  return it->second;
}

void Model::Finalize() {
  for (auto& child : children_) child.second.Finalize();
}

json& Model::Get(const std::string& name) {
  auto it = values_.find(name);
  if (it != values_.end()) return it->second;
  // Goes through the virtual Declare, so a derived class's declaration applies to missing names
  // too.
  return Declare(name);
}

}  // namespace KestravaBase
