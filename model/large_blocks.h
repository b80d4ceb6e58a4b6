#pragma once
// Large blocks: the arrays a long run fills (recorded series, the results
// text) grow to many megabytes of fresh memory, each page touched once. In
// huge pages that costs a fault per 2 MB instead of one per 4 kB, which is
// most of the cost of filling them.
#include <cstddef>
#include <memory>
#include <vector>

namespace KestravaBase {

// Asks the system to back the whole huge pages inside [data, data + bytes)
// with huge pages; blocks under a few huge pages are left alone. A refusal
// changes nothing but the speed.
void AdviseHugePages(void* data, std::size_t bytes);

// std::allocator, with AdviseHugePages on every block it hands out.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>& /*other*/) {}

  T* allocate(std::size_t n) {
    T* block = std::allocator<T>().allocate(n);
    AdviseHugePages(block, n * sizeof(T));
    return block;
  }
  void deallocate(T* block, std::size_t n) { std::allocator<T>().deallocate(block, n); }

  template <class U>
  bool operator==(const LargeBlockAllocator<U>& /*other*/) const {
    return true;
  }
  template <class U>
  bool operator!=(const LargeBlockAllocator<U>& /*other*/) const {
    return false;
  }
};

template <class T>
using LargeVector = std::vector<T, LargeBlockAllocator<T>>;

}  // namespace KestravaBase
