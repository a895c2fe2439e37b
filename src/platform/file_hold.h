// Holding a file for one process alone, as a device's port is held; for the simulator.
#ifndef SABLE_PLATFORM_FILE_HOLD_H
#define SABLE_PLATFORM_FILE_HOLD_H

#include <cstdint>

#include "platform/wide_text.h"

namespace sable {

// Holds the file at path (created when missing) for this process alone, as a serial port is
// held: while held, a hold asked for by any other process, or by another call of this one, is
// refused at once with *heldElsewhere true. The system releases it when the process ends. Gives
// the hold (release it with ReleaseFileHold), or null with *heldElsewhere and *errorCode.
void* HoldFileExclusively(const WString& path, bool* heldElsewhere, uint32_t* errorCode) noexcept;
void ReleaseFileHold(void* hold) noexcept;

}  // namespace sable

#endif  // SABLE_PLATFORM_FILE_HOLD_H
