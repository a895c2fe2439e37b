// The configuration's number rules.
#include "config/value_rules.h"

namespace sable {

bool IsConfigSpace(SableWChar c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

WStringView TrimConfigSpace(WStringView text) {
  size_t begin = 0;
  // For a text of white space only, begin reaches end, the second loop does not run and the result
  // is empty. The result views the caller's characters and must not outlive them.
  size_t end = text.size();
  while (begin < end && IsConfigSpace(text[begin])) ++begin;
  while (end > begin && IsConfigSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

int32_t DecimalValue(WStringView text, int32_t defaultValue) {
  size_t i = 0;
  while (i < text.size() && IsConfigSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // A sign without a digit directly behind it also gives the default: "-" or "- 5" with default 1
  // returns 1.
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return defaultValue;
  // Unsigned arithmetic wraps instead of overflowing, which is what keeps the low bits.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
  }
  // For "-5" this forms 4294967291, which the cast returns as -5.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

uint32_t PrefixedHexValue(WStringView text) {
  // The prefix is matched exactly, so "0X10" and " 0x10" both give 0.
  if (text.size() < 2 || text[0] != u'0' || text[1] != u'x') return 0;
  uint32_t value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const SableWChar c = text[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<uint32_t>(c - u'0');
    } else if (c >= u'a' && c <= u'f') {
      digit = static_cast<uint32_t>(c - u'a' + 10);
    } else if (c >= u'A' && c <= u'F') {
      digit = static_cast<uint32_t>(c - u'A' + 10);
    } else {
      break;
    }
    // Each digit shifts the earlier ones up four bits, so from the ninth on the oldest drop out:
    // "0x123456789" ends as 0x23456789.
    value = (value << 4) | digit;
  }
  return value;
}

int32_t PlainDecimalValue(WStringView text) { return DecimalValue(text, 0); }

uint32_t PartitionSizeValue(WStringView text) {
  // Trimming and lowering go first because PrefixedHexValue accepts neither a leading space nor
  // "0X": " 0X10 " becomes "0x10" and gives 16, while "10" takes the decimal path and gives 10.
  WString lowered(TrimConfigSpace(text));
  for (SableWChar& c : lowered) c = FoldAsciiCase(c);
  if (lowered.size() >= 2 && lowered[0] == u'0' && lowered[1] == u'x') return PrefixedHexValue(lowered);
  return static_cast<uint32_t>(DecimalValue(lowered, 0));
}

}  // namespace sable
