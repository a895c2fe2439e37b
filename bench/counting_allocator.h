// A program-wide operator new that counts live bytes, so that a benchmark can give the peak
// memory of what it measures, reading and conversion buffers included. Linking the target
// bench_counting_allocator replaces the program's operator new and delete.
#ifndef SABLE_BENCH_COUNTING_ALLOCATOR_H
#define SABLE_BENCH_COUNTING_ALLOCATOR_H

#include <cstddef>

namespace sable::bench {

// The allocation functions themselves, for a library that takes its own (pugixml).
void* CountedAllocate(size_t size);
void CountedFree(void* pointer);

// Bytes allocated and not yet freed.
size_t LiveBytes();
// The most bytes live at once since the last ResetPeak.
size_t PeakBytes();
void ResetPeak();

}  // namespace sable::bench

#endif  // SABLE_BENCH_COUNTING_ALLOCATOR_H
