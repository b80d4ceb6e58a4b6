#pragma once
// The frame every kv_* function runs in: argument checks that throw
// StatusError, and Guard, which turns whatever leaves the work into a status
// and the calling thread's last-error text. Nothing here crosses the C
// boundary as an exception.
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestrava.h"

namespace KestravaBase {
namespace CApi {

// A failure that carries the status to return.
class StatusError : public std::runtime_error {
 public:
  StatusError(int status, const std::string& message)
      : std::runtime_error(message), status(status) {}
  int status;
};

// A user callback returned non-zero.
class CallbackFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stores `text` as this thread's last error and returns `status`.
kv_status Fail(kv_status status, const char* text) noexcept;
const std::string& LastError() noexcept;

// Called inside a catch block: translates the exception in flight, in this
// fixed order: StatusError (its own status), CallbackFailed (5), JSON parse
// error or JSON text nested too deeply to parse (4), JSON type error (3), any
// other std::exception (6), anything else (6, "unknown error").
kv_status FailWithCurrentException() noexcept;

// Runs `work` and translates its failure (see FailWithCurrentException).
template <class Work>
kv_status Guard(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return KV_OK;
  } catch (...) {
    return FailWithCurrentException();
  }
}

// Guard for the rule and requirement functions: their refusals
// (std::invalid_argument) are argument errors, status 1.
template <class Work>
kv_status GuardRule(Work&& work) noexcept {
  return Guard([&] {
    try {
      std::forward<Work>(work)();
    } catch (const std::invalid_argument& e) {
      throw StatusError(KV_ERR_ARGUMENT, e.what());
    }
  });
}

// "<argument> is NULL" (1) when pointer is NULL; returns the pointer.
// The refusal itself, out of line, so that the check inlines.
[[noreturn]] void ThrowNull(const char* argument);
template <class T>
T* RequireNonNull(T* pointer, const char* argument) {
  if (pointer == nullptr) ThrowNull(argument);
  return pointer;
}

// "name is NULL" (1) when name is NULL; returns it. Emptiness is for the
// layers behind to judge.
const char* RequireName(const char* name);

// The index-th key of an ordered container, walked from its start; "index
// <index> out of range" (2) past its end.
template <class Map>
const std::string& KeyAt(const Map& map, std::size_t index) {
  if (index >= map.size()) {
    throw StatusError(KV_ERR_NOT_FOUND, "index " + std::to_string(index) + " out of range");
  }
  auto it = map.begin();
  std::advance(it, index);
  return it->first;
}

// "parameter '<name>' is not <what>" (3).
[[noreturn]] void ParameterTypeError(const std::string& name, const char* what);

}  // namespace CApi
}  // namespace KestravaBase
