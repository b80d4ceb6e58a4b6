#pragma once
// The outcome of one query of the Workspace, and the gathering of a list
// query's pages into one result. Nothing here sends anything: the requests
// are CliConnection's.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase {

struct QueryResult {
  int status = -1;     // HTTP status; -1 without a reply
  ordered_json value;  // the body as JSON, a JSON string when it is not
                       // JSON, null when empty
  std::string error;   // "" on success
};

// The result of a reply (or of a failed request: status < 0 with the
// client's error text). A status outside 200-299 gives the error
// "HTTP <status> from <method> <path>", the reply's body kept in `value`. A
// body nested deeper than kMaxJsonNesting is kept as text, like one that is
// not JSON, and fails the query with "JSON nested deeper than 512 levels
// from <method> <path>" (when its status has not failed it already).
QueryResult MakeQueryResult(int status, const std::string& body, const std::string& error,
                            const std::string& method, const std::string& path);

// The most pages one list query asks for: at 100 items a page, ten times more
// simulations than anyone keeps, and only seconds of requests.
constexpr std::uint64_t kMaxListPages = 10000;

// Gets `path` page by page ("limit=<page_size>&offset=<n>" appended with "?"
// or "&") through `get` until a page is empty, "total" (an integer) is
// reached, or a page brings no item that the earlier ones had not: a server
// that ignores "offset" cannot hold the tool in a loop. Items with an "id"
// already taken are dropped (ids compare as compact JSON, so 7 and "7"
// differ), and so are items without one that an earlier page brought. A list
// that goes on past the "total" of its first page, or past `max_pages` pages,
// is cut there with a warning on standard error. Returns the last page with
// "items" holding everything gathered, "limit" its count and "offset" 0 - or,
// unchanged, the first page that failed or holds no "items" list.
QueryResult GatherPages(const std::string& path, int page_size,
                        const std::function<QueryResult(const std::string& page_path)>& get,
                        std::uint64_t max_pages = kMaxListPages);

}  // namespace KestravaBase
