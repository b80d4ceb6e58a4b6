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
    const Entry* set = &entries_[SetOf(text)];
    for (std::size_t way = 0; way < kWays; ++way) {
      const Entry& entry = set[way];
      if (entry.text != text) continue;
      if (entry.stamp != stamp || !Spells(text, entry.name, entry.length)) return nullptr;
      return &entry.slot;
    }
    return nullptr;
  }

  // Remembers `slot` for `text`, which spells `name`; `name` must live as
  // long as the stamp stays (a key of the owner's map). Within its set the
  // entry takes the place of the same text, else of a stale entry, else of
  // the entries in turn.
  void Remember(const char* text, std::uint64_t stamp, const std::string& name, const Slot& slot) {
    const std::size_t set = SetOf(text);
    std::size_t way = 0;
    while (way < kWays && entries_[set + way].text != text) ++way;
    if (way == kWays) {
      way = 0;
      while (way < kWays && entries_[set + way].text != nullptr &&
             entries_[set + way].stamp == stamp)
        ++way;
    }
    if (way == kWays) way = next_way_++ % kWays;
    Entry& entry = entries_[set + way];
    entry.text = text;
    entry.stamp = stamp;
    entry.name = name.c_str();
    entry.length = name.size();
    entry.slot = slot;
  }

  void Reset() {
    for (Entry& entry : entries_) entry = Entry();
    next_way_ = 0;
  }

 private:
  struct Entry {
    const char* text = nullptr;
    std::uint64_t stamp = 0;
    const char* name = nullptr;  // the text of the owner's key
    std::size_t length = 0;      // and its length
    Slot slot{};
  };

  // Whether `text` reads `expected`, `length` bytes long. Inline and byte by
  // byte: the names are short, and a call to strcmp would cost more than the
  // walk. A key spelled by a C string holds no NUL, so a shorter text differs
  // at its own end at the latest and no byte past that end is read; knowing
  // the length leaves one test per byte.
  static bool Spells(const char* text, const char* expected, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] != expected[i]) return false;
    }
    return text[length] == '\0';
  }

  // The first entry of the text's set. Fibonacci hashing: names kept side
  // by side (an array of strings) lie a few bytes apart and still spread
  // over every set.
  static std::size_t SetOf(const char* text) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 57) * kWays;
  }

  // 128 sets (the top 7 bits of the hash) of 4 entries: a few hundred names
  // used side by side rarely crowd one set.
  static constexpr std::size_t kWays = 4;
  static constexpr std::size_t kEntries = 128 * kWays;
  Entry entries_[kEntries];
  std::size_t next_way_ = 0;
};

}  // namespace KestravaBase
