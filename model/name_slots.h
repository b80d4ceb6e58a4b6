#pragma once
// NameSlots: a small cache from the text of a name a caller passes again and
// again (a C string literal, a string the program keeps) to what the name was
// found to be, so a per-step read or write by name costs no map search.
//
// The cache is keyed by the text's address. An entry is trusted only while
// its owner's stamp is unchanged (the owner changes the stamp whenever an
// entry could have gone stale: a value erased, the series cleared, ...) and
// while the text still spells the name found, so an address reused for
// another name is never mistaken for the old one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace KestravaBase {

template <class Slot>
class NameSlots {
 public:
  NameSlots() = default;
  // A copy starts empty: its slots point into the object copied from.
  NameSlots(const NameSlots& /*other*/) {}
  NameSlots& operator=(const NameSlots& /*other*/) {
    Reset();
    return *this;
  }

  // The slot remembered for `text` under `stamp`, or nullptr.
  const Slot* Find(const char* text, std::uint64_t stamp) const {
    const Entry& entry = entries_[Index(text)];
    if (entry.text != text || entry.stamp != stamp || std::strcmp(text, entry.name->c_str()) != 0) {
      return nullptr;
    }
    return &entry.slot;
  }

  // Remembers `slot` for `text`, which spells `name`; `name` must live as
  // long as the stamp stays (a key of the owner's map).
  void Remember(const char* text, std::uint64_t stamp, const std::string& name, const Slot& slot) {
    Entry& entry = entries_[Index(text)];
    entry.text = text;
    entry.stamp = stamp;
    entry.name = &name;
    entry.slot = slot;
  }

  void Reset() {
    for (Entry& entry : entries_) entry = Entry();
  }

 private:
  struct Entry {
    const char* text = nullptr;
    std::uint64_t stamp = 0;
    const std::string* name = nullptr;
    Slot slot{};
  };

  // Fibonacci hashing: names kept side by side (an array of strings) lie a
  // few bytes apart and still spread over the whole table.
  static std::size_t Index(const char* text) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 56);
  }

  static constexpr std::size_t kEntries = 256;  // the top 8 bits of the hash
  Entry entries_[kEntries];
};

}  // namespace KestravaBase
