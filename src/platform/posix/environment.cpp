// Environment variables through the C library; values are UTF-8.
#include "platform/environment.h"

#include <stdlib.h>

#include <string>

#include "platform/text_codec.h"

namespace sable {

// Reads and writes environment variables, converting names and values between wide text and UTF-8.
// A variable set to an empty value still counts as found.
bool ReadEnvironmentText(WStringView name, WString& value) {
  value.clear();
  const char* text = getenv(WideToUtf8(name).c_str());
  if (text == nullptr) return false;
  value = Utf8ToWide(text);
  return true;
}

bool WriteEnvironmentText(WStringView name, const WString* value) {
  const std::string narrowName = WideToUtf8(name);
  // Null removes the variable, while a pointer to an empty string keeps it set.
  if (value == nullptr) return unsetenv(narrowName.c_str()) == 0;
  return setenv(narrowName.c_str(), WideToUtf8(*value).c_str(), 1) == 0;
}

}  // namespace sable
