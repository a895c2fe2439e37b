// The library's exported framework factory and its module-level application object.
#include <new>

#include "framework/framework_object.h"

namespace sable {
namespace {

// The module's application object: built when the library is loaded, it registers nothing and
// never fails the load.
class SableFrameApp {
 public:
  SableFrameApp() noexcept { InitInstance(); }

 private:
  static bool InitInstance() noexcept { return true; }
};

const SableFrameApp theApp;

}  // namespace
}  // namespace sable

extern "C" SABLE_API int32_t CreateSableFramework(SableFramework** out) {
  if (out == nullptr) return 0;
  try {
    *out = new sable::FrameworkObject();
    return 1;
  } catch (...) {
    *out = nullptr;
    return 0;
  }
}
