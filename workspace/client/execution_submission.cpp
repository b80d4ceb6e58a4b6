// The submission of a run's results document as an execution, and the lines
// that name the simulation and its program's fingerprint (read back by the
// tool from the program's output).
#include <iostream>

#include "workspace/client/workspace_client.h"
#include "workspace/utils/url_encode.h"

namespace KestravaBase {
namespace {

// "HTTP <status>[ <code>][: <message>]" from a refusal's body.
std::string RefusalText(const ApiResponse& response) {
  // Example: status 409 with the body {"code":"conflict","message":"taken"} gives "HTTP 409
  // conflict: taken"; a code or message that is missing or not a string is left out.
  std::string text = "HTTP " + std::to_string(response.status);
  // Parsing without exceptions turns a body that is not JSON into a discarded value, which is not
  // an object, so the text stays "HTTP <status>".
  const json body = json::parse(response.body, nullptr, false);
  if (body.is_object() && body.contains("code") && body["code"].is_string()) {
    text += " " + body["code"].get<std::string>();
  }
  if (body.is_object() && body.contains("message") && body["message"].is_string()) {
    text += ": " + body["message"].get<std::string>();
  }
  return text;
}

}  // namespace

json WorkspaceClient::SubmitExecution(const std::string& simulation, const json& results,
                                      std::string* error) {
  // The fingerprint is a pointer into `results`, which lives through this whole call, so the lines
  // printed after the post can still read it.
  return SubmitExecutionText(simulation, results.dump(), DocumentFingerprint(results), error);
}

json WorkspaceClient::SubmitExecutionText(const std::string& simulation, const std::string& body,
                                          const json* fingerprint, std::string* error) {
  const ApiResponse response =
      PostJson("/simulations/" + UrlEncode(simulation) + "/executions", body);
  json reply;
  bool submitted = false;
  // Only 201 counts as submitted; every other status, including other 2xx ones, goes to the error
  // path.
  if (response.status == 201) {
    reply = json::parse(response.body, nullptr, false);
    // A 201 whose body is not JSON yields null, not the discarded value, so callers see an
    // ordinary null.
    if (reply.is_discarded()) reply = nullptr;
    std::cout << "UI: https://" << Host() << "/simulations/" << UrlEncode(simulation) << std::endl;
    submitted = true;
  } else if (error != nullptr) {
    *error = response.status < 0 ? response.error : RefusalText(response);
  }
  // Printed whether or not the post went through, so the output names the simulation and
  // fingerprint whenever the document has one, marked "(not submitted)" on failure.
  PrintFingerprintLines(simulation, fingerprint, submitted, std::cout);
  if (submitted && reply.is_object() && reply.contains("id")) {
    const json& id = reply["id"];
    // A string id prints bare; an id of any other type prints as JSON.
    std::cout << "Execution: " << (id.is_string() ? id.get<std::string>() : id.dump()) << std::endl;
  }
  return reply;
}

void WorkspaceClient::SubmitExecution(const std::string& simulation, const json& results) {
  SubmitExecution(simulation, results, nullptr);
}

const json* DocumentFingerprint(const json& results) {
  if (!results.is_object()) return nullptr;
  const auto parameters = results.find("parameters");
  if (parameters == results.end() || !parameters->is_object()) return nullptr;
  const auto fingerprint = parameters->find("Kestrava.BinaryFingerprint");
  // The pointer is into `results` and holds only while that document lives and is unchanged.
  return fingerprint == parameters->end() ? nullptr : &*fingerprint;
}

void PrintFingerprintReport(const std::string& simulation, const json& results, bool submitted,
                            std::ostream& out) {
  PrintFingerprintLines(simulation, DocumentFingerprint(results), submitted, out);
}

void PrintFingerprintLines(const std::string& simulation, const json* fingerprint, bool submitted,
                           std::ostream& out) {
  if (fingerprint == nullptr) return;
  out << "Kestrava.Simulation: " << simulation << std::endl;
  out << "Kestrava.BinaryFingerprint: " << fingerprint->dump()
      << (submitted ? "" : " (not submitted)") << std::endl;
}

}  // namespace KestravaBase
