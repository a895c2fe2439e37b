// Each block carries its size in a header before it. Not thread-safe: the benchmarks measure
// one thread's work.
#include "counting_allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sable::bench {
namespace {
size_t gLiveBytes = 0;
size_t gPeakBytes = 0;
// Larger than the size it holds, so that the pointer handed out keeps the alignment malloc gave
// the block, up to 16 bytes.
constexpr size_t kHeader = 16;
}  // namespace

void* CountedAllocate(size_t size) {
  auto* block = static_cast<char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof(size));
  // Only the requested bytes count: a request for 100 takes 116 from malloc and adds 100 here.
  gLiveBytes += size;
  gPeakBytes = std::max(gPeakBytes, gLiveBytes);
  return block + kHeader;
}

void CountedFree(void* pointer) {
  if (pointer == nullptr) return;
  // Steps back to the address malloc returned, so the pointer must come from CountedAllocate.
  char* block = static_cast<char*>(pointer) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof(size));
  gLiveBytes -= size;
  std::free(block);
}

size_t LiveBytes() { return gLiveBytes; }
size_t PeakBytes() { return gPeakBytes; }
// The peak restarts from what is still live, not from zero; subtract LiveBytes taken at the reset
// to get a measurement's own share.
void ResetPeak() { gPeakBytes = gLiveBytes; }

}  // namespace sable::bench

void* operator new(size_t size) {
  if (void* p = sable::bench::CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return sable::bench::CountedAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return sable::bench::CountedAllocate(size); }
void operator delete(void* p) noexcept { sable::bench::CountedFree(p); }
void operator delete[](void* p) noexcept { sable::bench::CountedFree(p); }
// The size passed in is ignored, since the header already holds it.
void operator delete(void* p, size_t) noexcept { sable::bench::CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { sable::bench::CountedFree(p); }
