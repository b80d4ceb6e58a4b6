#pragma once
// kestrava-tool fetch: the user's simulations, executions and pending inputs
// in the Workspace, and the fingerprint of a built simulation program.
#include <string>
#include <vector>

#include "tool/query_result.h"

namespace KestravaBase {

// `args` are the words after "fetch". Exit status: 0 success or help, 1 a
// failed query or connection, 2 a usage error or an unusable argument file.
int FetchCommand(const std::vector<std::string>& args);

// The reply body on standard output (a JSON string as its bare text, other
// values indented by 4, null as nothing), then the error, if any, on
// standard error. Returns 0 on success, 1 on failure.
int PrintQueryResult(const QueryResult& result);

}  // namespace KestravaBase
