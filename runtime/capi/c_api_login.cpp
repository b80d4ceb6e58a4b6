// Login family: the non-interactive login check.
#include "kestrava.h"
#include "runtime/capi/c_frame.h"
#include "runtime/login_check.h"

using namespace KestravaBase::CApi;

extern "C" {

KV_API kv_status kv_require_non_interactive(const char* name) {
  return Guard([&] { KestravaBase::RequireNonInteractiveLogin(name != nullptr ? name : "test"); });
}

}  // extern "C"
