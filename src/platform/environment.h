// Environment variables of the process, with wide names and values.
#ifndef SABLE_PLATFORM_ENVIRONMENT_H
#define SABLE_PLATFORM_ENVIRONMENT_H

#include "platform/wide_text.h"

namespace sable {

// Gives true and the variable's value (possibly empty) when name is set; false, value empty,
// when it is not. Throws std::bad_alloc only.
bool ReadEnvironmentText(WStringView name, WString& value);

// Sets name to value, or removes it when value is null. False when the system refuses. Not to
// be called while another thread reads the environment.
bool WriteEnvironmentText(WStringView name, const WString* value);

}  // namespace sable

#endif  // SABLE_PLATFORM_ENVIRONMENT_H
