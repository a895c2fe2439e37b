// A program-wide operator new that fails on request, for tests of what running out of memory
// leaves behind. Linking the target sable_failing_allocator replaces the program's operator new
// and delete, so it goes into test programs of their own.
#ifndef SABLE_TESTS_SUPPORT_FAILING_ALLOCATOR_H
#define SABLE_TESTS_SUPPORT_FAILING_ALLOCATOR_H

namespace sable::testing {

// Counts allocations from now on, and fails the one numbered failing (0 is the next one): the
// throwing forms throw std::bad_alloc, the nothrow forms give null. With persisting, every
// allocation after it fails too. Any thread's allocations count.
void FailAllocation(long failing, bool persisting = false);

// Stops failing and counting.
void StopFailingAllocations();

// Allocations counted since FailAllocation, and whether the armed one was reached.
long AllocationsCounted();
bool AllocationFailed();

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_FAILING_ALLOCATOR_H
