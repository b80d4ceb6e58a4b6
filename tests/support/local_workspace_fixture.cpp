/*
 * These members start a login and API server in this process, on loopback ports, with a scratch
 * directory for its certificate. One signing key serves every fixture in the process, and it can
 * be shared across processes through a PEM file. The accessors forward to the server.
 * ClientEnvironment turns the ports, realm and certificate path into environment variables for a
 * client.
 */
#include "tests/support/local_workspace_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/pem.h>

#include "local-workspace/jwt.h"
#include "local-workspace/oauth_clients.h"
#include "local-workspace/token_issuer.h"

namespace KestravaTest {
namespace {

namespace lw = KestravaBase::LocalWorkspace;

// Generating an RSA key costs a noticeable part of a second, and every test
// runs in a process of its own: when KESTRAVA_TEST_SIGNING_KEY_FILE names a
// file, the first process writes its key there (mode 0600) and later ones
// load it.
std::shared_ptr<const lw::SigningKey> MakeKey() {
  const char* file = std::getenv("KESTRAVA_TEST_SIGNING_KEY_FILE");
  if (!file || !*file) return lw::SigningKey::Generate();
  // Any runtime_error while loading the file falls through to generating and saving a new key.
  try {
    return lw::SigningKey::FromPemFile(file);
  } catch (const std::runtime_error&) {
  }
  lw::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
  if (!key) throw std::runtime_error("cannot generate a test signing key");
  lw::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  const std::string pem = lw::BioText(bio.get());
  // The process id makes each process's temporary file distinct; rename then replaces the shared
  // file in a single step.
  const std::string temporary = std::string(file) + "." + std::to_string(getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // When the file cannot be opened, the key is still used but is not saved.
  if (fd >= 0) {
    const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    ::close(fd);
    // Another process may have won the race; either key serves.
    if (!written || std::rename(temporary.c_str(), file) != 0) std::remove(temporary.c_str());
  }
  return lw::SigningKey::FromPem(pem);
}

std::shared_ptr<const lw::SigningKey> SharedKey() {
  // A function-local static, so MakeKey runs once per process and its initialisation is
  // thread-safe.
  static const std::shared_ptr<const lw::SigningKey> key = MakeKey();
  return key;
}

std::string MakeScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  // With TMPDIR unset or empty the base is /tmp; for example, TMPDIR=/var/tmp gives
  // /var/tmp/kestrava-lw-XXXXXX, whose Xs mkdtemp rewrites in place in the string's buffer.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrava-lw-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch directory");
  return pattern;
}

}  // namespace

LocalWorkspaceFixture::LocalWorkspaceFixture() : LocalWorkspaceFixture(Settings()) {}

LocalWorkspaceFixture::LocalWorkspaceFixture(const Settings& settings)
    : directory_(MakeScratchDirectory()) {
  lw::ServerOptions options;
  options.login_port = 0;
  options.api_port = 0;
  // The HTTPS API port is 0 like the other two only when settings.https_api is set, otherwise -1.
  options.https_api_port = settings.https_api ? 0 : -1;
  // This path must match CaCertFile(), which rebuilds it from directory_.
  options.cert_file = directory_ + "/certificate.pem";
  options.signing_key = SharedKey();
  options.lifetimes = {settings.access_token_lifetime, settings.refresh_token_lifetime,
                       settings.code_lifetime};
  options.ci_client_secret = settings.ci_client_secret;
  options.workspace_client_secret = settings.workspace_client_secret;
  for (const auto& uri : settings.extra_redirect_uris) options.redirect_uris.push_back(uri);
  // The demo user's name and password are both "demo", in group /w12345.
  if (settings.demo_user) options.users.push_back({"demo", "demo", {"/w12345"}});
  options.log_requests = false;
  try {
    server_ = std::make_unique<lw::Server>(options);
    server_->Start();
  } catch (...) {
    server_.reset();
    std::filesystem::remove_all(directory_);
    throw;
  }
}

LocalWorkspaceFixture::~LocalWorkspaceFixture() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

// server_ is non-null here because the constructor either sets it or throws.
void LocalWorkspaceFixture::Stop() { server_->Stop(); }

int LocalWorkspaceFixture::LoginPort() const { return server_->LoginPort(); }
int LocalWorkspaceFixture::ApiPort() const { return server_->ApiPort(); }
int LocalWorkspaceFixture::HttpsApiPort() const { return server_->HttpsApiPort(); }
std::string LocalWorkspaceFixture::LoginUrl() const { return server_->PublicUrl(); }
std::string LocalWorkspaceFixture::RealmUrl() const { return server_->Issuer(); }
std::string LocalWorkspaceFixture::Realm() const { return server_->Realm(); }
std::string LocalWorkspaceFixture::ApiBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(ApiPort());
}
std::string LocalWorkspaceFixture::HttpsApiHost(const std::string& workspace) const {
  return workspace + "." + server_->ApiHost();
}
std::string LocalWorkspaceFixture::CaCertFile() const { return directory_ + "/certificate.pem"; }

void LocalWorkspaceFixture::AddUser(const std::string& name, const std::string& password,
                                    const std::vector<std::string>& groups) {
  server_->Users().Add({name, password, groups});
}

std::string LocalWorkspaceFixture::TokenFor(const std::string& user) {
  const auto info = server_->Users().Find(user);
  // Throws std::invalid_argument for a user the server does not know.
  if (!info) throw std::invalid_argument("no user " + user);
  return server_->Tokens().AccessToken(*info, lw::kCiClientId, "openid");
}

std::string LocalWorkspaceFixture::SignToken(const json& claims) const {
  return lw::SignJwt(server_->Key(), claims);
}

json LocalWorkspaceFixture::ValidClaims(const std::string& user,
                                        const std::vector<std::string>& groups) const {
  const auto now = lw::NowSeconds();
  // For example, with now at 1000, iat and nbf are 1000 and exp is 1300, so the token is valid for
  // five minutes.
  return {{"iss", RealmUrl()}, {"sub", user}, {"preferred_username", user}, {"groups", groups},
          {"iat", now},        {"nbf", now},  {"exp", now + 300},           {"typ", "Bearer"}};
}

void LocalWorkspaceFixture::RefuseCompressedUploads(int status) {
  server_->Switches().RefuseCompressedUploads(status);
}

void LocalWorkspaceFixture::AnswerSubmissionsWith(int status, const std::string& code,
                                                  const std::string& message) {
  server_->Switches().AnswerSubmissionsWith(lw::SubmissionReply{status, code, message});
}

void LocalWorkspaceFixture::StoreSubmissions() {
  // Passing std::nullopt clears any reply set by AnswerSubmissionsWith.
  server_->Switches().AnswerSubmissionsWith(std::nullopt);
}

void LocalWorkspaceFixture::HoldRequests(std::chrono::milliseconds hold) {
  server_->Switches().HoldRequests(hold);
}

std::vector<std::pair<std::string, std::string>> LocalWorkspaceFixture::ClientEnvironment(
    const std::string& user, const std::string& password) const {
  // RunEnvironment::UseWorkspace applies each pair with setenv, overwriting earlier values.
  return {{"KESTRAVA_ENV", "local"},
          {"KESTRAVA_HOST", "127.0.0.1"},
          {"KESTRAVA_PORT", std::to_string(ApiPort())},
          {"KESTRAVA_REALM", Realm()},
          {"KESTRAVA_USERNAME", user},
          {"KESTRAVA_PASSWORD", password},
          {"SSL_CERT_FILE", CaCertFile()}};
}

}  // namespace KestravaTest
