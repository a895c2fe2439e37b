// The port registry and observer subscription: per-port observers, records and boot-mode objects.
#include <cstdio>
#include <new>

#include "framework/framework_object.h"

namespace sable {
namespace {

// An ASCII log message widened into a fixed buffer, so that building it cannot fail.
class AsciiLine {
 public:
  explicit AsciiLine(const char* text) : AsciiLine("%s", text) {}
  template <typename... Args>
  AsciiLine(const char* pattern, Args... args) {
    char narrow[sizeof(units_) / sizeof(units_[0])];
    const int n = std::snprintf(narrow, sizeof(narrow), pattern, args...);
    size_ = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof(narrow) ? static_cast<size_t>(n) : sizeof(narrow) - 1);
    for (size_t i = 0; i < size_; ++i) units_[i] = static_cast<unsigned char>(narrow[i]);
  }
  WStringView View() const { return WStringView(units_, size_); }

 private:
  SableWChar units_[96];
  size_t size_ = 0;
};

// The port goes into the lines with "%d", as they have always shown it.
int PortValue(uint32_t port) { return static_cast<int32_t>(port); }

}  // namespace

SableResult FrameworkObject::GetPortRecord(uint32_t port, PortRecord** out) noexcept {
  if (out == nullptr) return SABLE_E_POINTER;
  const auto found = portMap_.find(port);
  *out = found == portMap_.end() ? nullptr : found->second.get();
  return SABLE_S_OK;
}

SableResult FrameworkObject::SubscribeOperationObserver(uint32_t port, OperationObserver* observer,
                                                        int32_t) noexcept {
  // File preparation would later call through a null observer.
  if (observer == nullptr) return SABLE_E_POINTER;
  ScopedLock hold(lock_);
  try {
    if (!observerMap_.emplace(port, observer).second) return SABLE_S_OK;  // the first one stays
  } catch (...) {
    return SABLE_ERROR_OUT_OF_MEMORY;
  }
  if (loggingEnabled_ != 0) {
    if (!log_.IsOpen()) log_.Open();
    LogLine(AsciiLine("[PORT:%d] Subscribe Operation Observer succeed.", PortValue(port)).View());
  }
  return SABLE_S_OK;
}

SableResult FrameworkObject::UnsubscribeOperationObserver(uint32_t port) noexcept {
  ScopedLock hold(lock_);
  return observerMap_.erase(port) != 0 ? SABLE_S_OK : SABLE_ERROR_PORT_NOT_SUBSCRIBED;
}

SableResult FrameworkObject::ForwardToPortA(uint32_t port, int32_t value) noexcept {
  PortRecord* record = nullptr;
  static_cast<SableFramework*>(this)->GetPortRecord(port, &record);
  if (record == nullptr || record->bootModeObject == nullptr) return 1;
  return record->bootModeObject->RequestA(value);
}

SableResult FrameworkObject::ForwardToPortB(uint32_t port, int32_t value) noexcept {
  PortRecord* record = nullptr;
  static_cast<SableFramework*>(this)->GetPortRecord(port, &record);
  if (record == nullptr || record->bootModeObject == nullptr) return 1;
  return record->bootModeObject->RequestB(value);
}

bool FrameworkObject::RegisterPortObject(uint32_t port) {
  const auto found = portMap_.find(port);
  if (found != portMap_.end()) {
    currentRecord_ = found->second.get();
    currentRecord_->stopped = 1;
    currentRecord_->created = 0;
  } else {
    // No step may use a record that never entered the map, so a failure leaves none current.
    currentRecord_ = nullptr;
    std::unique_ptr<PortRecord> record(new (std::nothrow) PortRecord{});
    if (record == nullptr) return false;
    RookObject* object = nullptr;
    if (CreateRookObject(&object) == 0 || object == nullptr) {
      LogLine(AsciiLine("Create RookObject failed.").View());
      return false;
    }
    record->bootModeObject = object;
    record->stopped = 0;
    record->observerCookie = 0;
    record->created = 1;
    try {
      currentRecord_ = portMap_.emplace(port, std::move(record)).first->second.get();
    } catch (...) {
      ReleaseRookObject(object);
      return false;
    }
  }
  LogLine(AsciiLine("[PORT:%d] Register BootModeObj succeed.", PortValue(port)).View());
  return true;
}

bool FrameworkObject::SubscribePortObserver(uint32_t port) {
  const auto observer = observerMap_.find(port);
  if (observer == observerMap_.end()) return true;
  if (currentRecord_ == nullptr || currentRecord_->bootModeObject == nullptr) return false;
  uint32_t cookie = port;
  const int32_t result = currentRecord_->bootModeObject->Subscribe(observer->second, 0, &cookie);
  if (result < 0) {
    LogLine(AsciiLine("Subscribe operation observer failed.[ErrorCode:0x%08X]", static_cast<unsigned>(result)).View());
    return false;
  }
  const auto record = portMap_.find(port);
  if (record != portMap_.end()) record->second->observerCookie = cookie;
  return true;
}

bool FrameworkObject::UnsubscribePortObserver(uint32_t port) {
  PortRecord* record = nullptr;
  static_cast<SableFramework*>(this)->GetPortRecord(port, &record);
  if (record == nullptr || record->bootModeObject == nullptr) return false;
  record->bootModeObject->Unsubscribe(record->observerCookie);
  return true;
}

}  // namespace sable
