/*
 * Gives every operation one way to answer and to read input. Reply writes a JSON status, and Error
 * and MethodNotAllowed build {"code","message"} on top of it. Body, JsonBody and JsonObjectBody
 * each add one check on the previous one; on failure they send the error themselves and return
 * nullopt, so the caller only has to return. Page and Query read query parameters the same way.
 */
#include "local-workspace/rest_call.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// Checked on the raw text before parsing, so a deeply nested body is refused without the parser
// recursing into it.
constexpr int kMaxNesting = 256;

}  // namespace

RestCall::RestCall(const httplib::Request& request, httplib::Response& response, BodyReader& body,
                   std::vector<std::string> segments, Principal principal, WorkspaceData& workspace,
                   const TestSwitches& switches)
    : request_(request),
      response_(response),
      body_(body),
      segments_(std::move(segments)),
      principal_(std::move(principal)),
      workspace_(workspace),
      switches_(switches) {}

void RestCall::Reply(int status, const ordered_json& body) {
  response_.status = status;
  // Replacing invalid UTF-8 (say, from a path) keeps a reply from failing.
  response_.set_content(body.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
                        "application/json");
}

void RestCall::ReplyAttachment(const std::string& filename, const std::string& content,
                               const char* content_type) {
  // The status is always 200 whatever the content.
  response_.status = 200;
  response_.set_header("Content-Disposition", "attachment; filename=\"" + filename + "\"");
  response_.set_content(content, content_type);
}

void RestCall::Error(int status, const std::string& code, const std::string& message) {
  Reply(status, ordered_json{{"code", code}, {"message", message}});
}

void RestCall::MethodNotAllowed(const std::string& allowed) {
  response_.set_header("Allow", allowed);
  Error(405, "METHOD_NOT_ALLOWED", Method() + " is not allowed here; use " + allowed);
}

std::optional<std::string> RestCall::Body() {
  // An empty or "identity" encoding means uncompressed, and only gzip, deflate and br are accepted
  // besides. For anything else the body is left unread, and the connection is closed rather than
  // reused.
  const std::string encoding = request_.get_header_value("Content-Encoding");
  const bool compressed = !encoding.empty() && encoding != "identity";
  if (compressed && encoding != "gzip" && encoding != "deflate" && encoding != "br") {
    response_.set_header("Connection", "close");
    Error(415, "UNSUPPORTED_MEDIA_TYPE", "unsupported Content-Encoding " + encoding);
    return std::nullopt;
  }
  if (compressed) {
    // The test switch refuses compressed uploads with a non-zero status. 415 is coded
    // UNSUPPORTED_MEDIA_TYPE, and any other status VALIDATION_ERROR.
    const int refusal = switches_.CompressedUploadRefusal();
    if (refusal != 0) {
      response_.set_header("Connection", "close");
      Error(refusal, refusal == 415 ? "UNSUPPORTED_MEDIA_TYPE" : "VALIDATION_ERROR",
            "compressed uploads are refused; send the body uncompressed");
      return std::nullopt;
    }
  }
  std::string body;
  // The cap in the 413 message comes from the reader, so it matches the limit that was actually
  // applied.
  const BodyReader::Outcome outcome = body_.Read(&body);
  if (outcome == BodyReader::Outcome::kTooLarge) {
    Error(413, "PAYLOAD_TOO_LARGE",
          "the body is larger than " + std::to_string(body_.Cap()) + " bytes");
    return std::nullopt;
  }
  if (outcome == BodyReader::Outcome::kUnreadable) {
    Error(400, "INVALID_BODY", "the body could not be read (is its Content-Encoding right?)");
    return std::nullopt;
  }
  return body;
}

std::optional<ordered_json> RestCall::JsonBody() {
  const auto body = Body();
  if (!body) return std::nullopt;
  if (!NestingWithin(*body, kMaxNesting)) {
    Error(400, "INVALID_JSON",
          "the body nests deeper than " + std::to_string(kMaxNesting) + " levels");
    return std::nullopt;
  }
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  ordered_json value = ordered_json::parse(*body, nullptr, false);
  if (value.is_discarded()) {
    Error(400, "INVALID_JSON", "the body is not valid JSON");
    return std::nullopt;
  }
  return value;
}

std::optional<ordered_json> RestCall::JsonObjectBody(const std::string& what) {
  auto value = JsonBody();
  // A nullopt from JsonBody passes through untouched, since its error has already been sent.
  if (value && !value->is_object()) {
    Invalid(what + " must be a JSON object");
    return std::nullopt;
  }
  return value;
}

const std::string* RestCall::Query(const char* name) const {
  const auto it = request_.params.find(name);
  return it == request_.params.end() ? nullptr : &it->second;
}

std::optional<PageRequest> RestCall::Page() {
  std::string error;
  // An absent limit or offset reaches ParsePageRequest as nullptr. On failure, its error text
  // becomes the 400 message.
  auto page = ParsePageRequest(Query("limit"), Query("offset"), &error);
  if (!page) Invalid(error);
  return page;
}

}  // namespace KestravaBase::LocalWorkspace
