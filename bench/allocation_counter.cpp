/*
 * Replaces the global operator new and delete, plain and array, sized delete included, so that
 * each of these routes through Allocate and Release, which keep a running count of live bytes and
 * its high-water mark. Allocate writes the requested size into a header of
 * alignof(std::max_align_t) bytes in front of the pointer it returns, and Release reads that size
 * back to subtract it. CountExternalBytes adjusts the same counters for memory taken elsewhere,
 * and ResetPeakBytes restarts the peak from the current live count.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Each block carries its size in front so that delete can subtract it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void Add(std::size_t size) {
  const std::size_t live = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads peak on failure, so if another thread has already stored 150
  // while this one holds live 120, the loop stops instead of lowering the peak.
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  Add(size);
  // The header width keeps the returned pointer aligned as malloc's was, for example malloc's p
  // becomes p + 16 with a 16-byte header.
  return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  live_bytes.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }

namespace KestravaBench {

std::size_t LiveBytes() { return live_bytes.load(std::memory_order_relaxed); }

std::size_t PeakBytes() { return peak_bytes.load(std::memory_order_relaxed); }

void CountExternalBytes(std::ptrdiff_t bytes) {
  if (bytes >= 0) {
    Add(static_cast<std::size_t>(bytes));
  } else {
    // A release lowers only the live count, since the peak already holds the earlier high.
    live_bytes.fetch_sub(static_cast<std::size_t>(-bytes), std::memory_order_relaxed);
  }
}

void ResetPeakBytes() { peak_bytes.store(LiveBytes(), std::memory_order_relaxed); }

}  // namespace KestravaBench
