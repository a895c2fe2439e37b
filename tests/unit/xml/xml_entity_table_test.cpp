// The entity table: matching and decoding.
#include "xml/xml_entity_table.h"

#include <gtest/gtest.h>

#include "xml_test_text.h"

namespace sable {
namespace {

using testing::U8;
using testing::W;

// Pins down the entity table from both sides: the ready-made default table and tables built entry
// by entry with Append. Narrow literals become wide text through W, and results come back through
// U8 so that failures print readably. The decoding cases all rest on MatchAt's rule that a
// reference counts only when it is present in full.
TEST(XmlEntityTableTest, DefaultTableHoldsTheFiveReferencesInOrder) {
  const XmlEntityTable& table = DefaultEntityTable();
  ASSERT_EQ(table.Count(), 5u);
  const char* references[] = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};
  const char characters[] = {'&', '"', '\'', '<', '>'};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(table.At(i).character, static_cast<SableWChar>(characters[i]));
    EXPECT_EQ(U8(table.At(i).reference), references[i]);
    EXPECT_EQ(table.At(i).referenceLength, static_cast<int32_t>(std::string(references[i]).size()));
  }
}

TEST(XmlEntityTableTest, DecodesInOnePass) {
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"x &lt; y &amp;amp; z", "x < y &amp; z"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"a&amp;lt;b", "a&lt;b"},
      {"&lt!", "&lt!"},
      {"&lt", "&lt"},
      {"&LT;", "&LT;"},
      {"&#60; &nbsp; & &", "&#60; &nbsp; & &"},
      {"&&lt;", "&<"},
      {"", ""},
  };
  // Decoded output is not scanned again: "a&amp;lt;b" gives "a&lt;b", not "a<b". Text that is no
  // complete, exactly spelled entry passes through unchanged, as "&LT;" does. The view and pointer
  // overloads must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(U8(DefaultEntityTable().Decode(W(c.text))), c.decoded) << c.text;
    EXPECT_EQ(U8(DefaultEntityTable().Decode(W(c.text).c_str())), c.decoded) << c.text;
  }
  // The cast selects the pointer overload, where null counts as empty text.
  EXPECT_TRUE(DefaultEntityTable().Decode(static_cast<const SableWChar*>(nullptr)).empty());
}

TEST(XmlEntityTableTest, MatchAtNeedsTheWholeReferenceBeforeTheEnd) {
  const XmlEntityTable& table = DefaultEntityTable();
  const WString text = W("&lt;&am");
  ASSERT_NE(table.MatchAt(text.c_str()), nullptr);
  EXPECT_EQ(table.MatchAt(text.c_str())->character, u'<');
  // Offset 4 leaves "&am", which the terminator cuts short; in the next check an end at offset 3
  // cuts off the semicolon.
  EXPECT_EQ(table.MatchAt(text.c_str() + 4), nullptr);
  EXPECT_EQ(table.MatchAt(text.c_str(), text.c_str() + 3), nullptr);
  EXPECT_NE(table.MatchAt(text.c_str(), text.c_str() + 4), nullptr);
  EXPECT_EQ(table.MatchAt(nullptr), nullptr);
}

TEST(XmlEntityTableTest, FirstEntryInTableOrderWins) {
  XmlEntityTable table;
  ASSERT_TRUE(table.Append(u'1', W("&a")));
  ASSERT_TRUE(table.Append(u'2', W("&ab")));
  // "&a" was appended first, so it matches before the longer "&ab" and the b is left over as plain
  // text.
  EXPECT_EQ(U8(table.Decode(W("&ab"))), "1b");
}

TEST(XmlEntityTableTest, RefusesReferencesThatCouldNotBeDecoded) {
  XmlEntityTable table;
  EXPECT_FALSE(table.Append(u'x', WStringView()));
  // Ten characters are one too many, while nine still fit. Refused entries leave no trace, so
  // Count ends at 1.
  EXPECT_FALSE(table.Append(u'x', W("0123456789")));
  EXPECT_FALSE(table.Append(u'x', WStringView(SABLE_WIDE("a\0b"), 3)));
  EXPECT_TRUE(table.Append(u'x', W("012345678")));
  EXPECT_EQ(table.Count(), 1u);
}

}  // namespace
}  // namespace sable
