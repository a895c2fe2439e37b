// The three number rules of the configuration, the partition size rule and white-space trimming.
#ifndef SABLE_CONFIG_VALUE_RULES_H
#define SABLE_CONFIG_VALUE_RULES_H

#include <cstdint>
#include <optional>

#include "platform/wide_text.h"

namespace sable {

// The six ASCII white-space characters (tab, line feed, vertical tab, form feed, carriage
// return, space): what the number rules skip and the trimming rules remove.
bool IsConfigSpace(SableWChar c);

// text without leading and trailing configuration white space.
WStringView TrimConfigSpace(WStringView text);

// A missing attribute or element reads exactly like an empty text.
inline WStringView TextOrEmpty(std::optional<WStringView> text) {
  return text ? *text : WStringView();
}

// After optional white space and an optional sign, at least one decimal digit: that number,
// reading stopping at the first other character. Otherwise defaultValue. Digits beyond the
// 32-bit range keep the low 32 bits of the number.
int32_t DecimalValue(WStringView text, int32_t defaultValue);

// "0x" (lower-case x, nothing before the zero) followed by hexadecimal digits of either case:
// that number, reading stopping at the first other character; otherwise 0. Keeps the low 32
// bits of longer numbers.
uint32_t PrefixedHexValue(WStringView text);

// DecimalValue with the default 0.
int32_t PlainDecimalValue(WStringView text);

// The "Partition" size: letters A-Z lowered and white space trimmed; then PrefixedHexValue when
// it begins with "0x", else DecimalValue with the default 0 (a negative number keeps its
// 32-bit pattern).
uint32_t PartitionSizeValue(WStringView text);

}  // namespace sable

#endif  // SABLE_CONFIG_VALUE_RULES_H
