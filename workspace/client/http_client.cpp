#include "workspace/client/http_client.h"

#include <strings.h>

#include <openssl/ssl.h>

#include <httplib.h>

#include "workspace/client/test_seams.h"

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
    default:
      return "Unknown";
  }
}

HttpReply ToReply(const httplib::Result& result) {
  HttpReply reply;
  if (!result) {
    reply.error = ErrorText(result.error());
    return reply;
  }
  reply.status = result->status;
  reply.body = result->body;
  for (const auto& [name, value] : result->headers) reply.headers.emplace_back(name, value);
  return reply;
}

}  // namespace

std::string HttpReply::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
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
  std::unique_ptr<httplib::ClientImpl> client;
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {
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
  client->enable_server_certificate_verification(true);
  SSL_CTX_set_min_proto_version(client->ssl_context(), TLS1_2_VERSION);
  state->client = std::move(client);
  return HttpClient(std::move(state));
}

HttpClient HttpClient::ForUrl(const std::string& url) {
  const bool https = url.rfind("https://", 0) == 0;
  std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  int port = https ? 443 : 80;
  const auto colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    port = std::atoi(rest.c_str() + colon + 1);
    rest.resize(colon);
  }
  return https ? Secure(rest, port) : Plain(rest, port);
}

void HttpClient::SetCaFile(const std::string& file) {
  if (!file.empty()) state_->client->set_ca_cert_path(file.c_str(), "");
}

void HttpClient::SetBearerToken(const std::string& token) {
  if (!token.empty()) state_->client->set_bearer_token_auth(token.c_str());
}

void HttpClient::SetDefaultHeaders(const HttpFields& headers) {
  httplib::Headers converted;
  for (const auto& [name, value] : headers) converted.emplace(name, value);
  state_->client->set_default_headers(std::move(converted));
}

void HttpClient::SetCompress(bool on) { state_->client->set_compress(on); }

HttpReply HttpClient::Get(const std::string& path) {
  return ToReply(state_->client->Get(path.c_str()));
}

HttpReply HttpClient::Delete(const std::string& path) {
  return ToReply(state_->client->Delete(path.c_str()));
}

HttpReply HttpClient::Post(const std::string& path, const std::string& body,
                           const std::string& content_type) {
  return ToReply(state_->client->Post(path.c_str(), body, content_type.c_str()));
}

HttpReply HttpClient::Put(const std::string& path, const std::string& body,
                          const std::string& content_type) {
  return ToReply(state_->client->Put(path.c_str(), body, content_type.c_str()));
}

HttpReply HttpClient::Patch(const std::string& path, const std::string& body,
                            const std::string& content_type) {
  return ToReply(state_->client->Patch(path.c_str(), body, content_type.c_str()));
}

HttpReply HttpClient::PostForm(const std::string& path, const HttpFields& form) {
  httplib::Params params;
  for (const auto& [name, value] : form) params.emplace(name, value);
  return ToReply(state_->client->Post(path.c_str(), params));
}

}  // namespace KestravaBase
