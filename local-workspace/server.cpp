/*
 * Assembles the local workspace service. The constructor checks options, loads or generates the
 * signing key and TLS identity, adds users and sets the test switches. Start builds an HTTPS login
 * server, a plain-HTTP API server and an optional HTTPS API server, gives them shared limits and
 * binds each to loopback. It then creates the token issuer, verifier and handlers, whose issuer
 * URL depends on the bound login port, and runs each server on its own thread. Stop, called by the
 * destructor and by a failed Start, stops and joins the threads.
 */
#include "local-workspace/server.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

#include <openssl/ssl.h>

#include "local-workspace/body_reader.h"
#include "local-workspace/connection_end.h"
#include "local-workspace/guarded_server.h"
#include "local-workspace/request_log.h"

namespace KestravaBase::LocalWorkspace {
namespace {

const char kLoopback[] = "127.0.0.1";

// Only 1 to 63 lower-case letters, digits and hyphens pass. "Team-A" fails, and such a workspace
// gets no certificate name.
bool DnsLabel(const std::string& text) {
  if (text.empty() || text.size() > 63) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The names the certificate must cover: localhost, the API host and every
// workspace host a configured user can address.
TlsIdentity IdentityFor(const ServerOptions& options) {
  // Setting either path requires both, and then the files are loaded. With neither set, a
  // certificate is generated.
  if (!options.tls_cert_path.empty() || !options.tls_key_path.empty()) {
    if (options.tls_cert_path.empty() || options.tls_key_path.empty()) {
      throw std::invalid_argument("a TLS certificate needs both its certificate and its key file");
    }
    return TlsIdentity::Load(options.tls_cert_path, options.tls_key_path);
  }
  // The set always holds kFreeWorkspace plus the workspace of each user group, with duplicates
  // merged.
  std::set<std::string> workspaces = {kFreeWorkspace};
  for (const auto& user : options.users) {
    for (const auto& group : user.groups) {
      if (auto workspace = WorkspaceOfGroup(group)) workspaces.insert(*workspace);
    }
  }
  std::vector<std::string> names = {"localhost"};
  // The API host is added unless it is "localhost" or the loopback address, which goes in as an IP
  // instead.
  if (options.api_host != "localhost" && options.api_host != kLoopback)
    names.push_back(options.api_host);
  for (const auto& workspace : workspaces) {
    if (DnsLabel(workspace)) names.push_back(workspace + "." + options.api_host);
  }
  return TlsIdentity::Generate(names, {kLoopback});
}

// The library's default also sets SO_REUSEPORT, which lets a second server
// bind a port this one holds and take part of its connections; a port in use
// must be an error instead. SO_REUSEADDR alone still allows a quick restart.
void ReuseAddressOnly(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Requests wait on their clients (slow uploads, idle keep-alive connections),
// not on the processor, so there are several workers per core; bounded, so a
// large machine does not start hundreds of threads per server.
std::size_t WorkerThreads(std::size_t asked) {
  // Zero means automatic. hardware_concurrency may report 0, hence the max with 1. For example, 2
  // cores give 16, raised to 32; 16 cores give 128; 64 cores give 512, cut to 256.
  if (asked > 0) return asked;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(8 * cores, 32, 256);
}

// The header count is checked in the pre-routing handler; the head size goes through Limits().
constexpr std::size_t kMaxHeaderCount = 100;
constexpr std::size_t kMaxHeadBytes = 32 * 1024;

// Zero passes; only negative lifetimes are refused.
void CheckLifetime(int seconds, const char* what) {
  if (seconds < 0) throw std::invalid_argument(std::string(what) + " cannot be negative");
}

}  // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)),
      key_(options_.signing_key ? options_.signing_key : SigningKey::Generate()),
      tls_(IdentityFor(options_)),
      clients_(options_.ci_client_secret, options_.workspace_client_secret, options_.redirect_uris),
      workspaces_(users_),
      codes_(std::chrono::seconds(options_.lifetimes.code_seconds)) {
  CheckLifetime(options_.lifetimes.access_seconds, "the access token lifetime");
  CheckLifetime(options_.lifetimes.refresh_seconds, "the refresh token lifetime");
  CheckLifetime(options_.lifetimes.code_seconds, "the authorization code lifetime");
  if (options_.head_timeout_ms <= 0)
    throw std::invalid_argument("the request head time-out must be positive");
  if (options_.realm.empty()) throw std::invalid_argument("the realm needs a name");
  // Users are added after workspaces_ was built on users_, so workspaces_ sees them through that
  // same object.
  for (const auto& user : options_.users) users_.Add(user);
  switches_.RefuseCompressedUploads(options_.refuse_compressed_status);
  switches_.AnswerSubmissionsWith(options_.submission_reply);
  switches_.HoldRequests(std::chrono::milliseconds(options_.hold_ms));
  // The certificate is written at construction, before any port is bound.
  if (!options_.cert_file.empty()) tls_.WriteCertificate(options_.cert_file);
}

Server::~Server() { Stop(); }

std::string Server::Issuer() const { return public_url_ + "/realms/" + options_.realm; }

std::unique_ptr<httplib::Server> Server::MakeHttpsServer() const {
  // The TLS context requires TLS 1.2 or newer, uses the identity's certificate and key, and checks
  // that they match. Any failure leaves the server invalid, which throws below.
  auto server = std::make_unique<GuardedServer<httplib::SSLServer>>(Limits(), [this](SSL_CTX& ctx) {
    return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_use_certificate(&ctx, tls_.Certificate()) == 1 &&
           SSL_CTX_use_PrivateKey(&ctx, tls_.Key()) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
  });
  if (!server->is_valid()) throw std::runtime_error("cannot set up TLS with the certificate");
  return server;
}

ConnectionLimits Server::Limits() const {
  ConnectionLimits limits;
  // Every connection of every server gets the same head time-out and the same cap on head bytes.
  limits.head_time = std::chrono::milliseconds(options_.head_timeout_ms);
  limits.head_bytes = kMaxHeadBytes;
  return limits;
}

void Server::Configure(httplib::Server& server, const std::string& name, bool json_errors,
                       std::size_t max_body_bytes) const {
  // Applied to each server in turn. The API servers answer errors in JSON; the login server does
  // not.
  server.set_socket_options(ReuseAddressOnly);
  if (options_.log_requests) server.set_logger(RequestLogger(name));
  // The routes read bodies through BodyReader; this is the library's own
  // check of Content-Length for whatever reaches it otherwise.
  server.set_payload_max_length(max_body_bytes);
  // Runs before routing. More than 100 headers get 431 and a PRI request gets 405, and in both
  // cases the connection closes after the reply.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // The head's size in bytes is held as it is read (connection_guard.h).
    if (req.headers.size() > kMaxHeaderCount) {
      res.status = 431;
    } else if (req.method == "PRI") {
      // The library would read the body of this method whole, with no route
      // to stop it.
      res.status = 405;
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.set_header("Connection", "close");
    EndConnectionAfterReply();
    return httplib::Server::HandlerResponse::Handled;
  });
  // Each server gets its own queue with the same worker count.
  server.new_task_queue = [threads = WorkerThreads(options_.worker_threads)] {
    return NewConnectionQueue(threads);
  };
  // Logs the exception text but keeps it out of the reply. API servers answer {"code","message"},
  // and the login server answers {"error":"server_error"}.
  server.set_exception_handler([name, json_errors](const httplib::Request&, httplib::Response& res,
                                                   std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    LogLine(name + ": internal error: " + what);
    res.status = 500;
    const json body = json_errors ? json{{"code", "INTERNAL_ERROR"}, {"message", "internal error"}}
                                  : json{{"error", "server_error"}};
    res.set_content(body.dump(), "application/json");
  });
}

void Server::Bind(Listener& listener, int port, const char* what) {
  if (port < 0 || port > 65535)
    throw std::invalid_argument(std::string("the ") + what + " port is out of range");
  // Port 0 binds any free port and records the one chosen. A failed bind to a fixed port records
  // -1, so both failures reach the throw.
  if (port == 0) {
    listener.port = listener.server->bind_to_any_port(kLoopback);
  } else if (listener.server->bind_to_port(kLoopback, port)) {
    listener.port = port;
  } else {
    listener.port = -1;
  }
  if (listener.port <= 0) {
    throw std::runtime_error(std::string("cannot listen on ") + kLoopback + ":" +
                             std::to_string(port) + " for the " + what + " (is the port in use?)");
  }
  // The server must be a ListeningSocket, and its backlog is widened only after binding.
  auto* widening = dynamic_cast<ListeningSocket*>(listener.server.get());
  if (!widening || !widening->WidenBacklog())
    throw std::runtime_error("cannot widen the listening queue");
}

void Server::Run(Listener& listener) {
  // finished is set when the accept loop returns, whether it stopped normally or failed.
  listener.thread = std::thread([&listener] {
    listener.server->listen_after_bind();
    listener.finished = true;
  });
  // The library's stop() only works once the loop runs.
  while (!listener.server->is_running() && !listener.finished) {
    // Polls every millisecond until the loop runs, or until it has already ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (listener.finished) throw std::runtime_error("a server stopped as soon as it started");
}

void Server::Start() {
  // started_ is set before any work, so even a failed Start cannot be retried.
  if (started_) throw std::logic_error("the server was started already");
  started_ = true;
  try {
    login_.server = MakeHttpsServer();
    api_.server = std::make_unique<GuardedServer<httplib::Server>>(Limits());
    Configure(*login_.server, "login", false, kMaxFormBytes);
    Configure(*api_.server, "api", true, options_.max_body_bytes);
    if (options_.https_api_port >= 0) {
      https_api_.server = MakeHttpsServer();
      Configure(*https_api_.server, "https-api", true, options_.max_body_bytes);
    }
    Bind(login_, options_.login_port, "login server");
    Bind(api_, options_.api_port, "Workspace API");
    if (https_api_.server) Bind(https_api_, options_.https_api_port, "HTTPS Workspace API");

    public_url_ = options_.public_url.empty() ? "https://localhost:" + std::to_string(login_.port)
                                              : options_.public_url;
    while (!public_url_.empty() && public_url_.back() == '/') public_url_.pop_back();
    // Built only after binding, because Issuer() needs public_url_.
    tokens_ = std::make_unique<TokenIssuer>(
        key_, Issuer(), std::chrono::seconds(options_.lifetimes.access_seconds),
        std::chrono::seconds(options_.lifetimes.refresh_seconds));
    verifier_ = std::make_unique<BearerVerifier>(*key_, Issuer());
    login_server_ =
        std::make_unique<LoginServer>(options_.realm, *tokens_, users_, clients_, codes_);
    login_server_->Register(*login_.server);
    // The plain API has no path prefix and does not read the workspace from the host. The HTTPS
    // API uses "/api" and takes the workspace from the host.
    rest_api_ =
        std::make_unique<RestApi>(RestShape{"", false, options_.api_host, options_.max_body_bytes},
                                  *verifier_, workspaces_, switches_);
    rest_api_->Register(*api_.server);
    if (https_api_.server) {
      https_rest_api_ = std::make_unique<RestApi>(
          RestShape{"/api", true, options_.api_host, options_.max_body_bytes}, *verifier_,
          workspaces_, switches_);
      https_rest_api_->Register(*https_api_.server);
    }

    // Servers start in order. If a later Run throws, the catch calls Stop, which ends the ones
    // already running.
    Run(login_);
    Run(api_);
    if (https_api_.server) Run(https_api_);
  } catch (...) {
    Stop();
    throw;
  }
}

void Server::Stop() {
  // Only listeners with a started thread are stopped and joined. A second call finds no joinable
  // threads.
  for (Listener* listener : {&login_, &api_, &https_api_}) {
    if (listener->thread.joinable()) {
      listener->server->stop();
      listener->thread.join();
    }
    // A server that was bound but never run still closes its socket here.
    if (auto* socket = dynamic_cast<ListeningSocket*>(listener->server.get()))
      socket->CloseIfIdle();
  }
}

}  // namespace KestravaBase::LocalWorkspace
