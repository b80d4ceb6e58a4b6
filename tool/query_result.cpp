#include "tool/query_result.h"

#include <set>

namespace KestravaBase {

QueryResult MakeQueryResult(int status, const std::string& body, const std::string& error,
                            const std::string& method, const std::string& path) {
  QueryResult result;
  result.status = status;
  if (!body.empty()) {
    result.value = ordered_json::parse(body, nullptr, false, false);
    if (result.value.is_discarded()) result.value = body;
  }
  if (status < 0) {
    result.error = error;
  } else if (status < 200 || status > 299) {
    result.error = "HTTP " + std::to_string(status) + " from " + method + " " + path;
  }
  return result;
}

QueryResult GatherPages(const std::string& path, int page_size,
                        const std::function<QueryResult(const std::string& page_path)>& get) {
  const std::string separator = path.find('?') == std::string::npos ? "?" : "&";
  ordered_json all = ordered_json::array();
  std::set<std::string> seen_ids;
  // Every item a page brought, id or not, to notice a page that brings
  // nothing new.
  std::set<std::string> seen_items;
  std::uint64_t offset = 0;
  for (;;) {
    QueryResult page = get(path + separator + "limit=" + std::to_string(page_size) +
                           "&offset=" + std::to_string(offset));
    if (!page.error.empty() || !page.value.is_object()) return page;
    const auto items = page.value.find("items");
    if (items == page.value.end() || !items->is_array()) return page;

    bool brought_new = false;
    for (const ordered_json& item : *items) {
      const bool has_id = item.is_object() && item.contains("id");
      const std::string key =
          has_id ? "id " + item["id"].dump(-1, ' ', false, ordered_json::error_handler_t::replace)
                 : "item " + item.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
      if (seen_items.insert(key).second) brought_new = true;
      if (has_id && !seen_ids.insert(key).second) continue;
      all.push_back(item);
    }
    offset += items->size();

    bool reached_total = false;
    const auto total = page.value.find("total");
    if (total != page.value.end() && total->is_number_integer()) {
      reached_total = total->is_number_unsigned()
                          ? total->get<std::uint64_t>() <= offset
                          : total->get<std::int64_t>() >= 0 &&
                                static_cast<std::uint64_t>(total->get<std::int64_t>()) <= offset;
    }
    if (items->empty() || reached_total || !brought_new) {
      const auto count = static_cast<std::uint64_t>(all.size());
      page.value["items"] = std::move(all);
      page.value["limit"] = count;
      page.value["offset"] = 0;
      return page;
    }
  }
}

}  // namespace KestravaBase
