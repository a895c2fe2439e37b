// A lock for one object's state: a critical section on Windows, a mutex on Linux.
#ifndef SABLE_PLATFORM_LOCK_H
#define SABLE_PLATFORM_LOCK_H

namespace sable {

class Lock {
 public:
  Lock() noexcept;
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() noexcept;
  void Release() noexcept;

 private:
  alignas(void*) unsigned char storage_[64];  // the system's lock object
};

class ScopedLock {
 public:
  explicit ScopedLock(Lock& lock) noexcept : lock_(lock) { lock_.Acquire(); }
  ~ScopedLock() { lock_.Release(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace sable

#endif  // SABLE_PLATFORM_LOCK_H
