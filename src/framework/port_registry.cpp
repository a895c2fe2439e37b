// The port registry and observer subscription (not built yet: every operation refuses).
#include "framework/framework_object.h"

namespace sable {

SableResult FrameworkObject::GetPortRecord(uint32_t, PortRecord**) noexcept { return SABLE_E_NOTIMPL; }
SableResult FrameworkObject::SubscribeOperationObserver(uint32_t, OperationObserver*, int32_t) noexcept {
  return SABLE_E_NOTIMPL;
}
SableResult FrameworkObject::UnsubscribeOperationObserver(uint32_t) noexcept { return SABLE_E_NOTIMPL; }
SableResult FrameworkObject::ForwardToPortA(uint32_t, int32_t) noexcept { return SABLE_E_NOTIMPL; }
SableResult FrameworkObject::ForwardToPortB(uint32_t, int32_t) noexcept { return SABLE_E_NOTIMPL; }
bool FrameworkObject::RegisterPortObject(uint32_t) { return false; }
bool FrameworkObject::SubscribePortObserver(uint32_t) { return false; }
bool FrameworkObject::UnsubscribePortObserver(uint32_t) { return false; }

}  // namespace sable
