/*
 * Sends Workspace API requests for one client's configuration and login. Host resolves the API
 * host from the current token and workspace. MakeHttpClient wraps that host in a fresh HTTP client
 * carrying the token. Exchange, Request and PostJson send through that client and turn transport
 * failures into error text. One process-wide flag, shared by all clients, remembers that
 * compressed uploads were refused.
 */
#include "workspace/client/workspace_client.h"

#include <atomic>
#include <iostream>

#include "workspace/client/http_client.h"
#include "workspace/client/process_state.h"
#include "workspace/utils/loopback_host.h"

namespace KestravaBase {
namespace {

// Only PostJson sets this, after an uncompressed retry succeeds, and ForgetCompressionRefusal
// clears it. It is atomic because clients on different threads may read or set it.
std::atomic<bool> compressed_uploads_refused{false};

// 415, or 400 whose body is an object with "code" "VALIDATION_ERROR".
bool RefusedCompressed(const HttpReply& reply) {
  if (reply.status == 415) return true;
  if (reply.status != 400) return false;
  const json body = json::parse(reply.body, nullptr, false);
  return body.is_object() && body.contains("code") && body["code"].is_string() &&
         body["code"].get<std::string>() == "VALIDATION_ERROR";
}

}  // namespace

bool CompressedUploadsRefused() {
  return compressed_uploads_refused.load(std::memory_order_acquire);
}

void ProcessState::ForgetCompressionRefusal() { compressed_uploads_refused.store(false); }

// workspace is initialised from config.workspace, so config must stay declared before workspace in
// the class, as it is.
WorkspaceClient::WorkspaceClient() : workspace(config.workspace) {}

WorkspaceClient::WorkspaceClient(int environment)
    : config(environment), workspace(config.workspace) {}

WorkspaceClient::~WorkspaceClient() = default;

int WorkspaceClient::GetEnvironment() const { return config.environment; }

std::string WorkspaceClient::GetAccessToken() { return auth.GetAccessToken(); }

std::string WorkspaceClient::Login() { return auth.Login(); }

int WorkspaceClient::Port() const { return https ? 443 : config.port; }

std::vector<std::string> WorkspaceClient::Workspaces() {
  return auth.WorkspacesFromToken(auth.GetAccessToken());
}

std::string WorkspaceClient::ApiPath(const std::string& path) const { return base_path + path; }

void WorkspaceClient::SetWorkspace(const std::string& name) {
  workspace = std::string(name);
  host.clear();
}

void WorkspaceClient::ResolveHost() {
  base_path.clear();
  https = false;
  // The Local deployment uses the configured host as it is, with no "/api" prefix and no TLS.
  if (config.environment == WorkspaceConfig::Local) {
    host = config.host;
    return;
  }
  base_path = "/api";
  https = true;
  // With no workspace chosen, the name comes from the token the host is resolved for. For example,
  // workspace "lab" with host "example.org" gives "lab.example.org".
  const std::string name = workspace.empty() ? auth.WorkspaceFromToken(host_token) : workspace;
  host = name + "." + config.host;
}

std::string WorkspaceClient::Host() {
  const std::string token = auth.GetAccessToken();
  // A changed token may name another workspace, so the cached host is dropped and the new token is
  // remembered before resolving.
  if (token != host_token) {
    host.clear();
    host_token = token;
  }
  // ResolveHost also sets https and base_path, which MakeHttpClient and ApiPath read afterwards.
  // Host must therefore run before either of them.
  if (host.empty()) ResolveHost();
  return host;
}

HttpClient WorkspaceClient::MakeHttpClient() {
  const std::string api_host = Host();
  // Without TLS the bearer token is readable on every network it crosses, so
  // plain HTTP goes to this machine only; the refusal comes before any
  // connection and reads like any other transport failure.
  if (!https && !IsLoopbackHost(api_host)) {
    return HttpClient::Refused(
        "plain HTTP (KESTRAVA_ENV=local) is only used for loopback hosts (localhost, "
        "127.0.0.0/8, ::1)");
  }
  HttpClient client =
      https ? HttpClient::Secure(api_host, 443) : HttpClient::Plain(api_host, config.port);
  client.SetBearerToken(auth.GetAccessToken());
  client.SetDefaultHeaders({{"Accept-Encoding", "gzip, deflate"}});
  return client;
}

HttpReply WorkspaceClient::Exchange(const std::string& method, const std::string& path,
                                    const std::string& body, const std::string& content_type) {
  // The method is checked before any client is built, so an unknown method sends nothing. The
  // reply carries only the error text.
  if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" &&
      method != "DELETE") {
    HttpReply refused;
    refused.error = "unsupported method " + method;
    return refused;
  }
  HttpClient client = MakeHttpClient();
  const std::string full_path = ApiPath(path);
  HttpReply reply;
  if (method == "GET") {
    reply = client.Get(full_path);
  } else if (method == "POST") {
    reply = client.Post(full_path, body, content_type);
  } else if (method == "PUT") {
    reply = client.Put(full_path, body, content_type);
  } else if (method == "PATCH") {
    reply = client.Patch(full_path, body, content_type);
  } else {
    reply = client.Delete(full_path);
  }
  if (!reply.Received()) reply.error = "request to " + Host() + " failed: " + reply.error;
  return reply;
}

ApiResponse WorkspaceClient::Request(const std::string& method, const std::string& path,
                                     const std::string& body, const std::string& content_type) {
  HttpReply reply = Exchange(method, path, body, content_type);
  return {reply.status, std::move(reply.body), std::move(reply.error)};
}

ApiResponse WorkspaceClient::PostJson(const std::string& path, const std::string& body) {
  HttpClient client = MakeHttpClient();
  const std::string full_path = ApiPath(path);
  HttpReply reply;
  if (CompressedUploadsRefused()) {
    reply = client.Post(full_path, body, "application/json");
  } else {
    client.SetCompress(true);
    reply = client.Post(full_path, body, "application/json");
    // Only a refusal triggers the single uncompressed retry. Any other error is returned from the
    // compressed attempt.
    if (RefusedCompressed(reply)) {
      client.SetCompress(false);
      reply = client.Post(full_path, body, "application/json");
      // exchange(true) returns the previous value, so only the first successful retry across all
      // clients and threads prints the notice. A failed retry leaves the flag clear, so the next
      // upload tries compression again.
      if (reply.status >= 200 && reply.status <= 299 &&
          !compressed_uploads_refused.exchange(true)) {
        std::cout << "[api] server does not accept compressed uploads; sending them uncompressed"
                  << std::endl;
      }
    }
  }
  if (!reply.Received()) reply.error = "request to " + Host() + " failed: " + reply.error;
  return {reply.status, std::move(reply.body), std::move(reply.error)};
}

}  // namespace KestravaBase
