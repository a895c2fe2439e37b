// Product records read back through the parser as a host sees them: every value rule and default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_files.h"
#include "config_documents.h"
#include "sableframe/xml_config_parse.h"

namespace sable {
namespace {

using testing::ConfigDocument;
using testing::FieldText;
using testing::TempDir;
using testing::ToWide;
using testing::Wide;
using testing::WriteFile;

// Where a row's fragment goes: inside its "Product", or as the attributes and body of the one
// "File" of the row's own scheme.
struct Fragment {
  // Pasted behind the product's SchemeName. An empty string leaves that section out, which is how
  // a row asks for a default.
  std::string product;
  // Goes inside the opening File tag, so it has to be complete name="value" pairs with the quotes
  // escaped in the C++ literal.
  std::string fileAttributes;
  // Child elements placed between the opening and closing File tags, such as ID, Flag or Block.
  std::string fileBody;
};

// One numeric check: the fragment is loaded, then field picks the value out of the parsed record.
// The values are int64_t so that a signed result such as -3 and an unsigned 32-bit one such as
// 4294967295 fit the same column without changing.
struct NumberRow {
  const char* label;
  Fragment fragment;
  // A plain function pointer, so the lambdas in the table must not capture anything. Several of
  // them combine counts, values and null checks into one number.
  int64_t (*field)(const ProductInfo&);
  int64_t expected;
};

// The text counterpart of NumberRow. The expected text is narrow here and is widened only when
// compared, which keeps the table readable.
struct TextRow {
  const char* label;
  Fragment fragment;
  WString (*field)(const ProductInfo&);
  std::string expected;
};

// Needs a product with at least one file. Load writes exactly one File element into each scheme,
// so index 0 is the one the row's fragment described.
const SchemeFile& File0(const ProductInfo& p) { return p.files[0]; }

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Builds n blocks whose values tell their position: block 5 has id b5, Base 0x50 and Size 0x5. The
// decimal counter is pasted as hex digits, so from 10 on the value is no longer the position times
// 16; block 10 would have Base 0x100, not 0xA0.
std::string Blocks(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    out += "<Block id=\"b" + std::to_string(i) + "\"><Base>0x" + std::to_string(i) + "0</Base><Size>0x" +
           std::to_string(i) + "</Size></Block>";
  }
  return out;
}

// Each flag's check value equals its position, counted from 1, so a test can tell which flag ended
// up in a slot and not only how many were kept.
std::string NvFlags(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "<NVFlag name=\"f" + std::to_string(i) + "\" check=\"" + std::to_string(i) + "\"/>";
  return out;
}

// One product per row, each with a scheme of its own, all in one file: row i is "P<i>".
class ProductRecordsTest : public ::testing::Test {
 protected:
  // Runs after each test, also when an assertion ended it early, and before the fixture's members
  // are destroyed, so the parser is released while dir_ still exists.
  void TearDown() override {
    // The pointer is still null if the test stopped before the parser was created.
    if (parser_) parser_->Release();
  }

  // Turns the rows into one configuration document, writes it and loads it into a new parser. It
  // works with any row type that has a fragment member. It returns void because the ASSERT macros
  // can only be used in void functions. Call it once per test and before Product, which searches
  // what was loaded here.
  template <typename Row>
  void Load(const std::vector<Row>& rows) {
    std::string products;
    std::string schemes;
    for (size_t i = 0; i < rows.size(); ++i) {
      // The row index ties the three names together: row 4 becomes product P4, which names scheme
      // S4, so no row can pick up the File of another.
      const std::string n = std::to_string(i);
      products += "<Product name=\"P" + n + "\"><SchemeName>S" + n + "</SchemeName>" + rows[i].fragment.product +
                  "</Product>\n";
      // The blank behind File is always written, which leaves valid XML both with attributes and
      // without them.
      schemes += "<Scheme name=\"S" + n + "\"><File " + rows[i].fragment.fileAttributes + ">" +
                 rows[i].fragment.fileBody + "</File></Scheme>\n";
    }
    WriteFile(dir_ / "SableConfig.xml", ConfigDocument(products, schemes));
    ASSERT_EQ(CreateXmlConfigParse(&parser_), 1);
    ASSERT_EQ(parser_->LoadConfig(ToWide(dir_ / "SableConfig.xml").c_str(), 0), 1);
    // Checks that each row produced a product, so a fragment that upsets the document around it is
    // noticed here and not as a puzzling field value later.
    ASSERT_EQ(parser_->GetProductCount(), static_cast<int32_t>(rows.size()));
  }

  // Looks the record up by its generated name, so the checks do not depend on the order in which
  // the parser stores products. The index must be that of a row passed to Load.
  const ProductInfo& Product(size_t i) {
    const ProductInfo* product = parser_->FindProduct(Wide("P" + std::to_string(i)).c_str());
    EXPECT_NE(product, nullptr);
    return *product;
  }

  TempDir dir_;
  // Null until Load creates the parser; TearDown relies on that to know whether there is something
  // to release.
  XmlConfigParse* parser_ = nullptr;
};

// Narrow fields keep only the low bits of the number read: 300 in 8 bits is 300 - 256 = 44, -1 is
// 255, and 70000 in 16 bits is 70000 - 65536 = 4464. Defaults differ per field: a missing or
// unreadable File backup is 255, while a missing selbyflash is 0. Hex fields need a lower-case 0x
// at the very start, but Partition size also takes blanks, 0X and decimals.
TEST_F(ProductRecordsTest, NumbersFollowTheirRuleDefaultAndWidth) {
  // Rows that check several things give each its own decimal place. For LinkedFile, two entries
  // with downloads 0 and 3 give 2 * 100 + 0 * 10 + 3 = 203; for ChipItem, two chips with ids 10
  // and 0 give 200 + 100 + 0 = 300, the second id being 0 because of its capital X. Seven flags
  // cut to five give 5 * 10 + 5 = 55, which also proves that the first five are kept. Where the
  // expected value is 0, the terms are simply added.
  const std::vector<NumberRow> rows = {
      {"FlashTypeID", {"<FlashTypeID>7</FlashTypeID>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.FlashTypeID; }, 7},
      {"FlashTypeID missing is 0, not the enable value", {"", "", ""}, [](const ProductInfo& p) -> int64_t { return p.FlashTypeID; }, 0},
      {"FlashTypeID not a number is 0", {"<FlashTypeID>abc</FlashTypeID>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.FlashTypeID; }, 0},
      {"Mode missing is 0, not FlashTypeID", {"<FlashTypeID>5</FlashTypeID>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.Mode; }, 0},
      {"Mode", {"<Mode> -3x</Mode>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.Mode; }, -3},
      {"NvBaseAddrChangeFlag", {"<NvBaseAddrChangeFlag>12x</NvBaseAddrChangeFlag>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.NvBaseAddrChangeFlag; }, 12},
      {"NvNewBasePosition", {"<NvNewBasePosition>65536</NvNewBasePosition>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.NvNewBasePosition; }, 65536},
      {"NVOrgFlag", {"<NVOrgFlag>1</NVOrgFlag>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.NVOrgFlag; }, 1},
      {"NVOrgBasePosition", {"<NVOrgBasePosition>0x10</NVOrgBasePosition>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.NVOrgBasePosition; }, 0},
      {"OmaDMFlag", {"<OmaDMFlag>3</OmaDMFlag>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.OmaDMFlag; }, 3},
      {"RebootByAT keeps low 8 bits", {"<RebootByAT>300</RebootByAT>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.RebootByAT; }, 44},
      {"RebootByAT -1", {"<RebootByAT>-1</RebootByAT>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.RebootByAT; }, 255},
      {"File backup missing", {"", "", ""}, [](const ProductInfo& p) -> int64_t { return File0(p).backup; }, 255},
      {"File backup not a number", {"", "backup=\"no\"", ""}, [](const ProductInfo& p) -> int64_t { return File0(p).backup; }, 255},
      {"File backup low 8 bits", {"", "backup=\"300\"", ""}, [](const ProductInfo& p) -> int64_t { return File0(p).backup; }, 44},
      {"File backup 0", {"", "backup=\"0\"", ""}, [](const ProductInfo& p) -> int64_t { return File0(p).backup; }, 0},
      {"selbyflash missing", {"", "", ""}, [](const ProductInfo& p) -> int64_t { return File0(p).selbyflash; }, 0},
      {"selbyflash low 8 bits", {"", "selbyflash=\"257\"", ""}, [](const ProductInfo& p) -> int64_t { return File0(p).selbyflash; }, 1},
      {"Flag", {"", "", "<Flag>2</Flag>"}, [](const ProductInfo& p) -> int64_t { return File0(p).Flag; }, 2},
      {"Flag with letters behind", {"", "", "<Flag>2abc</Flag>"}, [](const ProductInfo& p) -> int64_t { return File0(p).Flag; }, 2},
      {"Flag with blanks before", {"", "", "<Flag>  2</Flag>"}, [](const ProductInfo& p) -> int64_t { return File0(p).Flag; }, 2},
      {"Flag letters only", {"", "", "<Flag>abc</Flag>"}, [](const ProductInfo& p) -> int64_t { return File0(p).Flag; }, 0},
      {"CheckFlag", {"", "", "<CheckFlag>1</CheckFlag>"}, [](const ProductInfo& p) -> int64_t { return File0(p).CheckFlag; }, 1},
      {"Base hex", {"", "", "<Block><Base>0x1000</Base></Block>"}, [](const ProductInfo& p) -> int64_t { return File0(p).blocks[0].Base; }, 4096},
      {"Base capital X", {"", "", "<Block><Base>0X1000</Base></Block>"}, [](const ProductInfo& p) -> int64_t { return File0(p).blocks[0].Base; }, 0},
      {"Base without prefix", {"", "", "<Block><Base>1000</Base></Block>"}, [](const ProductInfo& p) -> int64_t { return File0(p).blocks[0].Base; }, 0},
      {"Base with a blank first", {"", "", "<Block><Base> 0x1000</Base></Block>"}, [](const ProductInfo& p) -> int64_t { return File0(p).blocks[0].Base; }, 0},
      {"Size hex of either case", {"", "", "<Block><Size>0xFfFfFfFf</Size></Block>"}, [](const ProductInfo& p) -> int64_t { return File0(p).blocks[0].Size; }, 0xFFFFFFFF},
      {"seven blocks keep five", {"", "", Blocks(7)}, [](const ProductInfo& p) -> int64_t { return File0(p).blockCount; }, 5},
      {"the fifth block is the fifth", {"", "", Blocks(7)}, [](const ProductInfo& p) -> int64_t { return File0(p).blocks[4].Base; }, 0x50},
      {"no block", {"", "", ""}, [](const ProductInfo& p) -> int64_t { return File0(p).blockCount + File0(p).blocks[0].Base; }, 0},
      {"NVBackup 0 reads no items", {"<NVBackup backup=\"0\"><NVItem/><NVItem/><NVItem/></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvBackup + p.nvItemCount + (p.nvItems != nullptr); }, 0},
      {"NVBackup items", {"<NVBackup backup=\"2\"><NVItem/><NVItem/></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvBackup * 10 + p.nvItemCount; }, 22},
      {"NVItem backup low 16 bits", {"<NVBackup backup=\"1\"><NVItem backup=\"70000\"/></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].backup; }, 4464},
      {"NVItem ID hex", {"<NVBackup backup=\"1\"><NVItem><ID>0x1F</ID></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].ID; }, 31},
      {"NVItem ID without prefix", {"<NVBackup backup=\"1\"><NVItem><ID>1F</ID></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].ID; }, 0},
      {"use 1 with seven flags keeps five", {"<NVBackup backup=\"1\"><NVItem><BackupFlag use=\"1\">" + NvFlags(7) + "</BackupFlag></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].nvFlagCount * 10 + p.nvItems[0].nvFlags[4].check; }, 55},
      {"use low 16 bits is 1", {"<NVBackup backup=\"1\"><NVItem><BackupFlag use=\"65537\">" + NvFlags(2) + "</BackupFlag></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].use * 10 + p.nvItems[0].nvFlagCount; }, 12},
      {"use 2 reads no flags", {"<NVBackup backup=\"1\"><NVItem><BackupFlag use=\"2\">" + NvFlags(2) + "</BackupFlag></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].nvFlagCount + p.nvItems[0].nvFlags[0].check; }, 0},
      {"no BackupFlag reads no flags", {"<NVBackup backup=\"1\"><NVItem><NVFlag check=\"1\"/></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].use + p.nvItems[0].nvFlagCount; }, 0},
      {"use comes from the first BackupFlag", {"<NVBackup backup=\"1\"><NVItem><BackupFlag/><BackupFlag use=\"1\">" + NvFlags(1) + "</BackupFlag></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.nvItems[0].use + p.nvItems[0].nvFlagCount; }, 0},
      {"Chips enable without items", {"<Chips enable=\"1\"/>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.chipsEnable * 100 + p.chipCount * 10 + (p.chips != nullptr); }, 100},
      {"Chips without enable read no items", {"<Chips><ChipItem id=\"0x1\"/><ChipItem id=\"0x2\"/></Chips>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.chipsEnable + p.chipCount + (p.chips != nullptr); }, 0},
      {"ChipItem id hex", {"<Chips enable=\"1\"><ChipItem id=\"0x0A\"/><ChipItem id=\"0X0A\"/></Chips>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.chipCount * 100 + p.chips[0].id * 10 + p.chips[1].id; }, 300},
      {"SpecialStrings enable without SString", {"<SpecialStrings enable=\"1\"/>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.specialStrings != nullptr; }, 0},
      {"SpecialStrings without enable", {"<SpecialStrings><SString name=\"a\"/></SpecialStrings>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.specialStrings != nullptr; }, 0},
      {"SString without LinkedFile", {"<SpecialStrings enable=\"1\"><SString/><SString/></SpecialStrings>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.specialStrings->count * 10 + (p.specialStrings->items[1]->linkedFiles != nullptr); }, 20},
      {"LinkedFile download", {"<SpecialStrings enable=\"1\"><SString><LinkedFile/><LinkedFile download=\"3\"/></SString></SpecialStrings>", "", ""}, [](const ProductInfo& p) -> int64_t { const LinkedFileList* l = p.specialStrings->items[0]->linkedFiles; return l->count * 100 + l->items[0]->download * 10 + l->items[1]->download; }, 203},
      {"Partition size capital X with blanks", {"<Partitions><Partition size=\" 0X20 \"/></Partitions>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.partitions[0].size; }, 32},
      {"Partition size decimal", {"<Partitions><Partition size=\"32\"/></Partitions>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.partitions[0].size; }, 32},
      {"Partition size hex", {"<Partitions><Partition size=\"0x20\"/></Partitions>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.partitions[0].size; }, 32},
      {"Partition size letters", {"<Partitions><Partition size=\"abc\"/></Partitions>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.partitions[0].size; }, 0},
      {"Partition size negative", {"<Partitions><Partition size=\"-1\"/></Partitions>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.partitions[0].size; }, 4294967295},
      {"Partitions without Partition", {"<Partitions/>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.partitionCount + (p.partitions != nullptr); }, 0},
      {"three partitions", {"<Partitions><Partition/><Partition/><Partition size=\"9\"/></Partitions>", "", ""}, [](const ProductInfo& p) -> int64_t { return p.partitionCount * 10 + p.partitions[2].size; }, 39},
  };
  // All rows share one document, so a section leaking from one product into the next would also
  // show up as a wrong default.
  Load(rows);
  // EXPECT lets the remaining rows run after a mismatch, and the label names the row that failed.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].field(Product(i)), rows[i].expected) << rows[i].label;
}

// Inputs are longer than the limit they test, and the limits are not uniform: ProductComment and
// Description keep 260 characters, ID, IDAlias and Filter 259, a chip name 49, block and partition
// ids 35. A missing or empty IDAlias takes the text of ID.
TEST_F(ProductRecordsTest, TextsAreCutToTheirFieldsAndAlwaysTerminated) {
  // The order of rows matters here, because the checks after the loop use rows 0 and 5 by index;
  // add new rows behind those. In the trimmed partition id, two blanks precede 40 letters:
  // trimming first leaves 35 letters after the cut, whereas cutting first would leave only 33. In
  // the last row the C++ literal puts two backslashes into the file, and one is expected back.
  const std::vector<TextRow> rows = {
      {"ProductComment keeps 260", {"<ProductComment>" + Repeat('c', 300) + "</ProductComment>", "", ""}, [](const ProductInfo& p) { return FieldText(p.ProductComment); }, Repeat('c', 260)},
      {"ID cut to 259", {"", "", "<ID>" + Repeat('i', 300) + "</ID>"}, [](const ProductInfo& p) { return FieldText(File0(p).ID); }, Repeat('i', 259)},
      {"IDAlias missing copies ID", {"", "", "<ID>FDL</ID>"}, [](const ProductInfo& p) { return FieldText(File0(p).IDAlias); }, "FDL"},
      {"IDAlias empty copies ID", {"", "", "<ID>FDL</ID><IDAlias></IDAlias>"}, [](const ProductInfo& p) { return FieldText(File0(p).IDAlias); }, "FDL"},
      {"IDAlias given", {"", "", "<ID>FDL</ID><IDAlias>First</IDAlias>"}, [](const ProductInfo& p) { return FieldText(File0(p).IDAlias); }, "First"},
      {"IDAlias keeps 259", {"", "", "<IDAlias>" + Repeat('a', 600) + "</IDAlias>"}, [](const ProductInfo& p) { return FieldText(File0(p).IDAlias); }, Repeat('a', 259)},
      {"Type", {"", "", "<Type>NAND</Type>"}, [](const ProductInfo& p) { return FieldText(File0(p).Type); }, "NAND"},
      {"Filter cut to 259", {"", "", "<Filter>" + Repeat('f', 270) + "</Filter>"}, [](const ProductInfo& p) { return FieldText(File0(p).Filter); }, Repeat('f', 259)},
      {"Description keeps 260", {"", "", "<Description>" + Repeat('d', 300) + "</Description>"}, [](const ProductInfo& p) { return FieldText(File0(p).Description); }, Repeat('d', 260)},
      {"Block id keeps 35", {"", "", "<Block id=\"" + Repeat('b', 40) + "\"/>"}, [](const ProductInfo& p) { return FieldText(File0(p).blocks[0].id); }, Repeat('b', 35)},
      {"Partition id trimmed", {"<Partitions><Partition id=\"  sys \t\"/></Partitions>", "", ""}, [](const ProductInfo& p) { return FieldText(p.partitions[0].id); }, "sys"},
      {"Partition id trimmed, then 35 kept", {"<Partitions><Partition id=\"  " + Repeat('p', 40) + "\"/></Partitions>", "", ""}, [](const ProductInfo& p) { return FieldText(p.partitions[0].id); }, Repeat('p', 35)},
      {"Chip name keeps 49", {"<Chips enable=\"1\"><ChipItem name=\"" + Repeat('n', 60) + "\"/></Chips>", "", ""}, [](const ProductInfo& p) { return FieldText(p.chips[0].name); }, Repeat('n', 49)},
      {"NVItem name", {"<NVBackup backup=\"1\"><NVItem name=\"" + Repeat('v', 300) + "\"/></NVBackup>", "", ""}, [](const ProductInfo& p) { return FieldText(p.nvItems[0].name); }, Repeat('v', 259)},
      {"NVFlag name", {"<NVBackup backup=\"1\"><NVItem><BackupFlag use=\"1\"><NVFlag name=\"Cal\"/></BackupFlag></NVItem></NVBackup>", "", ""}, [](const ProductInfo& p) { return FieldText(p.nvItems[0].nvFlags[0].name); }, "Cal"},
      {"SString texts", {"<SpecialStrings enable=\"1\"><SString name=\"n\" content=\"c\" included=\"1\"/></SpecialStrings>", "", ""}, [](const ProductInfo& p) { const SpecialStringInfo& s = *p.specialStrings->items[0]; return FieldText(s.name) + FieldText(s.content) + FieldText(s.included); }, "nc1"},
      {"LinkedFile id cut", {"<SpecialStrings enable=\"1\"><SString><LinkedFile id=\"" + Repeat('l', 300) + "\"/></SString></SpecialStrings>", "", ""}, [](const ProductInfo& p) { return FieldText(p.specialStrings->items[0]->linkedFiles->items[0]->id); }, Repeat('l', 259)},
      {"entities decoded, doubled backslash kept once", {"<ProductComment>a&amp;b\\\\c</ProductComment>", "", ""}, [](const ProductInfo& p) { return FieldText(p.ProductComment); }, "a&b\\c"},
  };
  Load(rows);
  // FieldText yields wide text, so the narrow expectation is converted with Wide before comparing.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].field(Product(i)), Wide(rows[i].expected)) << rows[i].label;
  // Cut fields are zero behind their text to the end of the field.
  const ProductInfo& comment = Product(0);
  // The 260 kept characters fill indexes 0 to 259, so this is the terminator.
  EXPECT_EQ(comment.ProductComment[260], 0);
  EXPECT_EQ(comment.ProductComment[261], 0);
  // Row 5 is the one that supplies 600 letters for IDAlias.
  const SchemeFile& alias = File0(Product(5));
  // Of the 600 letters 259 are kept, so indexes 259 to 519 must be zero; an uncut copy would have
  // filled them all. ASSERT stops at the first wrong element instead of reporting up to 261 of
  // them.
  for (size_t i = 259; i < 520; ++i) ASSERT_EQ(alias.IDAlias[i], 0) << i;
}

// The counterpart to the tables: nothing but a name, a scheme and one file with an ID is given, so
// each remaining field shows its value for an absent section.
TEST_F(ProductRecordsTest, AProductWithoutSectionsHasZeroAndNullEverywhere) {
  // The accessor may be null because this test reads the record directly; Load uses only the
  // fragment of a row.
  const std::vector<NumberRow> rows = {{"bare", {"", "", "<ID>FDL</ID>"}, nullptr, 0}};
  Load(rows);
  const ProductInfo& p = Product(0);
  EXPECT_EQ(FieldText(p.name), Wide("P0"));
  // One, not zero, since Load gives every scheme a File.
  EXPECT_EQ(p.fileCount, 1);
  EXPECT_EQ(p.nvBackup, 0);
  EXPECT_EQ(p.nvItemCount, 0);
  // Count and pointer are checked separately: an absent list must be a null pointer, not an empty
  // array with count 0.
  EXPECT_EQ(p.nvItems, nullptr);
  EXPECT_EQ(p.specialStrings, nullptr);
  EXPECT_EQ(p.chipsEnable, 0);
  EXPECT_EQ(p.chipCount, 0);
  EXPECT_EQ(p.chips, nullptr);
  EXPECT_EQ(p.partitionCount, 0);
  EXPECT_EQ(p.partitions, nullptr);
  // Absent here means 0, unlike the backup attribute of a File, whose default is 255.
  EXPECT_EQ(p.RebootByAT, 0);
  // The bitwise OR is 0 only if each padding byte is 0, so one check covers all three.
  EXPECT_EQ(p.padding[0] | p.padding[1] | p.padding[2], 0);
  EXPECT_EQ(FieldText(p.ProductComment), WString());
  const SchemeFile& f = p.files[0];
  EXPECT_EQ(f.padding[0] | f.padding[1], 0);
  EXPECT_EQ(FieldText(f.Type), WString());
  // The fifth slot can be read although no Block was given, and it must be zero like an unused
  // one.
  EXPECT_EQ(f.blocks[4].Base, 0u);
}

}  // namespace
}  // namespace sable
