// The configuration and images both MSVC-ABI hosts download: written beside the host, whose
// folder also holds the library and the RookPlatform under test.
#ifndef SABLE_TESTS_MSVC_DEMO_FILES_H
#define SABLE_TESTS_MSVC_DEMO_FILES_H

#include <stdint.h>

namespace msvc {

constexpr uint32_t kFdlBytes = 4096;
constexpr uint32_t kKernelBytes = 20000;

// Product "Demo" (after "Other"): FDL (Base 0x5000), Kernel (Base 0x100000) and an erased
// region Cache (Base 0x300000, 0x1000 bytes).
struct DemoFiles {
  wchar_t folder[512];        // the host's folder, with a trailing separator
  wchar_t configPath[600];    // folder\config\SableConfig.xml
  wchar_t fdlPath[600];       // folder\fdl.bin
  wchar_t kernelPath[600];    // folder\kernel.bin
  char fdl[kFdlBytes];        // the images' bytes
  char kernel[kKernelBytes];
  const wchar_t* inputs[3];   // the three input files, in scheme order
};

// Fills files (a global: it is large) and writes the configuration and the images; true when
// all were written.
bool WriteDemoFiles(DemoFiles& files);

// The byte sum of an image.
uint32_t ByteSum(const char* bytes, uint32_t count);

}  // namespace msvc

#endif  // SABLE_TESTS_MSVC_DEMO_FILES_H
