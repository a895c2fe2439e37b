// Integer values of ini files, read by the rules of the Windows profile reader.
#ifndef SABLE_PLATFORM_INI_VALUES_H
#define SABLE_PLATFORM_INI_VALUES_H

#include <cstdint>

#include "platform/wide_text.h"

namespace sable {

// The leading integer of key's value in section of the ini file at path; section and key
// compare ignoring case. defaultValue when the file, section or key is missing.
int32_t ReadIniInt(const WString& path, WStringView section, WStringView key, int32_t defaultValue);

}  // namespace sable

#endif  // SABLE_PLATFORM_INI_VALUES_H
