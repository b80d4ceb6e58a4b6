// What the local Workspace reads before it knows who is asking: bearer tokens
// (raw, and signed with its own key around any payload), form bodies, request
// paths, Host headers, PKCE verifiers and challenges, and paging values. The
// first byte picks the parser; the rest is its input.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>

#include <httplib.h>

#include "local-workspace/access_check.h"
#include "local-workspace/jwt.h"
#include "local-workspace/paging.h"
#include "local-workspace/pkce.h"
#include "local-workspace/rest_api.h"
#include "local-workspace/signing_key.h"
#include "local-workspace/url_codec.h"
#include "workspace/utils/base64url.h"

namespace lw = KestravaBase::LocalWorkspace;

namespace {

const char kIssuer[] = "https://localhost:8443/realms/Kestrava";
constexpr std::int64_t kNow = 1700000000;

void Require(bool condition) {
  if (!condition) std::abort();
}

const lw::SigningKey& Key() {
  static const auto key = lw::SigningKey::Generate();
  return *key;
}

// Nothing but the server's own key makes a token valid.
void RawToken(const std::string& text) {
  Require(!lw::VerifyJwt(Key(), text, kIssuer, kNow).ok());
  httplib::Request request;
  request.set_header("Authorization", "Bearer " + text);
  const lw::BearerVerifier verifier(Key(), kIssuer);
  Require(std::holds_alternative<lw::Refusal>(verifier.Check(request)));
}

// A correctly signed token around any payload text: only an object for this
// issuer that has not expired passes.
void SignedPayload(const std::string& text) {
  const std::string header = R"({"alg":"RS256","typ":"JWT","kid":")" + Key().KeyId() + "\"}";
  const std::string input =
      KestravaBase::Base64UrlEncode(header) + "." + KestravaBase::Base64UrlEncode(text);
  const auto check = lw::VerifyJwt(
      Key(), input + "." + KestravaBase::Base64UrlEncode(Key().SignRs256(input)), kIssuer, kNow);
  if (!check.ok()) return;
  Require(check.claims.is_object() && check.claims.value("iss", "") == kIssuer);
  Require(check.claims["exp"].is_number() &&
          check.claims["exp"].get<double>() > static_cast<double>(kNow));
}

// A form that parses comes back the same through the redirect query.
void Form(const std::string& text) {
  const auto form = lw::ParseForm(text);
  if (!form) return;
  const std::string uri = lw::AppendQuery("http://localhost/cb", *form);
  const auto query = uri.find('?');
  Require(form->empty() ? query == std::string::npos
                        : lw::ParseForm(uri.substr(query + 1)) == form);
}

void Path(const std::string& text) {
  for (const char* base : {"", "/api"}) {
    const auto segments = lw::PathSegments(text, base);
    if (segments && !std::string(base).empty()) Require(text.compare(0, 4, base) == 0);
  }
}

void Host(const std::string& text) {
  const auto workspace = lw::WorkspaceInHost(text, "localhost");
  if (!workspace) return;
  Require(!workspace->empty() && workspace->find_first_of(".:/@") == std::string::npos);
}

// "<verifier>\n<challenge>"
void Pkce(const std::string& text) {
  const auto newline = text.find('\n');
  const std::string verifier = text.substr(0, newline);
  const std::string challenge = newline == std::string::npos ? "" : text.substr(newline + 1);
  if (lw::VerifierMatches(verifier, challenge)) Require(lw::IsS256Challenge(challenge));
  const std::string own = lw::S256Challenge(verifier);
  Require(lw::IsS256Challenge(own));
  const bool well_formed = verifier.size() >= 43 && verifier.size() <= 128;
  if (!well_formed) Require(!lw::VerifierMatches(verifier, own));
}

// "<limit>\n<offset>"; a side without text is absent.
void Paging(const std::string& text) {
  const auto newline = text.find('\n');
  const std::string limit = text.substr(0, newline);
  const std::string offset = newline == std::string::npos ? "" : text.substr(newline + 1);
  std::string error;
  const auto page = lw::ParsePageRequest(limit.empty() ? nullptr : &limit,
                                         offset.empty() ? nullptr : &offset, &error);
  if (!page) {
    Require(!error.empty());
    return;
  }
  Require(page->limit >= 1 && page->limit <= lw::kMaxPageSize);
  const auto listing =
      lw::Slice(2000, *page, [](std::size_t i) { return KestravaBase::ordered_json(i); });
  Require(listing.items.size() <= page->limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      RawToken(text);
      break;
    case 1:
      SignedPayload(text);
      break;
    case 2:
      Form(text);
      break;
    case 3:
      Path(text);
      break;
    case 4:
      Host(text);
      break;
    case 5:
      Pkce(text);
      break;
    default:
      Paging(text);
      break;
  }
  return 0;
}
