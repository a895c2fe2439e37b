// Process limits on Windows: kernel handles are bounded by memory, not by a per-process limit.
#include "platform/process_limits.h"

namespace sable {

uint64_t RaiseOpenFileLimit() noexcept { return 0; }

}  // namespace sable
