// The lock is a critical section built inside the opaque storage.
#include "platform/lock.h"

#include <windows.h>

namespace sable {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "storage too small for a critical section");

Lock::Lock() noexcept { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
Lock::~Lock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::Acquire() noexcept { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::Release() noexcept { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

}  // namespace sable
