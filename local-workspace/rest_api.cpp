/*
 * Routes Workspace API requests. Register sends every method to Handle, which applies the test
 * hold and wraps the body in a BodyReader capped at max_body_bytes. Route checks the bearer token,
 * takes the workspace from the Host when the shape asks for it, splits the raw target with
 * PathSegments and builds a RestCall. Dispatch then picks an operation by segment count and names.
 * Each refusal answers JSON {"code","message"} and goes no further.
 */
#include "local-workspace/rest_api.h"

#include <thread>

#include "local-workspace/url_codec.h"

namespace KestravaBase::LocalWorkspace {
namespace {

// Used before any RestCall exists. Invalid UTF-8 in the message is replaced instead of making dump
// throw.
void JsonError(httplib::Response& response, int status, const std::string& code,
               const std::string& message) {
  response.status = status;
  response.set_content(ordered_json{{"code", code}, {"message", message}}.dump(
                           -1, ' ', false, ordered_json::error_handler_t::replace),
                       "application/json");
}

// True only for non-empty, all-ASCII-digit text, so "", "-1" and "12a" are false. The value's size
// is not checked here.
bool IsDecimal(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<std::vector<std::string>> PathSegments(const std::string& target,
                                                     const std::string& base_path) {
  // The query is cut off first. With base "/api" and target "/api/simulations/a%2Fb?x=1", the path
  // is "/api/simulations/a%2Fb". The byte after the base must be '/', so "/apix" and a bare "/api"
  // give nullopt.
  const std::string path = target.substr(0, target.find('?'));
  if (path.compare(0, base_path.size(), base_path) != 0 || path.size() <= base_path.size() ||
      path[base_path.size()] != '/') {
    return std::nullopt;
  }
  std::vector<std::string> segments;
  // Each piece between slashes is decoded on its own: "/api/simulations/a%2Fb" gives
  // {"simulations", "a/b"}. A trailing slash yields an empty last segment, which Dispatch turns
  // into a 404.
  std::size_t start = base_path.size() + 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const auto segment = PercentDecode(
        path.substr(start, end == std::string::npos ? std::string::npos : end - start), false);
    // A segment that fails to decode rejects the whole path, not just that segment.
    if (!segment) return std::nullopt;
    segments.push_back(*segment);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return segments;
}

RestApi::RestApi(RestShape shape, const BearerVerifier& verifier, Workspaces& workspaces,
                 const TestSwitches& switches)
    : shape_(std::move(shape)), verifier_(verifier), workspaces_(workspaces), switches_(switches) {}

void RestApi::Register(httplib::Server& server) {
  // One catch-all route per method: the library routes on the decoded path,
  // where an encoded "/" inside a simulation name would look like a
  // separator, so the target is split here instead.
  const std::string any = ".*";
  // GET gets no content reader, so its BodyReader has nothing to read.
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res, nullptr);
  };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { Handle(req, res, &reader); };
  server.Get(any, plain);
  server.Delete(any, with_body);
  server.Post(any, with_body);
  server.Put(any, with_body);
  server.Patch(any, with_body);
}

void RestApi::Handle(const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader* reader) {
  // A non-zero hold from the test switches delays every request before its body or token is
  // touched.
  const auto hold = switches_.Hold();
  if (hold.count() > 0) std::this_thread::sleep_for(hold);
  // The BodyReader lives in this frame, and RestCall keeps a reference to it, so the whole call
  // must finish inside Route.
  BodyReader body(request, response, reader, shape_.max_body_bytes);
  Route(request, response, body);
}

void RestApi::Route(const httplib::Request& request, httplib::Response& response,
                    BodyReader& body) {
  const auto checked = verifier_.Check(request);
  if (const auto* refusal = std::get_if<Refusal>(&checked)) {
    // "Connection: close" ends keep-alive after a failed token check.
    response.set_header("WWW-Authenticate", "Bearer realm=\"kestrava\", error=\"invalid_token\"");
    response.set_header("Connection", "close");
    JsonError(response, refusal->status, refusal->code, refusal->message);
    return;
  }
  const Principal& principal = std::get<Principal>(checked);

  std::string workspace;
  // With the host shape, the Host must be <workspace>.<api_host>. Otherwise workspace stays empty
  // and that empty name is what workspaces_.Get receives.
  if (shape_.workspace_in_host) {
    const auto named = WorkspaceInHost(request.get_header_value("Host"), shape_.api_host);
    if (!named) {
      JsonError(response, 404, "NOT_FOUND",
                "no workspace here; address the API as https://<workspace>." + shape_.api_host +
                    shape_.base_path);
      return;
    }
    // Membership is checked before the path is parsed, so a non-member gets 403 even for a path
    // that does not exist.
    if (!MayUseWorkspace(principal, *named)) {
      response.set_header("Connection", "close");
      JsonError(response, 403, "FORBIDDEN",
                principal.username + " is not a member of workspace " + *named);
      return;
    }
    workspace = *named;
  }

  // The raw target is split rather than the library's decoded path, so an encoded "/" stays inside
  // a simulation name.
  auto segments = PathSegments(request.target, shape_.base_path);
  if (!segments) {
    JsonError(response, 404, "NOT_FOUND", "no such resource");
    return;
  }
  RestCall call(request, response, body, std::move(*segments), principal,
                workspaces_.Get(workspace), switches_);
  Dispatch(call);
}

void RestApi::Dispatch(RestCall& call) {
  const auto& s = call.Segments();
  const std::size_t n = s.size();
  // Any empty segment, as from "//" or a trailing "/", answers 404 before any name is matched.
  for (const auto& segment : s) {
    if (segment.empty()) return call.NotFound("no such resource");
  }
  if (n == 1 && s[0] == "version") return Version(call);
  if (n == 1 && s[0] == "simulations") return ListSimulations(call);
  if (n == 1 && s[0] == "users") return Members(call);
  if (n == 2 && s[0] == "users") return Member(call, s[1]);
  if (n == 1 && s[0] == "agent") return Agent(call);
  if (n == 1 && s[0] == "generateProject") return GenerateProject(call);
  if (n >= 2 && n <= 4 && s[0] == "simulations") {
    // The name is checked before the rest of the path, so an invalid name gives 400 even when no
    // route would match.
    if (!IsValidName(s[1])) {
      return call.Invalid(
          "a simulation name is 1 to 256 bytes of UTF-8 text without control characters");
    }
    if (n == 2) return OneSimulation(call, s[1]);
    if (n == 3 && s[2] == "inputs") return Inputs(call, s[1]);
    if (n == 3 && s[2] == "executions") return Executions(call, s[1]);
    if (n == 4 && s[2] == "executions") return ExecutionById(call, s[1], s[3]);
    // "/simulations/sim/42" reaches BuildCount(sim, "42"), and "/simulations/sim/42/3" reaches
    // BuildExecution. "inputs" and "executions" are matched first and are not decimal anyway.
    if (n == 3 && IsDecimal(s[2])) return BuildCount(call, s[1], s[2]);
    if (n == 4 && IsDecimal(s[2]) && IsDecimal(s[3])) return BuildExecution(call, s[1], s[2], s[3]);
  }
  // Also catches five or more segments and unknown first names.
  call.NotFound("no such resource");
}

}  // namespace KestravaBase::LocalWorkspace
