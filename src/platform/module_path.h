// Full file names of this library and of the host executable.
#ifndef SABLE_PLATFORM_MODULE_PATH_H
#define SABLE_PLATFORM_MODULE_PATH_H

#include "platform/wide_text.h"

namespace sable {

// The full file name of the module that holds this code (the shared library, or the
// executable the objects were linked into); empty when the platform cannot tell.
WString ThisModuleFileName();

// The full file name of the host process's executable; empty when the platform cannot tell.
WString HostExecutableFileName();

}  // namespace sable

#endif  // SABLE_PLATFORM_MODULE_PATH_H
