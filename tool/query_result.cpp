#include "tool/query_result.h"

#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include "model/json_nesting.h"

namespace KestravaBase {

QueryResult MakeQueryResult(int status, const std::string& body, const std::string& error,
                            const std::string& method, const std::string& path) {
  QueryResult result;
  result.status = status;
  // A body nested deeper than any real reply is kept as text, like one that
  // is not JSON: printing or copying it parsed would overflow the stack.
  const bool too_deep = !JsonNestingWithin(body, kMaxJsonNesting);
  if (!body.empty()) {
    if (!too_deep) result.value = ordered_json::parse(body, nullptr, false, false);
    if (too_deep || result.value.is_discarded()) result.value = body;
  }
  if (status < 0) {
    result.error = error;
  } else if (status < 200 || status > 299) {
    result.error = "HTTP " + std::to_string(status) + " from " + method + " " + path;
  } else if (too_deep) {
    result.error = "JSON nested deeper than " + std::to_string(kMaxJsonNesting) + " levels from " +
                   method + " " + path;
  }
  return result;
}

namespace {

// The total a page states, when it is an integer of 0 or more.
std::optional<std::uint64_t> StatedTotal(const ordered_json& page) {
  const auto total = page.find("total");
  if (total == page.end() || !total->is_number_integer()) return std::nullopt;
  if (total->is_number_unsigned()) return total->get<std::uint64_t>();
  const auto value = total->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::string KeyOf(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

QueryResult GatherPages(const std::string& path, int page_size,
                        const std::function<QueryResult(const std::string& page_path)>& get,
                        std::uint64_t max_pages) {
  const std::string separator = path.find('?') == std::string::npos ? "?" : "&";
  ordered_json all = ordered_json::array();
  // The keys of the items taken: "id <id>" for an item with an "id", else
  // "item <the item>". An id is taken once wherever it comes again; an item
  // without one counts as one already taken only when it came on an earlier
  // page, as a server that ignores "offset" brings it again.
  std::set<std::string> taken;
  std::optional<std::uint64_t> first_total;
  std::uint64_t offset = 0;
  for (std::uint64_t pages = 1;; ++pages) {
    QueryResult page = get(path + separator + "limit=" + std::to_string(page_size) +
                           "&offset=" + std::to_string(offset));
    if (!page.error.empty() || !page.value.is_object()) return page;
    const auto items = page.value.find("items");
    if (items == page.value.end() || !items->is_array()) return page;

    const std::size_t taken_before = all.size();
    std::vector<std::string> new_item_keys;
    for (const ordered_json& item : *items) {
      const bool has_id = item.is_object() && item.contains("id");
      const std::string key = has_id ? "id " + KeyOf(item["id"]) : "item " + KeyOf(item);
      if (taken.count(key) != 0) continue;
      if (has_id) {
        taken.insert(key);
      } else {
        new_item_keys.push_back(key);
      }
      all.push_back(item);
    }
    taken.insert(new_item_keys.begin(), new_item_keys.end());
    offset += items->size();
    const bool brought_new = all.size() > taken_before;

    const std::optional<std::uint64_t> total = StatedTotal(page.value);
    if (pages == 1) first_total = total;
    bool done = items->empty() || (total && *total <= offset) || !brought_new;
    // A list that goes on past what its first page announced, or past any
    // real list's length, is cut: a server must not keep the tool paging.
    if (!done && first_total && offset > *first_total) {
      std::cerr << "WARNING: " << path << " listed more than the \"total\" of " << *first_total
                << " its first page gave; stopped at " << all.size() << " items.\n";
      done = true;
    } else if (!done && pages >= max_pages) {
      std::cerr << "WARNING: " << path << " had not ended after " << pages << " pages; stopped at "
                << all.size() << " items.\n";
      done = true;
    }
    if (done) {
      const auto count = static_cast<std::uint64_t>(all.size());
      page.value["items"] = std::move(all);
      page.value["limit"] = count;
      page.value["offset"] = 0;
      return page;
    }
  }
}

}  // namespace KestravaBase
