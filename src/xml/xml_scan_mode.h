// Whether the XML scanners and the widening of configuration text take their SSE2 paths.
#ifndef SABLE_XML_XML_SCAN_MODE_H
#define SABLE_XML_XML_SCAN_MODE_H

#include "platform/cpu_features.h"

namespace sable {

// True when the processor has SSE2 and no test switched it off. Read when a parse starts; both
// paths give the same results.
bool XmlUsesSse2() noexcept;

// For tests: false forces the scalar paths (the ones a processor without SSE2 runs), true gives
// the processor's choice back. Not to be called while a parse runs.
void AllowXmlSse2(bool allowed) noexcept;

}  // namespace sable

#endif  // SABLE_XML_XML_SCAN_MODE_H
