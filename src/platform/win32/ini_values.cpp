// Ini integers through the profile reader.
#include "platform/ini_values.h"

#include <windows.h>

namespace sable {

int32_t ReadIniInt(const WString& path, WStringView section, WStringView key, int32_t defaultValue) {
  const WString sectionText(section);
  const WString keyText(key);
  return static_cast<int32_t>(
      GetPrivateProfileIntW(sectionText.c_str(), keyText.c_str(), defaultValue, path.c_str()));
}

}  // namespace sable
