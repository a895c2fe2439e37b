// Reading configuration files: encodings, the judging of the parse, unreadable files, and large
// generated configurations.
#include "config/parse_config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "platform/text_codec.h"
#include "support/config_generator.h"
#include "support/xml_tree.h"
#include "xml/xml_parse_context.h"
#include "xml/xml_scan_mode.h"
#include "xml_test_text.h"

namespace sable {
namespace {

using testing::ConfigEncoding;
using testing::ConfigGeneratorOptions;
using testing::CountNodes;
using testing::Dump;
using testing::GenerateConfig;
using testing::GeneratedConfigSummary;
using testing::TempDir;
using testing::ToWide;
using testing::U8;
using testing::W;
using testing::WriteFile;

std::string Utf16(const std::string& ascii, bool mark = true) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A generated configuration in encoding, with other than ASCII where the encoding can carry it.
std::string Generated(uint64_t seed, size_t bytes, ConfigEncoding encoding) {
  ConfigGeneratorOptions options;
  options.seed = seed;
  options.targetBytes = bytes;
  options.encoding = encoding;
  options.nonAscii = encoding != ConfigEncoding::kAnsi;
  return GenerateConfig(options);
}

TEST(ParseConfigBytesTest, JudgesThePositionTheParseGives) {
  const struct {
    std::string bytes;
    int32_t result;
    const char* tree;
  } cases[] = {
      {"", 0, ""},
      {"no markup", 0, ""},
      {"<a>x</a>", 1, "a\"x\""},
      {"<a>x</a>\r\n", 1, "a\"x\""},
      {"<a/>", 1, "a"},
      {"</a>", 1, ""},
      {"<a>x<b/>", 0, "a\"x\"{b}"},
      {"<a>", 0, "a"},
      {"<a></b>", 0, "a"},
      {std::string("<a>x</a>\0<b>", 11), 1, "a\"x\""},
      {std::string("<a>x\0</a>", 9), 0, "a"},
      {Utf16("<a>x</a>"), 1, "a\"x\""},
      {Utf16("<a>x</a>") + "\x41", 1, "a\"x\""},
      {Utf16("<a>x</a") + ">", 0, "a\"x\""},
      {"\xFF\xFE", 0, ""},
      {"\xFF\xFE<", 0, ""},
      {"\xFF", 0, ""},
      {Utf16("<a>x</a>", false), 0, ""},
  };
  for (const auto& c : cases) {
    XmlNode root;
    EXPECT_EQ(ParseConfigBytes(c.bytes.data(), c.bytes.size(), root), c.result) << c.bytes;
    EXPECT_EQ(Dump(root), c.tree) << c.bytes;
  }
}

TEST(ParseConfigBytesTest, Utf16AndAnsiGiveTheSameTree) {
  ConfigGeneratorOptions options;
  options.seed = 3;
  options.targetBytes = 16 * 1024;
  const std::string ansi = GenerateConfig(options);
  options.encoding = ConfigEncoding::kUtf16Le;
  const std::string utf16 = GenerateConfig(options);
  XmlNode fromAnsi;
  XmlNode fromUtf16;
  ASSERT_EQ(ParseConfigBytes(ansi.data(), ansi.size(), fromAnsi), 1);
  ASSERT_EQ(ParseConfigBytes(utf16.data(), utf16.size(), fromUtf16), 1);
  EXPECT_EQ(Dump(fromAnsi), Dump(fromUtf16));
  EXPECT_EQ(U8(fromAnsi.Name()), "SableConfig");
}

// Run once with the processor's scans and widening and once with the scalar ones that a
// processor without SSE2 takes.
class ParseConfigBytesScanModeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { AllowXmlSse2(GetParam()); }
  void TearDown() override { AllowXmlSse2(true); }
};

// Runs of ASCII are widened apart from the platform's conversion; the result must be the same.
TEST_P(ParseConfigBytesScanModeTest, ConvertsAnsiTextAsThePlatformDoes) {
  uint32_t state = 12345;
  for (int round = 0; round < 50; ++round) {
    std::string inner;
    for (int i = 0; i < 200; ++i) {
      state = state * 1103515245u + 12345u;
      // Odd rounds have long runs of ASCII, which are widened in blocks.
      const unsigned pick = (state >> 16) % (round % 2 == 0 ? 6 : 90);
      const char ascii[] = "aZ 09:;?@_\t";
      inner += pick < 3 ? static_cast<char>(0x80 + ((state >> 8) & 0x7F)) : ascii[(state >> 8) % 11];
    }
    const std::string bytes = "<a>" + inner + "</a>";
    XmlNode root;
    ASSERT_EQ(ParseConfigBytes(bytes.data(), bytes.size(), root), 1);
    ASSERT_EQ(root.Text(), WStringView(AnsiToWide(inner.data(), inner.size()))) << round;
  }
}

TEST(DecodeConfigTextTest, GivesTheTextTheParserReads) {
  const struct {
    std::string bytes;
    WString text;
  } cases[] = {
      {"", SABLE_WIDE("")},
      {"<a>x</a>", SABLE_WIDE("<a>x</a>")},
      {Utf16("<a/>"), WString(1, 0xFEFF) + SABLE_WIDE("<a/>")},  // the mark stays
      {Utf16("<a/>") + "x", WString(1, 0xFEFF) + SABLE_WIDE("<a/>")},  // an odd last byte is dropped
      {std::string("<a/>\0<b/>", 9), SABLE_WIDE("<a/>")},
      {Utf16("<a") + std::string(2, '\0') + Utf16("/>", false), WString(1, 0xFEFF) + SABLE_WIDE("<a")},
      {"\xFE\xFF<", AnsiToWide("\xFE\xFF<", 3)},  // a big-endian mark is ANSI text
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string& bytes = cases[i].bytes;
    EXPECT_EQ(U8(DecodeConfigText(bytes.data(), bytes.size())), U8(cases[i].text)) << "case " << i;
  }
}

TEST(ParseConfigBytesTest, EveryPrefixParsesOrFailsCleanly) {
  ConfigGeneratorOptions options;
  options.seed = 11;
  options.targetBytes = 6 * 1024;
  const std::string bytes = GenerateConfig(options);
  const size_t rootEnd = bytes.rfind("</SableConfig>") + std::string("</SableConfig>").size();
  const WString text = AnsiToWide(bytes.data(), bytes.size());
  for (size_t n = 0; n <= bytes.size(); ++n) {
    XmlNode root;
    ASSERT_EQ(ParseConfigBytes(bytes.data(), n, root), n >= rootEnd ? 1 : 0) << n;
    // The same prefix as wide text, with a fresh context each time so every error is seen.
    const WString prefix = text.substr(0, n);
    XmlParseContext context;
    XmlNode wide;
    const SableWChar* end = wide.ParseElement(prefix.c_str(), context);
    if (end != nullptr) {
      ASSERT_TRUE(end >= prefix.c_str() && end <= prefix.c_str() + n) << n;
    }
    if (context.errorSet) {
      ASSERT_TRUE(context.errorPosition >= prefix.c_str() && context.errorPosition <= prefix.c_str() + n) << n;
    }
  }
}

TEST_P(ParseConfigBytesScanModeTest, LargeGeneratedConfigurationsGiveTheWholeTree) {
  for (ConfigEncoding encoding : {ConfigEncoding::kAnsi, ConfigEncoding::kUtf8, ConfigEncoding::kUtf16Le}) {
    ConfigGeneratorOptions options;
    options.seed = 5;
    options.targetBytes = 2 * 1000 * 1000;
    options.encoding = encoding;
    options.nonAscii = true;
    GeneratedConfigSummary summary;
    const std::string bytes = GenerateConfig(options, &summary);
    XmlNode root;
    ASSERT_EQ(ParseConfigBytes(bytes.data(), bytes.size(), root), 1);
    EXPECT_EQ(CountNodes(root), summary.elements);
    const XmlNode* products = root.FindChild(W("ProductList"));
    const XmlNode* schemes = root.FindChild(W("SchemeList"));
    ASSERT_NE(products, nullptr);
    ASSERT_NE(schemes, nullptr);
    EXPECT_EQ(products->FindChildren(W("Product")).size(), summary.products);
    EXPECT_EQ(schemes->FindChildren(W("Scheme")).size(), summary.schemes);
    const XmlNode* last = products->FindChildren(W("Product")).back();
    EXPECT_EQ(U8(*last->AttributeValue(W("name"))), "Product" + std::to_string(10000 + summary.products - 1).substr(1));
    EXPECT_EQ(U8(*last->ChildText(W("SchemeName"))), "Scheme" + std::to_string(10000 + summary.products - 1).substr(1));
  }
}

// Both paths build the same tree, byte for byte, from every encoding.
TEST(ParseConfigBytesTest, Sse2AndScalarScansGiveTheSameTree) {
  for (ConfigEncoding encoding : {ConfigEncoding::kAnsi, ConfigEncoding::kUtf8, ConfigEncoding::kUtf16Le}) {
    const std::string bytes = Generated(9, 256 * 1024, encoding);
    XmlNode scalar;
    AllowXmlSse2(false);
    const int32_t scalarResult = ParseConfigBytes(bytes.data(), bytes.size(), scalar);
    AllowXmlSse2(true);
    XmlNode chosen;
    ASSERT_EQ(ParseConfigBytes(bytes.data(), bytes.size(), chosen), 1);
    ASSERT_EQ(scalarResult, 1);
    EXPECT_EQ(Dump(scalar), Dump(chosen));
  }
}

// A file's text is taken in blocks that overlap; the parser moves on between two markup items,
// and the tree keeps copies of its strings, names and the white space between tags shared. Every
// size of block puts the ends somewhere else: the tree must be the tree of the whole text parsed
// in one piece, whose strings are views into that text, without the retry in one piece.
TEST(ParseConfigBytesTest, TextsInBlocksGiveTheTreeOfOneBlock) {
  for (ConfigEncoding encoding : {ConfigEncoding::kAnsi, ConfigEncoding::kUtf8, ConfigEncoding::kUtf16Le}) {
    const std::string bytes = Generated(6, 24 * 1024, encoding);
    const WString text = DecodeConfigText(bytes.data(), bytes.size());
    XmlParseContext context;
    XmlNode onePiece;
    ASSERT_NE(onePiece.ParseElement(text.c_str(), context), nullptr);
    const std::string expected = Dump(onePiece);
    XmlNode whole;
    ASSERT_EQ(ParseConfigBytes(bytes.data(), bytes.size(), whole), 1);
    ASSERT_EQ(Dump(whole), expected);
    for (size_t blockUnits = 1400; blockUnits < 1500; ++blockUnits) {
      XmlNode blocks;
      ASSERT_EQ(ParseConfigBytesInBlocks(bytes.data(), bytes.size(), blocks, blockUnits, 640, false), 1) << blockUnits;
      ASSERT_EQ(Dump(blocks), expected) << blockUnits;
    }
  }
}

// Every string of a parsed tree walked with its node, for checks on all of them.
void ForEachString(const XmlNode& root, const std::function<void(WStringView)>& check) {
  std::vector<const XmlNode*> pending{&root};
  while (!pending.empty()) {
    const XmlNode* node = pending.back();
    pending.pop_back();
    check(node->Name());
    check(node->Text());
    for (size_t i = 0; i < node->AttributeCount(); ++i) {
      check(node->AttributeAt(i).Name());
      check(node->AttributeAt(i).Value());
    }
    for (size_t i = 0; i < node->ChildCount(); ++i) pending.push_back(&node->ChildAt(i));
  }
}

// Names and the white space between tags are copied once and shared. Strings that agree in
// length and in their first, middle and last characters but differ elsewhere must each keep
// their own units, however the blocks fall; every copy ends with a zero, as the text did.
TEST(ParseConfigBytesTest, SharedCopiesKeepStringsThatLookAlikeApart) {
  std::string bytes = "<root>";
  const char* spaces[] = {"\n\t\t \n", "\n \t\t\n", "\n\t\t\t\n"};
  for (int i = 0; i < 60; ++i) {
    const char* name = i % 2 == 0 ? "aXbYc" : "aYbXc";
    bytes += std::string(spaces[i % 3]) + "<" + name + " pQrSt='" + std::to_string(i) + "' pSrQt='&amp;" +
             std::to_string(i) + "'>" + spaces[(i + 1) % 3] + "<leaf>x&lt;" + std::to_string(i) + "</leaf>" +
             spaces[(i + 2) % 3] + "</" + name + ">";
  }
  bytes += "</root>";
  const WString text = DecodeConfigText(bytes.data(), bytes.size());
  XmlParseContext context;
  XmlNode onePiece;
  ASSERT_NE(onePiece.ParseElement(text.c_str(), context), nullptr);
  const std::string expected = Dump(onePiece);
  for (size_t blockUnits : {size_t{100}, size_t{131}, size_t{160}, size_t{1} << 20}) {
    XmlNode streamed;
    ASSERT_EQ(ParseConfigBytesInBlocks(bytes.data(), bytes.size(), streamed, blockUnits, 50, false), 1) << blockUnits;
    EXPECT_EQ(Dump(streamed), expected) << blockUnits;
    ForEachString(streamed, [&](WStringView s) {
      if (s.data() != nullptr) {
        EXPECT_EQ(s.data()[s.size()], 0) << blockUnits << " " << U8(s);
      }
    });
  }
}

// A markup item longer than the overlap meets a block's end: the parse in blocks fails (never a
// different tree), and the retry in one block gives the real outcome, success or failure.
TEST(ParseConfigBytesTest, ItemsLongerThanTheOverlapAreParsedAgainInOneBlock) {
  const std::string text(3000, 't');
  const struct {
    std::string bytes;
    int32_t result;
  } cases[] = {
      {"<a><b>" + text + "</b><c v='" + text + "'/><!--" + text + "--></a>", 1},
      {"<a><b>" + text + "</b><c v='" + text + "'></a>", 0},
  };
  for (const auto& c : cases) {
    XmlNode whole;
    ASSERT_EQ(ParseConfigBytes(c.bytes.data(), c.bytes.size(), whole), c.result);
    XmlNode blocks;
    EXPECT_EQ(ParseConfigBytesInBlocks(c.bytes.data(), c.bytes.size(), blocks, 1000, 200, false), 0);
    XmlNode retried;
    EXPECT_EQ(ParseConfigBytesInBlocks(c.bytes.data(), c.bytes.size(), retried, 1000, 200), c.result);
    EXPECT_EQ(Dump(retried), Dump(whole));
  }
}

INSTANTIATE_TEST_SUITE_P(Sse2AndScalar, ParseConfigBytesScanModeTest, ::testing::Bool());

TEST(ParseConfigFileTest, ReadsBothEncodingsFromDisk) {
  TempDir dir;
  WriteFile(dir / "ansi.xml", "<?xml version=\"1.0\"?>\r\n<r v='1'>&lt;x&gt;</r>");
  WriteFile(dir / "utf16.xml", Utf16("<?xml version=\"1.0\"?>\r\n<r v='1'>&lt;x&gt;</r>"));
  for (const char* name : {"ansi.xml", "utf16.xml"}) {
    XmlNode root;
    EXPECT_EQ(ParseConfigFile(ToWide(dir / name), root), 1) << name;
    EXPECT_EQ(Dump(root), "r[v=1]\"<x>\"") << name;
  }
}

// A file is read and converted piece by piece; runs of non-ASCII bytes and UTF-16 units that
// cross the pieces, and a run longer than a piece, must convert as the whole bytes do.
TEST(ParseConfigFileTest, FilesReadPieceByPieceGiveTheTreeOfTheirBytes) {
  TempDir dir;
  std::vector<std::string> contents;
  for (ConfigEncoding encoding : {ConfigEncoding::kUtf8, ConfigEncoding::kUtf16Le}) {
    ConfigGeneratorOptions options;
    options.seed = 4;
    options.targetBytes = 700 * 1024;
    options.encoding = encoding;
    options.nonAscii = true;
    contents.push_back(GenerateConfig(options));
  }
  // Two-byte characters after an odd number of bytes: every piece ends inside one.
  std::string longRun = "z";
  for (int i = 0; i < 200000; ++i) longRun += "\xC3\xA9";
  contents.push_back("<a v='" + longRun + "'>" + longRun + "</a>");
  for (size_t k = 0; k < contents.size(); ++k) {
    const std::filesystem::path path = dir / ("c" + std::to_string(k) + ".xml");
    WriteFile(path, contents[k]);
    XmlNode fromFile;
    XmlNode fromBytes;
    ASSERT_EQ(ParseConfigFile(ToWide(path), fromFile), 1) << k;
    ASSERT_EQ(ParseConfigBytes(contents[k].data(), contents[k].size(), fromBytes), 1) << k;
    EXPECT_EQ(Dump(fromFile), Dump(fromBytes)) << k;
  }
}

TEST(ParseConfigBytesTest, TheProcessKeepsItsFirstErrorOnly) {
  XmlNode root;
  const std::string mismatch = "<a></b>";
  const std::string unclosed = "<a><b></a>";
  EXPECT_EQ(ParseConfigBytes(mismatch.data(), mismatch.size(), root), 0);
  const XmlFirstParseError first = FirstParseError();
  ASSERT_NE(first.code, XmlParseError::kNone);
  EXPECT_FALSE(first.text.empty());
  EXPECT_EQ(ParseConfigBytes(unclosed.data(), unclosed.size(), root), 0);
  const XmlFirstParseError later = FirstParseError();
  EXPECT_EQ(later.code, first.code);
  EXPECT_EQ(U8(later.text), U8(first.text));
}

TEST(ParseConfigFileTest, FailsOnFilesThatCannotBeRead) {
  TempDir dir;
  WriteFile(dir / "empty.xml", "");
  std::filesystem::create_directories(dir / "folder.xml");
  XmlNode root;
  const WString root_text = W("<keep>x</keep>");
  XmlParseContext context;
  ASSERT_NE(root.ParseElement(root_text.c_str(), context), nullptr);
  // No file: the message box (one line on standard error under Linux), and root is untouched.
  EXPECT_EQ(ParseConfigFile(ToWide(dir / "missing.xml"), root), 0);
  EXPECT_EQ(ParseConfigFile(ToWide(dir / "folder.xml"), root), 0);
  EXPECT_EQ(Dump(root), "keep\"x\"");
  EXPECT_EQ(ParseConfigFile(ToWide(dir / "empty.xml"), root), 0);
}

}  // namespace
}  // namespace sable
