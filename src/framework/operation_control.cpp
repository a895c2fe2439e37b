// Operation start and stop (not built yet: every operation refuses).
#include "framework/framework_object.h"

namespace sable {

SableResult FrameworkObject::StartOperation(const SableWChar*, const SableWChar* const*, uint32_t, int32_t,
                                            int32_t, uint32_t, int32_t, int32_t, int32_t) noexcept {
  return SABLE_E_NOTIMPL;
}
SableResult FrameworkObject::StopOperation(uint32_t) noexcept { return SABLE_E_NOTIMPL; }
SableResult FrameworkObject::ConfigureAndStart(int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t) {
  return SABLE_E_NOTIMPL;
}

// Only the log belongs to this object's work so far.
SableResult FrameworkObject::EndOperations() noexcept {
  log_.Close();
  return SABLE_S_OK;
}

}  // namespace sable
