// The number rules and trimming of configuration values.
#include "config/value_rules.h"

#include <gtest/gtest.h>

#include "config_documents.h"

namespace sable {
namespace {

using testing::Wide;

// The default is chosen per row to differ from what a wrong reading would give, so falling back
// and parsing can be told apart.
struct DecimalRow {
  const char* text;
  int32_t defaultValue;
  int32_t expected;
};

// Leading white space and one sign are accepted, and reading stops at the first character that is
// not a digit. Without any digit the default is returned, as for "+ 5", where a blank follows the
// sign.
TEST(ValueRulesTest, DecimalValueReadsALeadingNumberOrKeepsTheDefault) {
  // Values beyond 32 bits wrap: 4294967295 becomes -1, and 4294967297, which is 2^32 + 1, becomes
  // 1.
  const DecimalRow rows[] = {
      {"42", 7, 42},          {"  \t42", 7, 42},        {"+5", 7, 5},
      {"-12abc", 7, -12},     {"12 34", 7, 12},         {"", 7, 7},
      {"no", 1, 1},           {"-", 9, 9},              {"+ 5", 9, 9},
      {"x12", 3, 3},          {"0", 1, 0},              {"\n\r\v\f 8", 0, 8},
      {"2147483647", 0, 2147483647}, {"-2147483648", 0, INT32_MIN},
      {"4294967295", 0, -1},  {"4294967297", 0, 1},     {"00017", 0, 17},
  };
  for (const DecimalRow& row : rows) {
    EXPECT_EQ(DecimalValue(Wide(row.text), row.defaultValue), row.expected) << '"' << row.text << '"';
  }
  // This variant takes no default and gives 0 when there is no number.
  EXPECT_EQ(PlainDecimalValue(Wide("abc")), 0);
  EXPECT_EQ(PlainDecimalValue(Wide(" 2x")), 2);
}

TEST(ValueRulesTest, PrefixedHexValueNeedsExactlyALeadingLowerCaseOx) {
  // Nine hex digits keep the low 32 bits, so 0x123456789 loses its leading 1.
  const std::pair<const char*, uint32_t> rows[] = {
      {"0x1000", 0x1000u}, {"0xAbCdEf", 0xABCDEFu}, {"0x1Fzz", 0x1Fu}, {"0X1000", 0u},
      {" 0x1000", 0u},     {"1000", 0u},            {"0x", 0u},        {"", 0u},
      {"0xFFFFFFFF", 0xFFFFFFFFu}, {"0x123456789", 0x23456789u}, {"x10", 0u}, {"0xg1", 0u},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(PrefixedHexValue(Wide(text)), expected) << text;
}

TEST(ValueRulesTest, PartitionSizeAcceptsCapitalXBlanksAndDecimals) {
  // Hex digits without a prefix do not count as hex, so "abc" is 0; "-1" wraps to 2^32 - 1.
  const std::pair<const char*, uint32_t> rows[] = {
      {" 0X20 ", 32u}, {"32", 32u}, {"0x20", 32u}, {"abc", 0u}, {"-1", 4294967295u},
      {"\t0XfF\n", 255u}, {"", 0u}, {"0x", 0u}, {" 12k", 12u},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(PartitionSizeValue(Wide(text)), expected) << text;
}

TEST(ValueRulesTest, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
  // Only the ends are trimmed; the blank between a and b stays.
  EXPECT_EQ(TrimConfigSpace(Wide(" \t a b \r\n")), Wide("a b"));
  EXPECT_EQ(TrimConfigSpace(Wide("   ")), WString());
  EXPECT_EQ(TrimConfigSpace(WString()), WString());
}

}  // namespace
}  // namespace sable
