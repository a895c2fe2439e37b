// A boot-mode object that does nothing: every operation succeeds at once, so a framework object
// can prepare and start without a device. Linking the target sable_idle_rook makes it the
// program's boot-mode library; a test that needs one operation to do more derives from it and
// brings its own CreateRookObject and ReleaseRookObject.
#ifndef SABLE_TESTS_SUPPORT_IDLE_ROOK_OBJECT_H
#define SABLE_TESTS_SUPPORT_IDLE_ROOK_OBJECT_H

#include <atomic>

#include "sableframe/rook_object.h"

namespace sable::testing {

class IdleRookObject : public RookObject {
 public:
  IdleRookObject() noexcept { ++live_; }
  IdleRookObject(const IdleRookObject&) = delete;
  IdleRookObject& operator=(const IdleRookObject&) = delete;
  // Virtual, so that slot 0 and the release of a derived object end the whole of it.
  virtual ~IdleRookObject() { --live_; }
  SABLE_IMPLEMENT_SLOT0(IdleRookObject)

  int32_t ApplyProperty1(int32_t) noexcept override { return 0; }
  int32_t ApplyProperty3(int32_t) noexcept override { return 0; }
  // A property 5 of 4096, as a device answers.
  int32_t ResolveProperty4(const SableWChar*) noexcept override { return 4096; }
  int32_t Reserved4(int32_t) noexcept override { return 0; }
  int32_t SetTextValue(int32_t, const SableWChar*, const SableWChar*) noexcept override { return 0; }
  int32_t Start(const RookFileInfo*, uint32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t) noexcept override {
    return 0;
  }
  int32_t Stop() noexcept override { return 0; }
  int32_t ApplyProperty0(int32_t) noexcept override { return 0; }
  int32_t RequestA(int32_t) noexcept override { return 0; }
  int32_t RequestB(int32_t) noexcept override { return 0; }
  // Leaves *cookie as it came (the port number).
  int32_t Subscribe(OperationObserver*, int32_t, uint32_t*) noexcept override { return 0; }
  int32_t Unsubscribe(uint32_t) noexcept override { return 0; }

  // Objects of the process not yet released, derived ones included: tests check that the
  // framework leaves none behind. Counting allocates nothing, so allocation-failure tests may use it.
  static int Live() noexcept { return live_.load(); }

 private:
  static inline std::atomic<int> live_{0};
};

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_IDLE_ROOK_OBJECT_H
