// The port registry and observer subscription: per-port observers, records and boot-mode objects.
#include <new>

#include "framework/framework_object.h"

namespace sable {
namespace {

// The port goes into the lines with "%d", as they have always shown it.
int PortValue(uint32_t port) { return static_cast<int32_t>(port); }

}  // namespace

SableResult FrameworkObject::GetPortRecord(uint32_t port, PortRecord** out) noexcept {
  if (out == nullptr) return SABLE_E_POINTER;
  const auto found = portMap_.find(port);
  *out = found == portMap_.end() ? nullptr : found->second.get();
  return SABLE_S_OK;
}

// StopOperation, the forwarding operations and UnsubscribePortObserver find their record through
// the object's own table, slot 4, as they always have: a host that wraps the table sees these
// lookups too. The pointer is read as volatile, or the compiler would bind the call to this
// class's GetPortRecord directly, the class being final.
PortRecord* FrameworkObject::PortRecordThroughTable(uint32_t port) noexcept {
  SableFramework* volatile self = this;
  PortRecord* record = nullptr;
  self->GetPortRecord(port, &record);
  return record;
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
    LogLine("[PORT:%d] Subscribe Operation Observer succeed.", PortValue(port));
  }
  return SABLE_S_OK;
}

SableResult FrameworkObject::UnsubscribeOperationObserver(uint32_t port) noexcept {
  ScopedLock hold(lock_);
  return observerMap_.erase(port) != 0 ? SABLE_S_OK : SABLE_ERROR_PORT_NOT_SUBSCRIBED;
}

SableResult FrameworkObject::ForwardToPortA(uint32_t port, int32_t value) noexcept {
  PortRecord* record = PortRecordThroughTable(port);
  if (record == nullptr || record->bootModeObject == nullptr) return 1;
  return record->bootModeObject->RequestA(value);
}

SableResult FrameworkObject::ForwardToPortB(uint32_t port, int32_t value) noexcept {
  PortRecord* record = PortRecordThroughTable(port);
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
      LogLine("Create RookObject failed.");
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
  LogLine("[PORT:%d] Register BootModeObj succeed.", PortValue(port));
  return true;
}

bool FrameworkObject::SubscribePortObserver(uint32_t port) {
  // Read without the lock, as in StartOperation: the host may not run a start while either
  // observer operation runs on this object, and the lock serialises those two alone.
  const auto observer = observerMap_.find(port);
  if (observer == observerMap_.end()) return true;
  if (currentRecord_ == nullptr || currentRecord_->bootModeObject == nullptr) return false;
  uint32_t cookie = port;
  const int32_t result = currentRecord_->bootModeObject->Subscribe(observer->second, 0, &cookie);
  if (result < 0) {
    LogLine("Subscribe operation observer failed.[ErrorCode:0x%08X]", result);
    return false;
  }
  const auto record = portMap_.find(port);
  if (record != portMap_.end()) record->second->observerCookie = cookie;
  return true;
}

bool FrameworkObject::UnsubscribePortObserver(uint32_t port) {
  PortRecord* record = PortRecordThroughTable(port);
  if (record == nullptr || record->bootModeObject == nullptr) return false;
  record->bootModeObject->Unsubscribe(record->observerCookie);
  return true;
}

}  // namespace sable
