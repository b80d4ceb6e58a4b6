/*
 * Keeps test overrides in one function-local record guarded by one mutex. Each getter starts from
 * the built-in default and uses an override only when it is set, meaning non-empty, non-zero or
 * positive. Setters only store a value, and nothing changes until a getter is next called.
 * ResetProcessLoginState works on process state kept elsewhere, not on this record.
 */
#include "workspace/client/test_seams.h"

#include <map>
#include <mutex>

#include "workspace/client/http_client.h"
#include "workspace/client/login_settings.h"
#include "workspace/client/process_state.h"

namespace KestravaBase {
namespace {

struct Seams {
  std::mutex mutex;
  std::string login_server_url;
  int callback_port = 0;
  std::map<std::string, int> loopback_hosts;
  HttpTimeoutSettings timeouts{};
  HttpReplyLimits limits{};
};

Seams& TheSeams() {
  static Seams seams;
  return seams;
}

}  // namespace

HttpTimeoutSettings HttpTimeouts() {
  using std::chrono::milliseconds;
  Seams& seams = TheSeams();
  std::lock_guard<std::mutex> lock(seams.mutex);
  // Defaults are 15 s to connect and 120 s each to read and write. Each value is replaced
  // separately, so overriding only read with 500 ms keeps a 15 s connect and a 120 s write.
  HttpTimeoutSettings settings{milliseconds(15000), milliseconds(120000), milliseconds(120000)};
  if (seams.timeouts.connect.count() > 0) settings.connect = seams.timeouts.connect;
  if (seams.timeouts.read.count() > 0) settings.read = seams.timeouts.read;
  if (seams.timeouts.write.count() > 0) settings.write = seams.timeouts.write;
  return settings;
}

HttpReplyLimits HttpLimits() {
  Seams& seams = TheSeams();
  std::lock_guard<std::mutex> lock(seams.mutex);
  // 256 << 20 bytes is 256 MiB per reply, with a 300-second deadline. A zero override keeps the
  // default.
  HttpReplyLimits limits{std::size_t{256} << 20, std::chrono::seconds(300)};
  if (seams.limits.max_bytes > 0) limits.max_bytes = seams.limits.max_bytes;
  if (seams.limits.deadline.count() > 0) limits.deadline = seams.limits.deadline;
  return limits;
}

namespace TestSeams {

void SetLoginServerUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  TheSeams().login_server_url = url;
}

std::string LoginServerUrl() {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  // An empty override falls through to the build setting, so SetLoginServerUrl("") undoes an
  // earlier override.
  return TheSeams().login_server_url.empty() ? KestravaBase::LoginServerUrl()
                                             : TheSeams().login_server_url;
}

void SetCallbackPort(int port) {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  TheSeams().callback_port = port;
}

int CallbackPort() {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  return TheSeams().callback_port == 0 ? 9099 : TheSeams().callback_port;
}

void MapHostToLoopback(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  // The empty host is the clear-all signal, so it can never be mapped itself. Mapping a host again
  // overwrites its port.
  if (host.empty()) {
    TheSeams().loopback_hosts.clear();
  } else {
    TheSeams().loopback_hosts[host] = port;
  }
}

int MappedLoopbackPort(const std::string& host) {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  const auto found = TheSeams().loopback_hosts.find(host);
  return found == TheSeams().loopback_hosts.end() ? 0 : found->second;
}

void SetHttpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                     std::chrono::milliseconds write) {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  TheSeams().timeouts = {connect, read, write};
}

void SetHttpReplyLimits(std::size_t max_bytes, std::chrono::milliseconds deadline) {
  std::lock_guard<std::mutex> lock(TheSeams().mutex);
  TheSeams().limits = {max_bytes, deadline};
}

void ResetProcessLoginState() {
  ProcessState::ForgetEnvAccessToken();
  ProcessState::ForgetLoginServerKeys();
  ProcessState::ForgetCompressionRefusal();
}

}  // namespace TestSeams
}  // namespace KestravaBase
