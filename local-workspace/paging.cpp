/*
 * Turns the "limit" and "offset" query strings into a PageRequest and wraps a Listing as the page
 * JSON. ParsePageRequest is called first, Slice in the header cuts the list with its result, and
 * PageJson echoes the same limit and offset back with the items and the total.
 */
#include "local-workspace/paging.h"

namespace KestravaBase::LocalWorkspace {
namespace {

bool ParseCount(const std::string& text, std::size_t* value) {
  // Only 1 to 15 ASCII digits are accepted: "+5", " 5", "-1" and "" fail, and "007" gives 7.
  if (text.empty() || text.size() > 15) return false;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  *value = n;
  return true;
}

}  // namespace

std::optional<PageRequest> ParsePageRequest(const std::string* limit, const std::string* offset,
                                            std::string* error) {
  PageRequest page;
  // An explicit "0" is refused, while an absent limit keeps the default of 50.
  if (limit && (!ParseCount(*limit, &page.limit) || page.limit == 0)) {
    *error = "limit must be a whole number from 1 to 1000";
    return std::nullopt;
  }
  if (offset && !ParseCount(*offset, &page.offset)) {
    *error = "offset must be a whole number";
    return std::nullopt;
  }
  // Clamped after validation, so "5000" is served as 1000 and PageJson reports a limit of 1000.
  if (page.limit > kMaxPageSize) page.limit = kMaxPageSize;
  return page;
}

ordered_json PageJson(Listing listing, const PageRequest& page) {
  ordered_json items = ordered_json::array();
  for (auto& item : listing.items) items.push_back(std::move(item));
  return ordered_json{{"items", std::move(items)},
                      {"total", listing.total},
                      {"limit", page.limit},
                      {"offset", page.offset}};
}

}  // namespace KestravaBase::LocalWorkspace
