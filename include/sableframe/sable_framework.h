// The framework object: what CreateSableFramework gives the host.
#ifndef SABLEFRAME_SABLE_FRAMEWORK_H
#define SABLEFRAME_SABLE_FRAMEWORK_H

#include "sableframe/sable_types.h"

class OperationObserver;
struct PortRecord;

#if defined(SABLE_BUILDING_LIBRARY)
#define SABLE_API SABLE_EXPORT
#else
#define SABLE_API SABLE_IMPORT
#endif

// Property ids of SetProperty / GetProperty.
enum SableProperty : uint32_t {
  kSablePropertyApply0 = 0,     // int32, given to ApplyProperty0 after a successful start
  kSablePropertyApply1 = 1,     // int32, default 1, given to ApplyProperty1 before each start
  kSablePropertyExtraConfig = 2,  // wide text: a PAC configuration read after the main one
  kSablePropertyApply3 = 3,     // int32, given to ApplyProperty3 before each start
  kSablePropertyResolve4 = 4,   // wide text, set only: given to ResolveProperty4 when not empty
  kSablePropertyResolved5 = 5,  // int32, read only: ResolveProperty4's result, or 4096
};

// One per host session. Operations other than the two observer operations take no lock: the
// host must not overlap them on one object.
class SableFramework {
  SABLE_INTERFACE_SLOT0(SableFramework)

  // Slot 1: brings port into work. The first start after creation or EndOperations reads the
  // configuration and prepares the files; later starts reuse them and ignore the first three
  // arguments. value1..value5 go to the boot-mode object's Start unchanged. Gives 0, a
  // SABLE_ERROR_* code, or the result of Start.
  virtual SableResult StartOperation(const SableWChar* productName, const SableWChar* const* fileNames,
                                     uint32_t fileCount, int32_t value1, int32_t value2, uint32_t port,
                                     int32_t value3, int32_t value4, int32_t value5) noexcept = 0;
  // Slot 2: stops, unsubscribes and releases every port, then frees the images. Gives 0.
  virtual SableResult EndOperations() noexcept = 0;
  // Slot 3: stops one port. Gives 0, or 1 for a port that was never started.
  virtual SableResult StopOperation(uint32_t port) noexcept = 0;
  // Slot 4: writes the port's record (owned by the framework) or null through out. Gives 0, or
  // SABLE_E_POINTER for a null out.
  virtual SableResult GetPortRecord(uint32_t port, PortRecord** out) noexcept = 0;
  virtual SableResult Reserved1(int32_t value) noexcept = 0;  // slot 5: gives 0
  virtual SableResult Reserved2(int32_t value) noexcept = 0;  // slot 6: gives 0
  // Slot 7: records observer for port unless the port has one (the first stays until it is
  // unsubscribed; the host keeps it alive until then). Gives 0; SABLE_E_POINTER for a null
  // observer and SABLE_ERROR_OUT_OF_MEMORY when it could not be recorded, both recording nothing.
  // Thread-safe against itself and slot 8.
  virtual SableResult SubscribeOperationObserver(uint32_t port, OperationObserver* observer,
                                                 int32_t reserved) noexcept = 0;
  // Slot 8: forgets port's observer without calling it. Gives 0 or
  // SABLE_ERROR_PORT_NOT_SUBSCRIBED. A subscription that the port's boot-mode object holds stays
  // until the port's next StopOperation, failed start or EndOperations.
  virtual SableResult UnsubscribeOperationObserver(uint32_t port) noexcept = 0;
  // Slot 9: ids 0, 1, 3 take the address of an int32; 2 and 4 the address of a wide text
  // (copied). Gives 0, or 1 for any other id.
  virtual SableResult SetProperty(uint32_t id, const void* value) noexcept = 0;
  // Slot 10: ids 0, 1, 3, 5 write the address of the live int32 (valid for the object's life);
  // id 2 the address of the stored text (valid until it is set again). Gives 0, or 1 for any
  // other id, writing nothing.
  virtual SableResult GetProperty(uint32_t id, void** out) noexcept = 0;
  // Slots 11, 12: the port's RequestA / RequestB result, or 1 for a port without record.
  virtual SableResult ForwardToPortA(uint32_t port, int32_t value) noexcept = 0;
  virtual SableResult ForwardToPortB(uint32_t port, int32_t value) noexcept = 0;
  // Slot 13: ends all work and destroys the object. Gives 0.
  virtual SableResult Release() noexcept = 0;
  // Slot 14: stores the boot append record, data and length without copying them; the host
  // keeps them valid while files may be prepared. Gives 1.
  virtual SableResult SetBootAppendData(const void* control, const void* data, uint32_t length) noexcept = 0;
};

extern "C" {
// Writes a new framework object through out and gives 1; gives 0 (writing null) when no memory
// could be obtained, and 0 without writing for a null out.
SABLE_API int32_t CreateSableFramework(SableFramework** out);
}

#endif  // SABLEFRAME_SABLE_FRAMEWORK_H
