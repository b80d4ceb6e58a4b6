/*
 * Keeps each thread's last-error text and turns whatever the C interface's work throws into a
 * status. Guard calls FailWithCurrentException, which rethrows the exception in flight, takes its
 * status from the first matching handler and records its text through Fail. The argument checks
 * throw StatusError, so their own status wins.
 */
#include "runtime/capi/c_frame.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "model/json_nesting.h"

namespace KestravaBase {
namespace CApi {
namespace {

std::string& ThreadLastError() noexcept {
  // Thread-local, so concurrent callers never see each other's text, and LastError hands out a
  // reference to it.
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

kv_status FailWithCurrentException() noexcept {
  try {
    throw;
  } catch (const StatusError& e) {
    return Fail(e.status, e.what());
  } catch (const CallbackFailed& e) {
    return Fail(KV_ERR_CALLBACK, e.what());
  } catch (const json::parse_error& e) {
    return Fail(KV_ERR_PARSE, e.what());
  } catch (const JsonTooDeep& e) {
    return Fail(KV_ERR_PARSE, e.what());
  } catch (const json::type_error& e) {
    return Fail(KV_ERR_TYPE, e.what());
  } catch (const std::exception& e) {
    return Fail(KV_ERR_INTERNAL, e.what());
  } catch (...) {
    return Fail(KV_ERR_INTERNAL, "unknown error");
  }
}

void ThrowNull(const char* argument) {
  throw StatusError(KV_ERR_ARGUMENT, std::string(argument) + " is NULL");
}

const char* RequireName(const char* name) {
  if (name == nullptr) throw StatusError(KV_ERR_ARGUMENT, "name is NULL");
  return name;
}

void ParameterTypeError(const std::string& name, const char* what) {
  throw StatusError(KV_ERR_TYPE, "parameter '" + name + "' is not " + what);
}

}  // namespace CApi
}  // namespace KestravaBase
