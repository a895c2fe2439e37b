// The failing operator new: every form goes through Allocate, every delete to free().
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Replaces the global operator new and delete so that a chosen allocation can be made to fail.
// While armed, Allocate numbers each call and returns null for the chosen one; the throwing forms
// turn that null into std::bad_alloc. The state is atomic because any thread may allocate.
std::atomic<bool> gArmed{false};
std::atomic<bool> gPersisting{false};
std::atomic<long> gCounted{0};
std::atomic<long> gFailing{-1};
std::atomic<bool> gFailed{false};

void* Allocate(size_t size) noexcept {
  if (gArmed.load(std::memory_order_relaxed)) {
    // The number is unique across threads. With failing 2, the third allocation fails; with
    // persisting, the fourth and later ones too.
    const long number = gCounted.fetch_add(1);
    const long failing = gFailing.load();
    if (number == failing || (gPersisting.load() && number > failing)) {
      gFailed.store(true);
      return nullptr;
    }
  }
  // malloc(0) may return null, which would pass for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace sable::testing {

void FailAllocation(long failing, bool persisting) {
  // Off while the values change, on again once all are set.
  gArmed.store(false);
  gCounted.store(0);
  gFailing.store(failing);
  gPersisting.store(persisting);
  gFailed.store(false);
  gArmed.store(true);
}

// The count and the failed flag stay readable.
void StopFailingAllocations() { gArmed.store(false); }

long AllocationsCounted() { return gCounted.load(); }

bool AllocationFailed() { return gFailed.load(); }

}  // namespace sable::testing

void* operator new(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
