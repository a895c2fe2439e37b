// Limits the operating system sets on this process.
#ifndef SABLE_PLATFORM_PROCESS_LIMITS_H
#define SABLE_PLATFORM_PROCESS_LIMITS_H

#include <cstdint>

namespace sable {

// Raises the soft limit on open files to the hard one, as servers do: a download to many ports
// holds a few files per port. Gives the limit now in force, or 0 when the platform sets none
// that a process can raise (Windows: handles are limited only by memory).
uint64_t RaiseOpenFileLimit() noexcept;

}  // namespace sable

#endif  // SABLE_PLATFORM_PROCESS_LIMITS_H
