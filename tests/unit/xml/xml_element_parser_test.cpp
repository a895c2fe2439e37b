// The element parser: trees, return positions, error codes, positions and messages.
#include "xml/xml_element_parser.h"

#include <gtest/gtest.h>

#include "xml/xml_node.h"
#include "xml/xml_parse_context.h"
#include "xml/xml_scan_mode.h"
#include "xml_test_text.h"

namespace sable {
namespace {

using testing::Dump;
using testing::U8;
using testing::W;

// Stands for a null return in the result column. Offsets start at 0, so -1 cannot collide with
// one. It is a separate constant from XmlParseError::kNone, which the tables write as kOk.
constexpr int kNone = -1;

// One row of the tables below. The test reads errorAt and message when an error is expected and
// skips them otherwise, so the 0 and "" in rows without an error are fillers.
struct ParseCase {
  const char* text;
  // Written as name[attribute=value]"text"{children}, with empty parts left out. An element's own
  // text stands before its children even when it came after them in the source.
  const char* tree;       // Dump of the root after the parse
  // Counted in wide units, not in the UTF-8 bytes of the literal: the row with three non-ASCII
  // characters between <a> and </a> ends at 3 + 3 + 4 = 10.
  int result;             // offset of the returned position, or kNone
  XmlParseError error;    // the error recorded, kNone for none
  int errorAt;            // offset of the error position
  const char* message;    // the error text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << "text: " << c.text; }

class ParseElementTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseElementTest, GivesTreePositionAndError) {
  const ParseCase& c = GetParam();
  // Has to outlive the checks, because both the result and the context's error position are
  // compared as pointers into it.
  const WString text = W(c.text);
  XmlParseContext context;
  XmlNode root;
  const SableWChar* result = root.ParseElement(text.c_str(), context);
  // Checked before the result because a failed parse also leaves a tree: the elements built up to
  // the failure stay in the root.
  EXPECT_EQ(Dump(root), c.tree);
  if (c.result == kNone) {
    EXPECT_EQ(result, nullptr);
  } else {
    // Stops the test before the subtraction below could be done on a null pointer.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result - text.c_str(), c.result);
  }
  EXPECT_EQ(context.errorCode, c.error);
  // The flag and the code have to agree, so that a caller may test either one.
  EXPECT_EQ(context.errorSet, c.error != XmlParseError::kNone);
  if (c.error != XmlParseError::kNone) {
    EXPECT_EQ(context.errorPosition - text.c_str(), c.errorAt);
    EXPECT_EQ(U8(context.errorText), c.message);
  }
}

// Says that no error was recorded, not that the parse succeeded: rows such as "<a" pair it with a
// null result.
const XmlParseError kOk = XmlParseError::kNone;
const XmlParseError kEmptyTag = XmlParseError::kEmptyTagNotClosed;
const XmlParseError kNotClosed = XmlParseError::kElementNotClosed;
const XmlParseError kMismatch = XmlParseError::kEndTagMismatch;
const XmlParseError kAttribute = XmlParseError::kAttributeError;

// White space alone is provisional text: in "<a> <b/> y <c/>z</a>" the first " " gives way to " y
// ", which then stays, and "z" is dropped. An attribute name is not ended by ">": in "<a b><c
// d='1'/></a>" it runs to the next space and becomes "b><c", and the "/>" closes a itself at 15,
// leaving "</a>" unread. In the DOCTYPE row the name starting at 10 meets neither a space nor "="
// before the text ends, which is the attribute error.
const ParseCase kStructureCases[] = {
    {"<?xml version=\"1.0\"?>\r\n<!-- made by hand -->\r\n\t<a/>\r\n", "a", 51, kOk, 0, ""},
    {"<a>  </a>", "a\"  \"", 9, kOk, 0, ""},
    {"<a>x<b/>y</a>", "a\"x\"{b}", 13, kOk, 0, ""},
    {"<a> <b/> y <c/>z</a>", "a\" y \"{b,c}", 20, kOk, 0, ""},
    {"<a/>tail", "a", 4, kOk, 0, ""},
    {"<a\tb='1'\r\n/>", "a[b=1]", 12, kOk, 0, ""},
    {"<a b='1' c=\"2\" d=3 e ></a>", "a[b=1,c=2,d=3,e=]", 26, kOk, 0, ""},
    {"<a b=c/></a>", "a[b=c/]", 12, kOk, 0, ""},
    {"<a b=c>t</a>", "a[b=c]\"t\"", 12, kOk, 0, ""},
    {"<a x=\"1\" x=\"2\" =\"3\"/>", "a[x=1,x=2,=3]", 21, kOk, 0, ""},
    {"<a b><c d='1'/></a>", "a[b><c=,d=1]", 15, kOk, 0, ""},
    {"<a><!-- x y --><![CDATA[x<y]]></a>", "a{#COMMENT\" x y \",#CDATA\"x<y\"}", 34, kOk, 0, ""},
    {"<a><!--1--><!--2--><![cdata[3]]></a>", "a{#COMMENT\"1\",#COMMENT\"2\",#CDATA\"3\"}", 36, kOk, 0, ""},
    {"<a><!--></a>", "a{#COMMENT}", 12, kOk, 0, ""},
    {"<?><!-- c --><![CDATA[ d ]]><a/>", "a", 32, kOk, 0, ""},
    {"<a><?pi x?> <b/></a>", "a{b}", 20, kOk, 0, ""},
    {"<a><!-- a -\\-> b --></a>", "a\" b -->\"{#COMMENT\" a \"}", 24, kOk, 0, ""},
    {"<a><>x<b/></></a>", "a", 17, kOk, 0, ""},
    {"<r><a>t</a >u</r>", "r\">u\"{a\"t\"}", 17, kOk, 0, ""},
    {"<a></\ta>", "a", 8, kOk, 0, ""},
    {"<a><b><c>deep</c></b></a>", "a{b{c\"deep\"}}", 25, kOk, 0, ""},
    {"<a>x<b/>", "a\"x\"{b}", 8, kOk, 0, ""},
    {"  </a>", "", 2, kOk, 0, ""},
    {"<a><b></x></b></a>", "a{b}", kNone, kMismatch, 10, "'<b> ... </x>' is not wel-formed."},
    {"<!DOCTYPE x><a/>", "!DOCTYPE", kNone, kAttribute, 10, "<!DOCTYPE> attribute has error "},
};

// Text that runs out inside a start tag or before the first element gives null, often with no
// error recorded. For an open element, held text decides: "<a><b/>" fails, while "<a>x<b/>" in the
// table above is accepted, and so is the cut CDATA row here, which returns 17. A mismatch is
// placed after the end tag's ">", a cut end tag after its "</": "<abcdefgh></abcd" gives 10 + 2 =
// 12. A tab or line break after the end name counts as part of it, so "</a\t>" does not match a.
const ParseCase kFailureCases[] = {
    {"", "", kNone, kOk, 0, ""},
    {"no markup", "", kNone, kOk, 0, ""},
    {"<", "", kNone, kOk, 0, ""},
    {"<a", "", kNone, kOk, 0, ""},
    {"<a b=1", "a[b=1]", kNone, kOk, 0, ""},
    {"<a b='1", "a[b=1]", kNone, kOk, 0, ""},
    {"<!-- never closed", "", kNone, kOk, 0, ""},
    {"<?pi never closed", "", kNone, kOk, 0, ""},
    {"<a><?pi cut", "a", kNone, kOk, 0, ""},
    {"<a / >", "a", kNone, kEmptyTag, 4, "Element must be closed."},
    {"<a>text", "a", kNone, kNotClosed, 3, "a must be closed with </a>"},
    {"<a>", "a", kNone, kNotClosed, 3, "a must be closed with </a>"},
    {"<a><b/>text", "a{b}", kNone, kNotClosed, 7, "it must be closed with </a>"},
    {"<a><b/>", "a{b}", kNone, kNotClosed, 7, "it must be closed with </a>"},
    {"<a></a", "a", kNone, kNotClosed, 5, "it must be closed with </a>"},
    {"<a><b>x</b", "a{b\"x\"}", kNone, kNotClosed, 9, "it must be closed with </b>"},
    {"<a><!-- cut", "a{#COMMENT\" cut\"}", kNone, kNotClosed, 11, "it must be closed with </a>"},
    {"<a>x<![CDATA[ cut", "a\"x\"{#CDATA\" cut\"}", 17, kOk, 0, ""},
    {"<a></b>", "a", kNone, kMismatch, 7, "'<a> ... </b>' is not wel-formed."},
    {"<A></a>", "A", kNone, kMismatch, 7, "'<A> ... </a>' is not wel-formed."},
    {"<a></a\t>", "a", kNone, kMismatch, 8, "'<a> ... </a\t>' is not wel-formed."},
    {"<a></a\r\n>", "a", kNone, kMismatch, 9, "'<a> ... </a\r\n>' is not wel-formed."},
    // End names that share a prefix or all but their last unit with the open element's name.
    {"<ab></a>", "ab", kNone, kMismatch, 8, "'<ab> ... </a>' is not wel-formed."},
    {"<a></ab>", "a", kNone, kMismatch, 8, "'<a> ... </ab>' is not wel-formed."},
    {"<abcde></abcdf>", "abcde", kNone, kMismatch, 15, "'<abcde> ... </abcdf>' is not wel-formed."},
    {"<abcdefghi><x/></abcdefghj>", "abcdefghi{x}", kNone, kMismatch, 27,
     "'<abcdefghi> ... </abcdefghj>' is not wel-formed."},
    {"<abcdefgh><x/></abcdefgh", "abcdefgh{x}", kNone, kNotClosed, 16, "it must be closed with </abcdefgh>"},
    {"<abcdefgh></abcd", "abcdefgh", kNone, kNotClosed, 12, "it must be closed with </abcdefgh>"},
    {"<r><abcdefgh>t</abcdefgh >u</r>", "r\">u\"{abcdefgh\"t\"}", 31, kOk, 0, ""},
    {"<a b>", "a", kNone, kAttribute, 3, "<a> attribute has error "},
    {"<a bc", "a", kNone, kAttribute, 3, "<a> attribute has error "},
    {"<a b\t></a>", "a", kNone, kAttribute, 3, "<a> attribute has error "},
    {"<a x='1' b>", "a[x=1]", kNone, kAttribute, 9, "<a> attribute has error "},
};

// A backslash is removed and the unit after it kept, so "C:\\\\dir" in the literal, two
// backslashes in the text, is stored with one. The five named references are decoded in a single
// pass, so "&amp;amp;" becomes "&amp;", and numeric ones stay as written. CDATA and comments are
// stored verbatim. Result offsets count the source, before anything is removed or decoded.
const ParseCase kTextCases[] = {
    {"<a>C:\\dir\\file</a>", "a\"C:dirfile\"", 18, kOk, 0, ""},
    {"<a>C:\\\\dir</a>", "a\"C:\\dir\"", 14, kOk, 0, ""},
    {"<a>a\\<b</a>", "a\"a<b\"", 11, kOk, 0, ""},
    {"<a>\\&amp;</a>", "a\"&\"", 13, kOk, 0, ""},
    {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "a\"<>&\"'\"", 32, kOk, 0, ""},
    {"<a>&#60; &nbsp; & &lt</a>", "a\"&#60; &nbsp; & &lt\"", 25, kOk, 0, ""},
    {"<a>x &lt; y &amp;amp; z</a>", "a\"x < y &amp; z\"", 27, kOk, 0, ""},
    {"<a v=\"x\\\"y\" w='C:\\dir' u=a\\&amp;b/></a>", "a[v=x\"y,w=C:dir,u=a&b/]", 39, kOk, 0, ""},
    {"<a v='&lt;&#60;'/>", "a[v=<&#60;]", 18, kOk, 0, ""},
    {"<a><![CDATA[C:\\dir &amp;]]><!--\\&lt;--></a>", "a{#CDATA\"C:\\dir &amp;\",#COMMENT\"\\&lt;\"}", 43, kOk, 0, ""},
    {"<a>\xE4\xB8\x8B\xE8\xBD\xBD\xE2\x80\x83</a>", "a\"\xE4\xB8\x8B\xE8\xBD\xBD\xE2\x80\x83\"", 10, kOk, 0, ""},
    {"<a>\xE2\x80\x83<b/>x</a>", "a\"x\"{b}", 13, kOk, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Structure, ParseElementTest, ::testing::ValuesIn(kStructureCases));
INSTANTIATE_TEST_SUITE_P(Failures, ParseElementTest, ::testing::ValuesIn(kFailureCases));
INSTANTIATE_TEST_SUITE_P(Texts, ParseElementTest, ::testing::ValuesIn(kTextCases));

// Run once with the processor's scans and once with the scalar ones that a processor without
// SSE2 takes.
class ParseElementScanModeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { AllowXmlSse2(GetParam()); }
  // Puts the switch back, so that a scalar run does not carry over into tests that run later.
  void TearDown() override { AllowXmlSse2(true); }
};

// Character data is scanned in blocks where the processor allows; every position of a special
// character within and across blocks must give what a character-by-character scan gives.
TEST_P(ParseElementScanModeTest, LongStretchesAreScannedLikeShortOnes) {
  // An SSE2 register is 16 bytes wide, so moving the special character through offsets 0 to 39
  // takes it across at least two block ends for any unit width.
  for (size_t k = 0; k < 40; ++k) {
    const std::string spaces(k, ' ');
    const std::string letters(k, 'y');
    // Where the stretch before <b/> is all white space, the later "x" replaces it. U+3000 and an
    // escaped space count as white space here, but U+00E9 does not, so that stretch is kept and
    // "x" is dropped. The vertical tab and form feed row depends on k: with k = 0 no letters
    // follow, and "x" wins. The rows that stop after a backslash differ: unfinished character data
    // is not stored, while an unfinished attribute value is, without the backslash.
    const struct {
      std::string text;
      std::string tree;
    } cases[] = {
        {"<a>" + spaces + "&amp;" + letters + "</a>", "a\"" + spaces + "&" + letters + "\""},
        {"<a>" + letters + "\\<" + spaces + "</a>", "a\"" + letters + "<" + spaces + "\""},
        {"<a>" + spaces + "\t\r\n<b/>x</a>", "a\"x\"{b}"},
        {"<a>" + spaces + "\xE3\x80\x80" + spaces + "<b/>x</a>", "a\"x\"{b}"},
        {"<a>" + spaces + "\\ <b/>x</a>", "a\"x\"{b}"},
        {"<a>" + spaces + "\xC3\xA9<b/>x</a>", "a\"" + spaces + "\xC3\xA9\"{b}"},
        {"<a>" + spaces + "\x0B\x0C" + letters + "<b/>x</a>",
         k == 0 ? "a\"x\"{b}" : "a\"" + spaces + "\x0B\x0C" + letters + "\"{b}"},
        {"<a>" + letters + "\\", "a"},
        {"<a v='" + letters + "&amp;" + letters + "'/>", "a[v=" + letters + "&" + letters + "]"},
        {"<a v='" + letters + "\\'" + spaces + "\"' w=\"" + letters + "\\\\\"/>",
         "a[v=" + letters + "'" + spaces + "\",w=" + letters + "\\]"},
        {"<a v='" + letters + "\\", "a[v=" + letters + "]"},
        {"<a v=\"" + letters + "'", "a[v=" + letters + "']"},
    };
    for (const auto& c : cases) {
      // A new context and root for each case, since a context keeps its first error and a root
      // keeps its text across parses.
      XmlParseContext context;
      XmlNode root;
      const WString text = W(c.text);
      // The result is ignored because some of the cases are cut off and cannot succeed; the tree
      // is what the two kinds of scan must agree on.
      root.ParseElement(text.c_str(), context);
      EXPECT_EQ(Dump(root), c.tree) << k << ": " << c.text;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Sse2AndScalar, ParseElementScanModeTest, ::testing::Bool());

TEST(ParseElementContextTest, TrimsTextsAndValuesWhenAsked) {
  XmlParseContext context;
  context.trimText = true;
  XmlNode root;
  const WString text = W("<a v=' \t y  ' w='   '>  x \xE2\x80\x83<b/>  </a>");
  ASSERT_NE(root.ParseElement(text.c_str(), context), nullptr);
  // Trimming reaches U+2003 as well as ASCII blanks. The value of w is trimmed to nothing, yet the
  // attribute itself stays.
  EXPECT_EQ(Dump(root), "a[v=y,w=]\"x\"{b}");
}

TEST(ParseElementContextTest, KeepsReferencesWhenDecodingIsOff) {
  XmlParseContext context;
  // Turns off reference decoding and nothing else: the backslash before "&gt;" is still removed.
  context.decodeEntities = false;
  XmlNode root;
  const WString text = W("<a v='&lt;'>&amp;\\&gt;</a>");
  ASSERT_NE(root.ParseElement(text.c_str(), context), nullptr);
  EXPECT_EQ(Dump(root), "a[v=&lt;]\"&amp;&gt;\"");
}

TEST(ParseElementContextTest, UsesTheContextsEscapeCharacterForStoring) {
  XmlParseContext context;
  context.escapeCharacter = u'^';
  XmlNode root;
  // The search for the end of text still honours backslash; only "^" is removed.
  const WString text = W("<a v='^x\\'y'>C:\\dir ^^ ^&amp;\\<</a>");
  // The "\\'" inside the value does not end it, because the search honours backslash, but both
  // units are stored since "^" is now the escape character. In the text "^^" gives one "^", and
  // "^&amp;" loses its "^" and is then decoded to "&".
  ASSERT_NE(root.ParseElement(text.c_str(), context), nullptr);
  EXPECT_EQ(Dump(root), "a[v=x\\'y]\"C:\\dir ^ &\\<\"");

  // Zero turns the removal off, so the backslash in the path below is stored.
  context.escapeCharacter = 0;
  // The first root already holds text and would not read the new character data.
  XmlNode fresh;
  const WString verbatim = W("<a>C:\\dir</a>");
  ASSERT_NE(fresh.ParseElement(verbatim.c_str(), context), nullptr);
  EXPECT_EQ(Dump(fresh), "a\"C:\\dir\"");
}

TEST(ParseElementContextTest, DecodesWithTheContextsTable) {
  XmlEntityTable table;
  // The character comes first and the reference that stands for it second, so "#e" in the source
  // is stored as U+00E9.
  ASSERT_TRUE(table.Append(u'\x00e9', W("#e")));
  ASSERT_TRUE(table.Append(u'\x4e0b', W("\xE2\x82\xAC")));  // a reference that starts above U+00FF
  XmlParseContext context;
  // The context's table replaces the built-in references instead of adding to them, which is why
  // "&amp;" stays undecoded in the expected value. The context holds a pointer, so the table has
  // to live through the parse.
  context.entityTable = &table;
  XmlNode root;
  const WString text = W("<a v='#e&amp;'>\xE2\x82\xAC#e</a>");
  ASSERT_NE(root.ParseElement(text.c_str(), context), nullptr);
  EXPECT_EQ(Dump(root), "a[v=\xC3\xA9&amp;]\"\xE4\xB8\x8B\xC3\xA9\"");
}

TEST(ParseElementContextTest, ToleratesMismatchedEndTagsWhenAsked) {
  XmlParseContext context;
  context.tolerateMismatchedEndTags = true;
  XmlNode root;
  const WString text = W("<a><b>1</c>2</b></x>x<d/></a>tail");
  const SableWChar* result = root.ParseElement(text.c_str(), context);
  ASSERT_NE(result, nullptr);
  // The position right after "</a>", with "tail" unread. The unmatched "</c>" and "</x>" record no
  // error, and the "2" and "x" that follow them are not stored.
  EXPECT_EQ(result - text.c_str(), 29);
  EXPECT_EQ(Dump(root), "a{b\"1\",d}");
  EXPECT_FALSE(context.errorSet);
}

TEST(ParseElementContextTest, KeepsTheFirstErrorOfTheContext) {
  XmlParseContext context;
  XmlNode root;
  const WString first = W("<a></b>");
  EXPECT_EQ(root.ParseElement(first.c_str(), context), nullptr);
  const WString second = W("<c / >");
  // This parse fails for a reason of its own, but the context already holds an error and keeps it.
  // Starting a parse does not clear the context.
  EXPECT_EQ(root.ParseElement(second.c_str(), context), nullptr);
  EXPECT_EQ(context.errorCode, XmlParseError::kEndTagMismatch);
  // Still points into the first text, which therefore has to be alive here; 7 is the length of
  // "<a></b>".
  EXPECT_EQ(context.errorPosition, first.c_str() + 7);
  EXPECT_EQ(U8(context.errorText), "'<a> ... </b>' is not wel-formed.");
  // A caller that reuses a context has to do this to learn about the next failure, as the repeated
  // parse shows.
  context.ClearError();
  EXPECT_EQ(root.ParseElement(second.c_str(), context), nullptr);
  EXPECT_EQ(context.errorCode, XmlParseError::kEmptyTagNotClosed);
}

TEST(ParseElementRootTest, KeepsNameAndTextOfAnEarlierParse) {
  XmlParseContext context;
  XmlNode root;
  const WString first = W("<r a='1'>hello<old/></r>");
  ASSERT_NE(root.ParseElement(first.c_str(), context), nullptr);
  // A root that holds text does not read the new first character data, nor later stretches.
  const WString second = W("<s>world<c/>more</s>");
  // Attributes and children are replaced by the new parse, while "hello" survives because it is
  // more than white space.
  ASSERT_NE(root.ParseElement(second.c_str(), context), nullptr);
  EXPECT_EQ(Dump(root), "s\"hello\"{c}");
  // An empty name leaves the name as it was.
  const WString third = W("<>y</>");
  // The end name is empty but the root is still called s, so the two do not match. The children of
  // the previous parse are gone even though this one fails.
  EXPECT_EQ(root.ParseElement(third.c_str(), context), nullptr);
  EXPECT_EQ(U8(context.errorText), "'<s> ... </>' is not wel-formed.");
  EXPECT_EQ(Dump(root), "s\"hello\"");
}

TEST(ParseElementRootTest, WhiteSpaceTextOfAnEarlierParseIsReplaced) {
  XmlParseContext context;
  XmlNode root;
  const WString first = W("<r>\r\n\t<x/>\r\n</r>");
  ASSERT_NE(root.ParseElement(first.c_str(), context), nullptr);
  // The stretch after <x/> has replaced the one before it, which also had a tab. Being white space
  // too, it can be replaced in turn by the next parse.
  EXPECT_EQ(U8(root.Text()), "\r\n");
  const WString second = W("<s>new<c/></s>");
  ASSERT_NE(root.ParseElement(second.c_str(), context), nullptr);
  EXPECT_EQ(Dump(root), "s\"new\"{c}");
}

TEST(ParseElementRootTest, TreeDoesNotReferToTheCallersText) {
  XmlParseContext context;
  XmlNode root;
  WString text = W("<a v='1'>x<b>y</b></a>");
  ASSERT_NE(root.ParseElement(text.c_str(), context), nullptr);
  // Overwrites in place: the length is unchanged, so the buffer is not reallocated, and a view
  // into it would now show "#".
  text.assign(text.size(), u'#');
  EXPECT_EQ(Dump(root), "a[v=1]\"x\"{b\"y\"}");
}

TEST(ParseElementRootTest, ParsesOneOfItsOwnStringsAgain) {
  XmlParseContext context;
  XmlNode root;
  const WString text = W("<a><b>&lt;c/&gt;</b></a>");
  // Decoding turns the child's text into markup, "<c/>", which can be parsed in its own right.
  ASSERT_NE(root.ParseElement(text.c_str(), context), nullptr);
  // The child's text is a view into the root's storage, which the new parse releases.
  ASSERT_EQ(U8(root.ChildAt(0).Text()), "<c/>");
  // The input lies in storage owned by the root being parsed into, so the parser has to take its
  // copy before it lets the old tree go.
  EXPECT_NE(root.ParseElement(root.ChildAt(0).Text().data(), context), nullptr);
  EXPECT_EQ(Dump(root), "c");
}

TEST(ParseElementRootTest, FailedParseKeepsWhatItBuilt) {
  XmlParseContext context;
  XmlNode root;
  const WString text = W("<a x='1'><b y='2'><c/>text<d><!--note--></d><e z");
  EXPECT_EQ(root.ParseElement(text.c_str(), context), nullptr);
  // The element e is in the tree although its attribute z failed, so elements are linked to their
  // parent before their attributes are read.
  EXPECT_EQ(Dump(root), "a[x=1]{b[y=2]\"text\"{c,d{#COMMENT\"note\"},e}}");
  EXPECT_EQ(context.errorCode, XmlParseError::kAttributeError);
  EXPECT_EQ(U8(context.errorText), "<e> attribute has error ");
  // The path leads through b and d to the comment. Parent links have to hold in a tree left by a
  // failed parse as well.
  ASSERT_EQ(root.ChildAt(0).ChildAt(1).ChildAt(0).Parent(), &root.ChildAt(0).ChildAt(1));
  EXPECT_EQ(root.ChildAt(0).ChildAt(1).ChildAt(0).Kind(), XmlNodeKind::kComment);
}

TEST(ParseElementRootTest, OwnedTextTellsWhetherTheRootWasClosed) {
  const struct {
    const char* text;
    bool closed;
  } cases[] = {{"<a></a>", true}, {"<a/>", true}, {"<a>x<b/>", false}, {"</a>", false}};
  for (const auto& c : cases) {
    const WString text = W(c.text);
    // One unit more than the length passed to the parser, for the terminator that the copy below
    // includes.
    std::unique_ptr<SableWChar[]> owned(new SableWChar[text.size() + 1]);
    std::copy(text.c_str(), text.c_str() + text.size() + 1, owned.get());
    XmlParseContext context;
    XmlNode root;
    // Starts as the opposite of the expected value, so the check fails if the parser leaves the
    // flag unwritten.
    bool closed = !c.closed;
    EXPECT_NE(root.ParseOwnedText(std::move(owned), text.size(), context, &closed), nullptr) << c.text;
    EXPECT_EQ(closed, c.closed) << c.text;
  }
}

TEST(ParseElementRootTest, NullPositionGivesNone) {
  XmlParseContext context;
  XmlNode root;
  // Handled like a text without markup: no position is returned and no error is recorded.
  EXPECT_EQ(root.ParseElement(nullptr, context), nullptr);
  EXPECT_FALSE(context.errorSet);
}

}  // namespace
}  // namespace sable
