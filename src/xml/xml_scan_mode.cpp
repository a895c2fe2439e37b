// The scan mode: the processor's answer, and the tests' switch over it.
#include "xml/xml_scan_mode.h"

#include <atomic>

namespace sable {
namespace {
std::atomic<bool> gSse2Allowed{true};
}

bool XmlUsesSse2() noexcept { return SABLE_SSE2_PATH && gSse2Allowed.load(std::memory_order_relaxed) && CpuHasSse2(); }

void AllowXmlSse2(bool allowed) noexcept { gSse2Allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace sable
