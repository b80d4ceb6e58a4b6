#pragma once
// Pages of the API's lists: {"items", "total", "limit", "offset"}.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_types.h"

namespace KestravaBase::LocalWorkspace {

struct PageRequest {
  std::size_t limit = 50;
  std::size_t offset = 0;
};

// One page of a list and the length of the whole list.
struct Listing {
  std::vector<ordered_json> items;
  std::size_t total = 0;
};

inline constexpr std::size_t kMaxPageSize = 1000;

// The "limit" and "offset" query values (absent: 50 and 0). A limit above
// 1000 is served as 1000 and reported so. nullopt with *error set for a value
// that is not a whole number, or a limit of 0.
std::optional<PageRequest> ParsePageRequest(const std::string* limit, const std::string* offset,
                                            std::string* error);

// Items offset, offset + 1, ... of a list of total items, at most limit of
// them; item_at(i) gives the i-th.
template <typename ItemAt>
Listing Slice(std::size_t total, const PageRequest& page, ItemAt item_at) {
  Listing listing;
  listing.total = total;
  for (std::size_t i = page.offset; i < total && i - page.offset < page.limit; ++i) {
    listing.items.push_back(item_at(i));
  }
  return listing;
}

ordered_json PageJson(Listing listing, const PageRequest& page);

}  // namespace KestravaBase::LocalWorkspace
