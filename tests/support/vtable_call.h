// Calls an interface operation by raw vtable slot, the way a host built by any compiler does.
#ifndef SABLE_TESTS_SUPPORT_VTABLE_CALL_H
#define SABLE_TESTS_SUPPORT_VTABLE_CALL_H

#include "sableframe/sable_types.h"

namespace sable::testing {

// GCC warns that the thiscall attribute sits on a non-member pointer when the template is not
// inlined, yet applies it: a wrong convention would hand the operation a garbage this.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
template <typename Result, typename... Args>
Result CallSlot(void* object, int slot, Args... args) {
  typedef Result(SABLE_THISCALL * Function)(void*, Args...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}
#pragma GCC diagnostic pop

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_VTABLE_CALL_H
