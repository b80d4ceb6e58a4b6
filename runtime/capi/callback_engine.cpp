/*
 * Turns a user callback's result into control flow: a zero return or no callback just returns, and
 * any other value throws CallbackFailed, which Guard reports as KV_ERR_CALLBACK.
 */
#include "runtime/capi/callback_engine.h"

namespace KestravaBase {
namespace CApi {

void Dispatch(kv_simulation* handle, kv_callback fn, void* user, const char* phase,
              std::uint64_t t_ms) {
  if (fn == nullptr) return;
  const int rc = fn(handle, t_ms, user);
  if (rc == 0) return;
  throw CallbackFailed(std::string(phase) + " callback failed at " + std::to_string(t_ms) +
                       " ms (status " + std::to_string(rc) + ")");
}

}  // namespace CApi
}  // namespace KestravaBase
