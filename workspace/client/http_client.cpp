/*
 * Wraps the HTTP library in a client that either talks to one host, in plain HTTP or over TLS with
 * certificate verification and at least TLS 1.2, or, when built by Refused, fails every request
 * with a stored reason. Every verb funnels into Send, which may gzip the body, caps the kept reply
 * body at HttpLimits().max_bytes, lets a RequestDeadline watch cut the connection, and maps each
 * failure to one user-facing text. Time-outs come from HttpTimeouts() at construction; CA file,
 * bearer token, default headers and compression are set afterwards and hold for each later Send.
 * Test seams can send a host to a port on 127.0.0.1.
 */
#include "workspace/client/http_client.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include <openssl/ssl.h>

#include <httplib.h>

#include "workspace/client/request_deadline.h"
#include "workspace/client/test_seams.h"
#include "workspace/utils/ca_bundle.h"

namespace KestravaBase {
namespace {

// The HTTP library names its errors tersely ("Connection"); these are the
// texts users see.
std::string ErrorText(httplib::Error error) {
  switch (error) {
    case httplib::Error::Success:
      return "Success (no error)";
    case httplib::Error::Connection:
      return "Could not establish connection";
    case httplib::Error::BindIPAddress:
      return "Failed to bind IP address";
    case httplib::Error::Read:
      return "Failed to read connection";
    case httplib::Error::Write:
      return "Failed to write connection";
    case httplib::Error::ExceedRedirectCount:
      return "Maximum redirect count exceeded";
    case httplib::Error::Canceled:
      return "Connection handling canceled";
    case httplib::Error::SSLConnection:
      return "SSL connection failed";
    case httplib::Error::SSLLoadingCerts:
      return "SSL certificate loading failed";
    case httplib::Error::SSLServerVerification:
      return "SSL server verification failed";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
      return "Unsupported HTTP multipart boundary characters";
    case httplib::Error::Compression:
      return "Compression failed";
    case httplib::Error::ConnectionTimeout:
      return "Connection timed out";
    // Any error not named above reads as "Unknown".
    default:
      return "Unknown";
  }
}

// The body gzip-compressed by the HTTP library's own compressor, so that it
// travels as the library itself would have sent it.
bool Gzip(const std::string& body, std::string& out) {
  out.clear();
  httplib::detail::gzip_compressor compressor;
  // Passing true marks this as the last chunk, so the whole body is compressed and the gzip stream
  // ended in this one call; the callback returns true so the compressor keeps going.
  return compressor.compress(body.data(), body.size(), true,
                             [&out](const char* data, std::size_t size) {
                               out.append(data, size);
                               return true;
                             });
}

// "256 MiB" when whole mebibytes, else "<n> bytes".
std::string SizeText(std::size_t bytes) {
  const std::size_t mib = std::size_t{1} << 20;
  // Example: 268435456 gives "256 MiB", 1000 gives "1000 bytes"; 0 also divides evenly and gives
  // "0 MiB".
  if (bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// "300 s" when whole seconds, else "<n> ms".
std::string DurationText(std::chrono::milliseconds duration) {
  // Example: 300000 gives "300 s", 1500 gives "1500 ms".
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

std::string HttpReply::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Names compare without regard to case and the first match wins; a missing header and an empty
    // one both give "".
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

bool HttpReply::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

struct HttpClient::State {
  std::unique_ptr<httplib::ClientImpl> client;  // null for a refused client
  std::string refusal;
  bool compress = false;
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {
  // A refused client has no library client to set time-outs on.
  if (!state_->client) return;
  const HttpTimeoutSettings timeouts = HttpTimeouts();
  state_->client->set_connection_timeout(timeouts.connect);
  state_->client->set_read_timeout(timeouts.read);
  state_->client->set_write_timeout(timeouts.write);
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpClient HttpClient::Plain(const std::string& host, int port) {
  auto state = std::make_unique<State>();
  const int mapped = TestSeams::MappedLoopbackPort(host);
  state->client = std::make_unique<httplib::ClientImpl>(host, mapped ? mapped : port);
  if (mapped) state->client->set_hostname_addr_map({{host, "127.0.0.1"}});
  return HttpClient(std::move(state));
}

HttpClient HttpClient::Secure(const std::string& host, int port) {
  auto state = std::make_unique<State>();
  const int mapped = TestSeams::MappedLoopbackPort(host);
  auto client = std::make_unique<httplib::SSLClient>(host, mapped ? mapped : port);
  if (mapped) client->set_hostname_addr_map({{host, "127.0.0.1"}});
  // Verification is switched on and protocols older than TLS 1.2 are refused before the client is
  // wrapped.
  client->enable_server_certificate_verification(true);
  SSL_CTX_set_min_proto_version(client->ssl_context(), TLS1_2_VERSION);
  state->client = std::move(client);
  HttpClient secure(std::move(state));
  // ConfigureCaBundle works on the wrapped HttpClient, so the State is wrapped first and the
  // bundle applied afterwards.
  ConfigureCaBundle(secure);
  return secure;
}

HttpClient HttpClient::ForUrl(const std::string& url) {
  const bool https = url.rfind("https://", 0) == 0;
  // Keeps what follows "://" (or the whole text when there is none) up to the first slash, e.g.
  // "h:8443" from an https address with that host and port and a path after it.
  std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  int port = https ? 443 : 80;
  const auto colon = rest.rfind(':');
  // A port is split off only when there is no ']', so a bracketed IPv6 host keeps the default
  // port; atoi gives 0 for a port that is not a number.
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    port = std::atoi(rest.c_str() + colon + 1);
    rest.resize(colon);
  }
  return https ? Secure(rest, port) : Plain(rest, port);
}

HttpClient HttpClient::Refused(const std::string& reason) {
  auto state = std::make_unique<State>();
  state->refusal = reason;
  return HttpClient(std::move(state));
}

void HttpClient::SetCaFile(const std::string& file) {
  // With a refused client or an empty name nothing changes, so an earlier CA setting stays.
  if (state_->client && !file.empty()) state_->client->set_ca_cert_path(file.c_str(), "");
}

void HttpClient::SetBearerToken(const std::string& token) {
  // An empty token leaves any earlier bearer setting as it was rather than clearing it.
  if (state_->client && !token.empty()) state_->client->set_bearer_token_auth(token.c_str());
}

void HttpClient::SetDefaultHeaders(const HttpFields& headers) {
  if (!state_->client) return;
  httplib::Headers converted;
  for (const auto& [name, value] : headers) converted.emplace(name, value);
  state_->client->set_default_headers(std::move(converted));
}

// Only bodies of POST, PUT and PATCH are compressed; see Send.
void HttpClient::SetCompress(bool on) { state_->compress = on; }

// The library would keep a reply of any size in memory and wait for a
// trickling one forever; here the body goes through a receiver that stops at
// HttpLimits().max_bytes (after the library's decompression, so the cap holds
// for what is kept) and a watch cuts the connection at the deadline.
HttpReply HttpClient::Send(const std::string& method, const std::string& path,
                           const std::string& body, const std::string& content_type) {
  HttpReply reply;
  // A refused client never reaches the network; each request fails with the stored reason.
  if (!state_->client) {
    reply.error = state_->refusal;
    return reply;
  }
  const HttpReplyLimits limits = HttpLimits();
  httplib::Request request;
  request.method = method;
  request.path = path;
  if (!content_type.empty()) request.headers.emplace("Content-Type", content_type);
  // GET and DELETE bodies are never compressed, even with compression on.
  const bool carries_body = method == "POST" || method == "PUT" || method == "PATCH";
  const std::string* sent = &body;
  std::string compressed;
  if (carries_body && state_->compress) {
    sent = &compressed;
    if (!Gzip(body, compressed)) {
      reply.error = ErrorText(httplib::Error::Compression);
      return reply;
    }
    request.headers.emplace("Content-Encoding", "gzip");
  }

  httplib::ClientImpl& client = *state_->client;
  // On expiry the watch calls client.stop(), which makes the blocked send below return unanswered.
  RequestDeadline deadline(limits.deadline, HttpTimeouts().write, [&client] { client.stop(); });
  const std::string& payload = *sent;
  // The library reads a provider's "false" as a cancel, whatever made it.
  bool write_failed = false;
  // With no body there is no upload to wait for, so the deadline runs from now.
  if (payload.empty()) {
    deadline.Start();
  } else {
    // Sent through a provider (the library's own upload path) only to learn
    // when the last byte has been handed over: the upload itself is governed
    // by the write time-out, the deadline by what follows.
    request.content_length_ = payload.size();
    request.content_provider_ = [&payload, &deadline, &client, &write_failed](
                                    std::size_t offset, std::size_t, httplib::DataSink& sink) {
      // At most 64 KiB per call; the library calls again at the advanced offset until
      // content_length_ bytes are out. Example: 150000 bytes go as 65536, 65536 and 18928.
      const std::size_t piece = std::min<std::size_t>(payload.size() - offset, 1 << 16);
      if (!sink.write(payload.data() + offset, piece)) {
        write_failed = true;
        return false;
      }
      // Only the final piece starts the deadline, on the socket that piece went out on.
      if (offset + piece == payload.size()) deadline.StartWhenSent(client.socket());
      return true;
    };
  }

  bool too_large = false;
  std::string received;
  request.response_handler = [&](const httplib::Response& response) {
    // A declared length over the cap ends the exchange before any body byte is read.
    if (response.has_header("Content-Length") &&
        response.get_header_value<std::uint64_t>("Content-Length") > limits.max_bytes) {
      too_large = true;
      return false;
    }
    return true;
  };
  request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t,
                                 std::uint64_t) {
    // Written as a subtraction so it cannot overflow: received.size() never exceeds max_bytes, as
    // appends stop before it would.
    if (size > limits.max_bytes - received.size()) {
      too_large = true;
      return false;
    }
    received.append(data, size);
    return true;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const bool answered = client.send(request, response, error);
  // Finish runs before the outcome is judged, so the watch is over either way; its result tells
  // whether the deadline cut the connection.
  const bool late = deadline.Finish();
  if (!answered) {
    // A cut for size or time also makes send fail with a library error, so those causes are
    // checked first and the library's own error comes last.
    if (too_large) {
      reply.error = "Reply larger than the limit of " + SizeText(limits.max_bytes);
    } else if (late) {
      reply.error = "Reply not complete within the limit of " + DurationText(limits.deadline);
    } else if (write_failed) {
      reply.error = ErrorText(httplib::Error::Write);
    } else {
      reply.error = ErrorText(error);
    }
    return reply;
  }
  reply.status = response.status;
  // The body is what the receiver kept, within the cap, not the library's response body.
  reply.body = std::move(received);
  // Headers are copied in the library's order, repeated names kept.
  for (const auto& [name, value] : response.headers) reply.headers.emplace_back(name, value);
  return reply;
}

HttpReply HttpClient::Get(const std::string& path) { return Send("GET", path, "", ""); }

HttpReply HttpClient::Delete(const std::string& path) { return Send("DELETE", path, "", ""); }

HttpReply HttpClient::Post(const std::string& path, const std::string& body,
                           const std::string& content_type) {
  return Send("POST", path, body, content_type);
}

HttpReply HttpClient::Put(const std::string& path, const std::string& body,
                          const std::string& content_type) {
  return Send("PUT", path, body, content_type);
}

HttpReply HttpClient::Patch(const std::string& path, const std::string& body,
                            const std::string& content_type) {
  return Send("PATCH", path, body, content_type);
}

HttpReply HttpClient::PostForm(const std::string& path, const HttpFields& form) {
  httplib::Params params;
  for (const auto& [name, value] : form) params.emplace(name, value);
  // The library encodes the form as a query string and sends it as the body; httplib::Params keeps
  // repeated names.
  return Send("POST", path, httplib::detail::params_to_query_str(params),
              "application/x-www-form-urlencoded");
}

}  // namespace KestravaBase
