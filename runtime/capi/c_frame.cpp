#include "runtime/capi/c_frame.h"

namespace KestravaBase {
namespace CApi {
namespace {

std::string& ThreadLastError() noexcept {
  thread_local std::string text;
  return text;
}

}  // namespace

kv_status Fail(kv_status status, const char* text) noexcept {
  try {
    ThreadLastError() = text;
  } catch (...) {
    // Out of memory while keeping the text: the status still tells the caller.
    ThreadLastError().clear();
  }
  return status;
}

const std::string& LastError() noexcept { return ThreadLastError(); }

const char* RequireName(const char* name) {
  if (name == nullptr) throw StatusError(KV_ERR_ARGUMENT, "name is NULL");
  return name;
}

void ParameterTypeError(const std::string& name, const char* what) {
  throw StatusError(KV_ERR_TYPE, "parameter '" + name + "' is not " + what);
}

}  // namespace CApi
}  // namespace KestravaBase
