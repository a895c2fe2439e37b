// The lock is a standard mutex built inside the opaque storage.
#include "platform/lock.h"

#include <mutex>
#include <new>

namespace sable {

static_assert(sizeof(std::mutex) <= 64, "storage too small for std::mutex");

Lock::Lock() noexcept { new (storage_) std::mutex(); }
Lock::~Lock() { std::launder(reinterpret_cast<std::mutex*>(storage_))->~mutex(); }
void Lock::Acquire() noexcept { std::launder(reinterpret_cast<std::mutex*>(storage_))->lock(); }
void Lock::Release() noexcept { std::launder(reinterpret_cast<std::mutex*>(storage_))->unlock(); }

}  // namespace sable
