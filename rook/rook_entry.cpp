// The boot-mode library's two exports: each object is one device, over the backend the settings name.
#include <new>

#include "rook/rook_device.h"
#include "rook/rook_settings.h"

extern "C" SABLE_ROOK_API int32_t CreateRookObject(RookObject** object) {
  if (object == nullptr) return 0;
  try {
    *object = new sable::RookDevice(sable::LoadRookSettings(sable::RookLibraryFolder()));
    return 1;
  } catch (...) {
    *object = nullptr;
    return 0;
  }
}

extern "C" SABLE_ROOK_API int32_t ReleaseRookObject(RookObject* object) {
  if (object == nullptr) return 0;
  delete static_cast<sable::RookDevice*>(object);
  return 1;
}
