// Text conversion: UTF-8 on every platform, and the ANSI code page's ASCII subset.
#include "platform/text_codec.h"

#include <gtest/gtest.h>

namespace sable {
namespace {

// Runs byte strings through the decoder and compares UTF-16 units, then checks the way back and
// the ANSI functions on ASCII text. Malformed input is replaced by U+FFFD, not refused.
struct Utf8Case {
  std::string bytes;
  std::u16string expected;
};

class Utf8ToWideTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWideTest, DecodesOrReplaces) {
  const WString got = Utf8ToWide(GetParam().bytes);
  EXPECT_EQ(std::u16string(got.begin(), got.end()), GetParam().expected);
}

// The number of replacements matters: the overlong pair gives two and the encoded surrogate three,
// one per byte, while a lone lead byte gives one.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToWideTest, ::testing::Values(
    Utf8Case{"", u""},
    Utf8Case{"plain <ascii/>", u"plain <ascii/>"},
    Utf8Case{"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    Utf8Case{"\xE2\x82\xAC", u"\u20AC"},
    Utf8Case{"\xF0\x9F\x98\x80", u"\U0001F600"},             // a surrogate pair
    Utf8Case{"a\xFF" "b", u"a\uFFFDb"},                         // a byte that starts nothing
    Utf8Case{"\xC3", u"\uFFFD"},                                // cut at the end
    Utf8Case{"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong form
    Utf8Case{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
    Utf8Case{std::string("a\0b", 3), std::u16string(u"a\0b", 3)}));

TEST(WideToUtf8Test, RoundTripsAndReplacesLoneSurrogates) {
  const std::u16string text = u"x\u00E9\u20AC\U0001F600";
  EXPECT_EQ(WideToUtf8(WString(text.begin(), text.end())), "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The literal is split because "b" is a hex digit and would otherwise join the escape. The lone
  // surrogate must come out as EF BF BD, the UTF-8 form of U+FFFD.
  const std::u16string lone = u"a\xD800" u"b";
  EXPECT_EQ(WideToUtf8(WString(lone.begin(), lone.end())), "a\xEF\xBF\xBD" "b");
}

TEST(AnsiCodecTest, AsciiRoundTrips) {
  const std::string ascii = "C:\\img\\fdl.bin <Product name=\"A\"/>";
  const WString wide = AnsiToWide(ascii.data(), ascii.size());
  EXPECT_EQ(wide, AsciiToWide(ascii));
  EXPECT_EQ(WideToAnsi(wide), ascii);
  EXPECT_TRUE(AnsiToWide("", 0).empty());
}

}  // namespace
}  // namespace sable
