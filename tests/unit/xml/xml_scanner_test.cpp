// The escape-aware scanners and StoreText.
#include "xml/xml_scanner.h"

#include <gtest/gtest.h>

#include "xml_test_text.h"

namespace sable {
namespace {

using testing::U8;
using testing::W;

// Tests the low-level scanning that works on raw wide text, with a backslash as the escape
// character. The searches return a pointer, which the tests turn into an offset; a search that
// finds nothing returns the end of the text, not null. Counting and copying unescaped text work as
// a pair, the first giving the size that the second fills. StoreText brings trimming and
// unescaping together and reports whether anything was stored.
TEST(XmlScannerTest, CharacterClasses) {
  for (SableWChar c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) {
    EXPECT_TRUE(IsAsciiSpace(c)) << c;
    EXPECT_TRUE(IsWideSpace(c)) << c;
  }
  // 0x85 and 0xA0 are white space in Unicode terms for some libraries, but neither class accepts
  // them here.
  for (SableWChar c : {0x00, 0x08, 0x0E, 0x85, 0xA0, 0x41}) {
    EXPECT_FALSE(IsAsciiSpace(c)) << c;
    EXPECT_FALSE(IsWideSpace(c)) << c;
  }
  for (SableWChar c : {0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_FALSE(IsAsciiSpace(c)) << c;
    EXPECT_TRUE(IsWideSpace(c)) << c;
  }
  EXPECT_TRUE(IsWhiteSpaceOnly(WStringView()));
  // The three escaped bytes are the UTF-8 form of U+3000, a space only to the wide class.
  EXPECT_TRUE(IsWhiteSpaceOnly(W(" \r\n\t\xE3\x80\x80")));
  EXPECT_FALSE(IsWhiteSpaceOnly(W(" x ")));
}

// Offsets of what each scanner finds in its text; -1 stands for the end.
TEST(XmlScannerTest, FindUnescapedStepsOverEscapedCharacters) {
  const struct {
    const char* text;
    int found;
  } cases[] = {{"ab<c", 2}, {"a\\<b<", 4}, {"a\\\\<", 3}, {"abc", -1}, {"ab\\", -1}, {"", -1}};
  // In a\<b< the escape hides the first bracket, so the hit is at 4. In a\\< the second backslash
  // is itself the escaped character, so the bracket at 3 counts.
  for (const auto& c : cases) {
    const WString text = W(c.text);
    const SableWChar* at = FindUnescaped(text.c_str(), u'<');
    EXPECT_EQ(at - text.c_str(), c.found < 0 ? static_cast<ptrdiff_t>(text.size()) : c.found) << c.text;
  }
}

TEST(XmlScannerTest, FindAnyUnescapedTestsTheCharacterAfterAnEscape) {
  const struct {
    const char* text;
    const char* set;
    int found;
  } cases[] = {{"ab c", " >", 2}, {"a\\ b", " >", 2}, {"a\\>", " >", 2}, {"abc", " >", -1},
               {"a\\\\b", "\\", 2}, {"a\\b\\", "\\", -1}};
  // Unlike FindUnescaped, this search can stop on an escaped character: in a\>, the bracket at 2
  // is a hit. The escape itself is not tested, so a\\b matches a backslash at 2, not at 1.
  for (const auto& c : cases) {
    const WString text = W(c.text);
    const SableWChar* at = FindAnyUnescaped(text.c_str(), W(c.set));
    EXPECT_EQ(at - text.c_str(), c.found < 0 ? static_cast<ptrdiff_t>(text.size()) : c.found) << c.text;
  }
}

TEST(XmlScannerTest, NoCaseSearchesPassOverCountingEscapes) {
  const struct {
    const char* text;
    const char* pattern;
    int found;
    int after;
  } cases[] = {
      {"x]]>", "]]>", 1, 4},  {"x]]\\>", "]]>", 1, 5}, {"-\\->", "-->", 0, 4}, {"\\-->", "-->", 1, 4},
      {"?\\\\>", "?>", -1, 0}, {"AbC", "abc", 0, 3},   {"ab", "abc", -1, 0},  {"", "?>", -1, 0},
  };
  for (const auto& c : cases) {
    const WString text = W(c.text);
    const WString pattern = W(c.pattern);
    const SableWChar* after = nullptr;
    // `after` is needed because a match can be longer than its pattern: in x]]\> three pattern
    // characters cover four of the text, from 1 to 5. Two escapes in a row leave a literal
    // backslash, which breaks the match.
    const SableWChar* at = FindNoCaseUnescaped(text.c_str(), pattern.c_str(), pattern.size(), u'\\', &after);
    if (c.found < 0) {
      EXPECT_EQ(at, text.c_str() + text.size()) << c.text;
    } else {
      EXPECT_EQ(at - text.c_str(), c.found) << c.text;
      EXPECT_EQ(after - text.c_str(), c.after) << c.text;
    }
  }
  EXPECT_TRUE(CompareNoCaseUnescaped(W("<![cdata[").c_str(), W("<![CDATA[").c_str(), 9, u'\\'));
  EXPECT_TRUE(CompareNoCaseUnescaped(W("a\\b").c_str(), W("ab").c_str(), 2, u'\\'));
  // An escape of 0 turns escaping off, so the backslash is compared like any other character.
  EXPECT_FALSE(CompareNoCaseUnescaped(W("a\\b").c_str(), W("ab").c_str(), 2, 0));
  EXPECT_FALSE(CompareNoCaseUnescaped(W("a").c_str(), W("ab").c_str(), 2, u'\\'));
}

TEST(XmlScannerTest, UnescapingKeepsTheSecondOfTwoEscapes) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {{"C:\\dir", "C:dir"}, {"C:\\\\dir", "C:\\dir"}, {"a\\<b", "a<b"}, {"\\\\\\", "\\"}, {"x\\", "x"}};
  for (const auto& c : cases) {
    const WString text = W(c.text);
    const SableWChar* end = text.c_str() + text.size();
    // The buffer gets exactly the counted size, so the copy must end at its last character; a
    // leftover question mark would show a gap. Three backslashes give one: the first escapes the
    // second, and the third has nothing to escape and is dropped.
    WString out(CountUnescaped(text.c_str(), end, u'\\'), u'?');
    EXPECT_EQ(CopyUnescaped(text.c_str(), end, u'\\', &out[0]), out.c_str() + out.size());
    EXPECT_EQ(U8(out), c.result) << c.text;
  }
}

TEST(XmlScannerTest, StoreTextLeavesTheTargetWhenNothingIsLeft) {
  const WString text = W("  C:\\dir  ");
  const SableWChar* begin = text.c_str();
  const SableWChar* end = begin + text.size();
  WString target = W("old");
  EXPECT_TRUE(StoreText(begin, end, target, false, u'\\'));
  EXPECT_EQ(U8(target), "  C:dir  ");
  EXPECT_TRUE(StoreText(begin, end, target, true, u'\\'));
  EXPECT_EQ(U8(target), "C:dir");
  EXPECT_TRUE(StoreText(begin, end, target, true, 0));
  EXPECT_EQ(U8(target), "C:\\dir");
  target = W("old");
  // These two characters are both spaces, so trimming leaves nothing. That, a reversed range and a
  // null end all return false and keep the old target.
  EXPECT_FALSE(StoreText(begin, begin + 2, target, true, u'\\'));
  EXPECT_FALSE(StoreText(begin + 3, begin + 2, target, false, u'\\'));
  EXPECT_FALSE(StoreText(begin, nullptr, target, false, u'\\'));
  EXPECT_EQ(U8(target), "old");
}

}  // namespace
}  // namespace sable
