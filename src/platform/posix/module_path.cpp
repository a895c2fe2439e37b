// Module file names from the dynamic loader and /proc.
#include "platform/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/text_codec.h"

namespace sable {
namespace {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

void AnchorInThisModule() {}

}  // namespace

WString ThisModuleFileName() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&AnchorInThisModule), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    // Linked into the executable itself (the main program's map has no name).
    return Utf8ToWide(ExecutablePath());
  }
  // The loader reports the name it was given, which may be relative.
  char resolved[PATH_MAX];
  if (realpath(map->l_name, resolved) != nullptr) return Utf8ToWide(resolved);
  return Utf8ToWide(map->l_name);
}

WString HostExecutableFileName() { return Utf8ToWide(ExecutablePath()); }

}  // namespace sable
