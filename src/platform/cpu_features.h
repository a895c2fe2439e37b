// What the processor offers beyond the build's baseline, for code that picks a faster path at
// run time.
#ifndef SABLE_PLATFORM_CPU_FEATURES_H
#define SABLE_PLATFORM_CPU_FEATURES_H

// SABLE_SSE2_PATH is 1 where SSE2 code can be compiled (x86 and x86-64), and SABLE_TARGET_SSE2
// marks a function whose own code may use SSE2: call it only when CpuHasSse2() is true. The
// 32-bit Windows build does not assume SSE2, so the rest of that build never uses it.
#if defined(__i386__) || defined(__x86_64__)
#define SABLE_SSE2_PATH 1
#define SABLE_TARGET_SSE2 __attribute__((target("sse2")))
#else
#define SABLE_SSE2_PATH 0
#define SABLE_TARGET_SSE2
#endif

namespace sable {

// True when the processor executes SSE2 (always on x86-64); asked once, then remembered.
bool CpuHasSse2() noexcept;

}  // namespace sable

#endif  // SABLE_PLATFORM_CPU_FEATURES_H
