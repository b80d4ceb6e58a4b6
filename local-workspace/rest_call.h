#pragma once
// One request to the Workspace API after it passed the bearer check: its
// decoded path segments, the caller, the workspace it addresses, and the
// helpers every operation uses to read the body and to answer.
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "local-workspace/access_check.h"
#include "local-workspace/body_reader.h"
#include "local-workspace/paging.h"
#include "local-workspace/test_switches.h"
#include "local-workspace/text_checks.h"
#include "local-workspace/workspaces.h"

namespace KestravaBase::LocalWorkspace {

class RestCall {
 public:
  RestCall(const httplib::Request& request, httplib::Response& response, BodyReader& body,
           std::vector<std::string> segments, Principal principal, WorkspaceData& workspace,
           const TestSwitches& switches);

  const httplib::Request& Request() const { return request_; }
  const std::string& Method() const { return request_.method; }
  const std::vector<std::string>& Segments() const { return segments_; }
  const Principal& Caller() const { return principal_; }
  WorkspaceData& Workspace() { return workspace_; }
  const TestSwitches& Switches() const { return switches_; }

  void Reply(int status, const ordered_json& body);
  // 200 with a file to save: the content and "Content-Disposition: attachment".
  void ReplyAttachment(const std::string& filename, const std::string& content,
                       const char* content_type);
  // {"code", "message"} with the status.
  void Error(int status, const std::string& code, const std::string& message);
  void NotFound(const std::string& message) { Error(404, "NOT_FOUND", message); }
  void Invalid(const std::string& message) { Error(400, "VALIDATION_ERROR", message); }
  // 405 naming the methods the resource has.
  void MethodNotAllowed(const std::string& allowed);

  // The body, decompressed; nullopt after answering 413, 415 (or the
  // compressed-upload refusal) or 400 for a body that cannot be read.
  std::optional<std::string> Body();
  // The body as JSON; nullopt after answering as Body() does, or 400
  // "INVALID_JSON" for a body that is not JSON.
  std::optional<ordered_json> JsonBody();
  // A JSON object body; otherwise 400 "VALIDATION_ERROR" naming what.
  std::optional<ordered_json> JsonObjectBody(const std::string& what);
  // "limit" and "offset" of the query; nullopt after answering 400.
  std::optional<PageRequest> Page();
  // A query value, nullptr when absent.
  const std::string* Query(const char* name) const;

 private:
  const httplib::Request& request_;
  httplib::Response& response_;
  BodyReader& body_;
  std::vector<std::string> segments_;
  Principal principal_;
  WorkspaceData& workspace_;
  const TestSwitches& switches_;
};

}  // namespace KestravaBase::LocalWorkspace
