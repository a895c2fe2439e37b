// The boot-mode object of the RookPlatform library: one per port, created and configured by
// the framework, doing the download itself.
#ifndef SABLEFRAME_ROOK_OBJECT_H
#define SABLEFRAME_ROOK_OBJECT_H

#include "sableframe/sable_types.h"

class OperationObserver;
struct RookFileInfo;

// The importing side declares the factories without dllimport: the calls then go through the
// import library's thunks, and a static test double of RookPlatform can stand in at link time.
#if defined(SABLE_BUILDING_ROOK)
#define SABLE_ROOK_API SABLE_EXPORT
#else
#define SABLE_ROOK_API
#endif

// Slots 0 and 4 exist so that the later slots keep their positions; the framework never calls
// them.
class RookObject {
  SABLE_INTERFACE_SLOT0(RookObject)

  virtual int32_t ApplyProperty1(int32_t value) noexcept = 0;                 // slot 1
  virtual int32_t ApplyProperty3(int32_t value) noexcept = 0;                 // slot 2
  // Slot 3: resolves property 4's text; the result becomes the framework's property 5.
  virtual int32_t ResolveProperty4(const SableWChar* text) noexcept = 0;
  virtual int32_t Reserved4(int32_t value) noexcept = 0;                      // slot 4
  // Slot 5: called with group 0, key "PRODUCT" and the product name.
  virtual int32_t SetTextValue(int32_t group, const SableWChar* key, const SableWChar* text) noexcept = 0;
  // Slot 6: starts the download of count descriptors. The object copies what it needs from the
  // array before it returns; the images the descriptors point to stay valid until the
  // framework's EndOperations. Negative means failure.
  virtual int32_t Start(const RookFileInfo* files, uint32_t count, int32_t value1, int32_t value2,
                        uint32_t port, int32_t value3, int32_t value4, int32_t value5) noexcept = 0;
  virtual int32_t Stop() noexcept = 0;                                        // slot 7
  virtual int32_t ApplyProperty0(int32_t value) noexcept = 0;                 // slot 8
  virtual int32_t RequestA(int32_t value) noexcept = 0;                       // slot 9
  virtual int32_t RequestB(int32_t value) noexcept = 0;                       // slot 10
  // Slot 11: subscribes observer; *cookie holds the port number on entry and, on success, the
  // value Unsubscribe takes. Negative when refused.
  virtual int32_t Subscribe(OperationObserver* observer, int32_t reserved, uint32_t* cookie) noexcept = 0;
  virtual int32_t Unsubscribe(uint32_t cookie) noexcept = 0;                  // slot 12
};

extern "C" {
// Writes a new object through object (preset to null by the caller); non-zero on success.
SABLE_ROOK_API int32_t CreateRookObject(RookObject** object);
// Ends an object made by CreateRookObject; the result is not looked at.
SABLE_ROOK_API int32_t ReleaseRookObject(RookObject* object);
}

#endif  // SABLEFRAME_ROOK_OBJECT_H
