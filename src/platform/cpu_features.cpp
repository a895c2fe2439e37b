// The processor probe: cpuid is the same instruction under every operating system.
#include "platform/cpu_features.h"

#if SABLE_SSE2_PATH
#include <cpuid.h>
#endif

namespace sable {
namespace {

bool ProbeSse2() noexcept {
#if defined(__x86_64__)
  return true;
#elif SABLE_SSE2_PATH
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid is false on a processor without the instruction, or without leaf 1.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (edx & bit_SSE2) != 0;
#else
  return false;
#endif
}

}  // namespace

bool CpuHasSse2() noexcept {
  static const bool has = ProbeSse2();
  return has;
}

}  // namespace sable
