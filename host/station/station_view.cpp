// The names of the slot states, as the API and the page show them.
#include "host/station/station_view.h"

namespace sable::station {

const char* SlotStateName(SlotState state) {
  switch (state) {
    case SlotState::kWaiting: return "waiting";
    case SlotState::kProgramming: return "programming";
    case SlotState::kVerifying: return "verifying";
    case SlotState::kPassed: return "passed";
    case SlotState::kFailed: return "failed";
    case SlotState::kInterrupted: return "interrupted";
  }
  return "unknown";
}

}  // namespace sable::station
