// The boot-mode library of a program whose devices are idle: each object made is an
// IdleRookObject.
#include <new>

#include "support/idle_rook_object.h"

extern "C" int32_t CreateRookObject(RookObject** object) {
  *object = new (std::nothrow) sable::testing::IdleRookObject();
  return *object != nullptr ? 1 : 0;
}

extern "C" int32_t ReleaseRookObject(RookObject* object) {
  delete static_cast<sable::testing::IdleRookObject*>(object);
  return 1;
}
