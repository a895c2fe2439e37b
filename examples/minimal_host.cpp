// The smallest host: create a framework object through the export, read its properties, release.
#include <cstdio>
#include <initializer_list>

#include "sableframe/sable_framework.h"

int main() {
  SableFramework* framework = nullptr;
  if (CreateSableFramework(&framework) == 0 || framework == nullptr) {
    std::fprintf(stderr, "minimal_host: could not create a framework object\n");
    return 1;
  }
  for (uint32_t id : {0u, 1u, 3u, 5u}) {
    void* value = nullptr;
    if (framework->GetProperty(id, &value) == 0) {
      std::printf("property %u = %d\n", static_cast<unsigned>(id), *static_cast<const int32_t*>(value));
    }
  }
  framework->Release();
  return 0;
}
