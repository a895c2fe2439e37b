// The framework object's lifecycle and its property operations.
#include "framework/framework_object.h"

#include <new>

namespace sable {

FrameworkObject::FrameworkObject() {
  // A failed open leaves loggingEnabled_ at 0, so StartOperation will not try to open the log
  // again.
  if (ReadLogMode() != 0) loggingEnabled_ = log_.Open() ? 1 : 0;
}

FrameworkObject::~FrameworkObject() {
  // Must run before portMap_ is cleared, because it finds the boot-mode objects to stop and
  // release through that map.
  EndOperations();
  log_.Close();
  observerMap_.clear();
  portMap_.clear();
}

SableResult FrameworkObject::Reserved1(int32_t) noexcept { return SABLE_S_OK; }
SableResult FrameworkObject::Reserved2(int32_t) noexcept { return SABLE_S_OK; }

// The id decides how value is read: as an int32_t or as zero-terminated text, which is copied.
// Property 5 cannot be set, since ConfigureAndStart computes it.
SableResult FrameworkObject::SetProperty(uint32_t id, const void* value) noexcept {
  if (value == nullptr) return 1;  // nothing to copy from: refused like an unknown id
  try {
    switch (id) {
      case kSablePropertyApply0: property0_ = *static_cast<const int32_t*>(value); return SABLE_S_OK;
      case kSablePropertyApply1: property1_ = *static_cast<const int32_t*>(value); return SABLE_S_OK;
      case kSablePropertyApply3: property3_ = *static_cast<const int32_t*>(value); return SABLE_S_OK;
      case kSablePropertyExtraConfig:
        extraConfigPath_ = static_cast<const SableWChar*>(value);
        // Read only when files are prepared, so a later change waits until EndOperations has reset
        // filesPrepared_.
        return SABLE_S_OK;
      case kSablePropertyResolve4:
        property4Text_ = static_cast<const SableWChar*>(value);
        return SABLE_S_OK;
      default: return 1;
    }
  } catch (...) {
    return SABLE_ERROR_OUT_OF_MEMORY;
  }
}

// Hands out pointers into this object, not copies; they end with Release, and the text pointer may
// also end when property 2 is set again.
SableResult FrameworkObject::GetProperty(uint32_t id, void** out) noexcept {
  if (out == nullptr) return 1;
  switch (id) {
    case kSablePropertyApply0: *out = &property0_; return SABLE_S_OK;
    case kSablePropertyApply1: *out = &property1_; return SABLE_S_OK;
    case kSablePropertyApply3: *out = &property3_; return SABLE_S_OK;
    case kSablePropertyResolved5: *out = &property5_; return SABLE_S_OK;
    case kSablePropertyExtraConfig: *out = const_cast<SableWChar*>(extraConfigPath_.c_str()); return SABLE_S_OK;
    default: return 1;
  }
}

SableResult FrameworkObject::Release() noexcept {
  delete this;
  return SABLE_S_OK;
}

SableResult FrameworkObject::SetBootAppendData(const void* control, const void* data,
                                               uint32_t length) noexcept {
  // Only the pointers are kept, so both blocks must stay readable until StartOperation has
  // prepared the files.
  bootAppend_.control = control;
  bootAppend_.data = data;
  bootAppend_.length = length;
  // Here 1 is the sole answer, not a refusal as in SetProperty.
  return 1;
}

}  // namespace sable
