#include "model/step_inputs_cache.h"

#include <map>
#include <mutex>

namespace KestravaBase {
namespace {

using Cache = std::map<std::string, std::shared_ptr<const StepInputsDocument>>;

// Both live until the process ends, never destroyed, so a thread still
// running a simulation while the process exits finds them intact.
std::mutex& StepInputsCacheMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

Cache& StepInputsCache() {
  static auto* cache = new Cache;
  return *cache;
}

}  // namespace

std::shared_ptr<const StepInputsDocument> CachedStepInputsDocument(const std::string& document) {
  std::lock_guard<std::mutex> lock(StepInputsCacheMutex());
  auto& cache = StepInputsCache();
  auto found = cache.find(document);
  if (found != cache.end()) return found->second;
  auto loaded = std::make_shared<const StepInputsDocument>(LoadStepInputsDocument(document));
  cache.emplace(document, loaded);
  return loaded;
}

void ClearStepInputsCache() {
  // Entries are released outside the lock: a document may be large, and
  // holders elsewhere keep theirs alive anyway.
  Cache released;
  {
    std::lock_guard<std::mutex> lock(StepInputsCacheMutex());
    released.swap(StepInputsCache());
  }
}

}  // namespace KestravaBase
