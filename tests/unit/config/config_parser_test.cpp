// The parser object through real files: folder loads, accept rules, PAC mode and the queries.
#include "config/config_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_files.h"
#include "config_documents.h"

namespace sable {
namespace {

using namespace std::chrono_literals;
using testing::ConfigDocument;
using testing::FieldText;
using testing::ProductElement;
using testing::SchemeElement;
using testing::SetWriteTime;
using testing::TempDir;
using testing::ToWide;
using testing::Wide;
using testing::WriteFile;

// The names text that GetProductNames writes with room for everything.
WString AllNames(XmlConfigParse& parser) {
  // Cutting by the returned length instead of at the terminator makes callers check that length
  // too. The zero start gives an empty text if the call writes no length.
  SableWChar buffer[4096];
  uint32_t length = 0;
  parser.GetProductNames(buffer, 4096, &length);
  return WString(buffer, length);
}

// GoogleTest builds a fresh fixture for each test, so every test starts with an empty folder and a
// parser that has loaded nothing. The helpers write files into that folder, load through the main
// file and turn null answers into values that can be compared.
class ConfigParserTest : public ::testing::Test {
 protected:
  WString Path(const std::string& name) { return ToWide(dir_ / name); }

  // Writes name with products and the schemes S (file FDL) and T (file BOOT).
  void Write(const std::string& name, const std::string& products, std::chrono::seconds age = 0s) {
    // Both schemes go into the file, so the ID of a product's first file tells which one it took:
    // FDL for S, BOOT for T.
    WriteFile(dir_ / name, ConfigDocument(products, SchemeElement("S", "FDL") + SchemeElement("T", "BOOT")));
    // The age is negated because SetWriteTime adds its offset to now: 10s gives a file ten seconds
    // old. A folder load takes further files newest first, so a larger age means a later read.
    SetWriteTime(dir_ / name, -age);
  }

  // The 0 selects a folder load: the other xml files beside the main file are read as well. The
  // result is 1 on success and 0 on failure.
  int32_t LoadMain() { return parser_.LoadConfig(Path("SableConfig.xml").c_str(), 0); }

  // A null answer becomes a marker text, since building a WString from null is undefined and a
  // failed comparison should still print something useful.
  WString SourceOf(const char* product) {
    const SableWChar* source = parser_.GetProductSourceFile(Wide(product).c_str());
    return source ? WString(source) : WString(SABLE_WIDE("(none)"));
  }

  // Gives -1 for an absent product, a value that no product in these tests carries, so a missing
  // product cannot pass for one with a wrong type.
  int32_t FlashTypeOf(const char* product) {
    const ProductInfo* info = parser_.FindProduct(Wide(product).c_str());
    return info ? info->FlashTypeID : -1;
  }

  // Members are destroyed in reverse order, so the parser goes before the folder and its files are
  // removed.
  TempDir dir_;
  ConfigParser parser_;
};

// The first definition read wins. b.xml is 10 seconds old and gives Shared and Newer; a.xml is a
// day old and adds only OlderAndMain; the main file adds only Main. FlashTypeID marks the origin:
// 1 for the main file, 2 for a.xml, 3 for b.xml. The main file has the newest time of the three
// and still comes last, so its place does not follow from its age.
TEST_F(ConfigParserTest, FolderLoadReadsNewerFurtherFilesFirstAndTheMainFileLast) {
  Write("SableConfig.xml", ProductElement("Shared", "S", "<FlashTypeID>1</FlashTypeID>") +
                               ProductElement("OlderAndMain", "S", "<FlashTypeID>1</FlashTypeID>") +
                               ProductElement("Main", "S", "<FlashTypeID>1</FlashTypeID>"));
  Write("a.xml", ProductElement("Shared", "S", "<FlashTypeID>2</FlashTypeID>") +
                     ProductElement("OlderAndMain", "S", "<FlashTypeID>2</FlashTypeID>"), 86400s);
  Write("b.xml", ProductElement("Shared", "S", "<FlashTypeID>3</FlashTypeID>") + ProductElement("Newer", "T"), 10s);
  // Neither the schema file nor a non-xml file is read: either would fail the load.
  WriteFile(dir_ / "SableConfigSchema.xml", "<schema/>\n");
  // The name contains .xml but does not end in it, so a search for the suffix anywhere in the name
  // would pick this file up.
  WriteFile(dir_ / "notes.xml.txt", "<x/>\n");

  ASSERT_EQ(LoadMain(), 1);
  // Names are listed in the order in which products were first stored, so this text also proves
  // the order of the reads.
  EXPECT_EQ(AllNames(parser_), Wide("Shared;Newer;OlderAndMain;Main;"));
  EXPECT_EQ(FlashTypeOf("Shared"), 3);
  EXPECT_EQ(FlashTypeOf("OlderAndMain"), 2);
  EXPECT_EQ(FlashTypeOf("Main"), 1);
  EXPECT_EQ(SourceOf("Shared"), Path("b.xml"));
  EXPECT_EQ(SourceOf("OlderAndMain"), Path("a.xml"));
  EXPECT_EQ(SourceOf("Main"), Path("SableConfig.xml"));
  // Newer asks for scheme T, so BOOT here shows that the scheme was chosen by name and not simply
  // taken as the first in the list.
  EXPECT_EQ(FieldText(parser_.FindProduct(SABLE_WIDE("Newer"))->files[0].ID), Wide("BOOT"));
}

// The suffix is compared without regard to case, unlike product names, which are case-sensitive.
TEST_F(ConfigParserTest, AnUpperCaseSuffixIsRead) {
  Write("SableConfig.xml", ProductElement("Main"));
  Write("UPPER.XML", ProductElement("Upper"), 5s);
  ASSERT_EQ(LoadMain(), 1);
  EXPECT_EQ(AllNames(parser_), Wide("Upper;Main;"));
}

// a.xml is read before the main file. Its disabled Off blocks the enabled Off that follows in the
// same file and the one in the main file. Twice goes the other way: a.xml creates it first, and a
// later enable="0" does not take it back.
TEST_F(ConfigParserTest, ADisabledProductStaysAbsentForTheWholeLoad) {
  Write("SableConfig.xml", ProductElement("Off") + ProductElement("Twice", "S", "", " enable=\"0\""));
  Write("a.xml",
        ProductElement("Off", "S", "", " enable=\"0\"") + ProductElement("Off") + ProductElement("Twice"), 5s);
  ASSERT_EQ(LoadMain(), 1);
  EXPECT_EQ(parser_.FindProduct(SABLE_WIDE("Off")), nullptr);
  EXPECT_EQ(SourceOf("Off"), Wide("(none)"));
  // Created from the further file before the main file could disable it.
  EXPECT_NE(parser_.FindProduct(SABLE_WIDE("Twice")), nullptr);
  // Only Twice counts; a disabled product leaves no entry behind.
  EXPECT_EQ(parser_.GetProductCount(), 1);
}

// The ages set the order new.xml, old.xml, main file. The load stops at old.xml, so the main file
// is not reached, but what new.xml gave stays: a failed load is not rolled back.
TEST_F(ConfigParserTest, AFurtherFileWithoutProductListFailsTheLoadBeforeTheMainFile) {
  Write("SableConfig.xml", ProductElement("Main"));
  Write("new.xml", ProductElement("New"), 5s);
  WriteFile(dir_ / "old.xml", "<SableConfig><SchemeList/></SableConfig>\n");
  SetWriteTime(dir_ / "old.xml", -100s);
  EXPECT_EQ(LoadMain(), 0);
  EXPECT_NE(parser_.FindProduct(SABLE_WIDE("New")), nullptr);
  EXPECT_EQ(parser_.FindProduct(SABLE_WIDE("Main")), nullptr);
}

// An entry with a matching name is tried as a file even when it is a folder, and the failed read
// ends the load. The count is 0 because the main file would have been read after it.
TEST_F(ConfigParserTest, AFolderNamedLikeAnXmlFileFailsTheLoad) {
  Write("SableConfig.xml", ProductElement("Main"));
  std::filesystem::create_directory(dir_ / "x.xml");
  EXPECT_EQ(LoadMain(), 0);
  EXPECT_EQ(parser_.GetProductCount(), 0);
}

TEST_F(ConfigParserTest, AMissingMainFileFailsAndALaterLoadReplacesEverything) {
  // The folder is still empty here, so this is the missing file case. The same parser is used
  // again below, which shows that the failure does no lasting harm.
  EXPECT_EQ(LoadMain(), 0);
  Write("SableConfig.xml", ProductElement("First"));
  ASSERT_EQ(LoadMain(), 1);
  Write("SableConfig.xml", ProductElement("Second"));
  ASSERT_EQ(LoadMain(), 1);
  // A folder load clears the tables first. If it only added, First would still be listed ahead of
  // Second.
  EXPECT_EQ(AllNames(parser_), Wide("Second;"));
  EXPECT_EQ(parser_.FindProduct(SABLE_WIDE("First")), nullptr);
}

TEST_F(ConfigParserTest, ABareFileNameIsLoadedWithTheFurtherFilesOfTheCurrentFolder) {
  Write("SableConfig.xml", ProductElement("Main"));
  Write("more.xml", ProductElement("More"), 5s);
  // The current folder belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the test early. Windows also cannot remove a folder that is a process's
  // current one, and the fixture has to remove this one.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const int32_t loaded = parser_.LoadConfig(SABLE_WIDE("SableConfig.xml"), 0);
  std::filesystem::current_path(previous);
  ASSERT_EQ(loaded, 1);
  EXPECT_EQ(AllNames(parser_), Wide("More;Main;"));
  // The further file is reported with its full path, while the main file keeps the name exactly as
  // the caller passed it.
  EXPECT_EQ(SourceOf("More"), Path("more.xml"));
  EXPECT_EQ(SourceOf("Main"), Wide("SableConfig.xml"));
}

// Of the enable values tried, only "0" disables; empty text, a word and "2" all leave the product
// in. The second Zero has no enable attribute but stays out because the name was disabled before
// it. Products with an empty or missing name are skipped, and the leading blank of " Blank" is
// part of its name.
TEST_F(ConfigParserTest, AcceptRulesOfConfigurationMode) {
  Write("SableConfig.xml",
        ProductElement("Dup", "S", "<FlashTypeID>1</FlashTypeID>") +
            ProductElement("Dup", "T", "<FlashTypeID>2</FlashTypeID>") +
            ProductElement("EmptyEnable", "S", "", " enable=\"\"") + ProductElement("WordEnable", "S", "", " enable=\"no\"") +
            ProductElement("Two", "S", "", " enable=\"2\"") + ProductElement("Zero", "S", "", " enable=\"0\"") +
            ProductElement("Zero") + ProductElement("") + "<Product><SchemeName>S</SchemeName></Product>\n" +
            ProductElement(" Blank"));
  ASSERT_EQ(LoadMain(), 1);
  EXPECT_EQ(AllNames(parser_), Wide("Dup;EmptyEnable;WordEnable;Two; Blank;"));
  const ProductInfo* dup = parser_.FindProduct(SABLE_WIDE("Dup"));
  ASSERT_NE(dup, nullptr);
  // The first Dup wins whole: type 1 and scheme S, with nothing mixed in from the second one,
  // which has type 2 and scheme T.
  EXPECT_EQ(dup->FlashTypeID, 1);
  EXPECT_EQ(FieldText(dup->files[0].ID), Wide("FDL"));
  // The nameless products were skipped, so an empty name finds nothing, neither a record nor a
  // source file.
  EXPECT_EQ(parser_.FindProduct(SABLE_WIDE("")), nullptr);
  EXPECT_EQ(parser_.GetProductSourceFile(SABLE_WIDE("")), nullptr);
  EXPECT_NE(parser_.FindProduct(SABLE_WIDE(" Blank")), nullptr);
}

// Scheme names match exactly: "a" is not "A", and " A" matches neither. A product without
// SchemeName looks for the empty name, which a scheme without a name attribute satisfies just as
// name="" does, so the first of those two is taken.
TEST_F(ConfigParserTest, SchemeChoiceFirstMatchExactNameAndTheEmptyName) {
  const std::string schemes = "<Scheme name=\"A\"><File><ID>first</ID></File></Scheme>\n"
                              "<Scheme name=\"A\"><File><ID>second</ID></File></Scheme>\n"
                              "<Scheme name=\"a\"><File><ID>lower</ID></File></Scheme>\n"
                              "<Scheme><File><ID>unnamed</ID></File><File><ID>two</ID><Flag>2</Flag></File></Scheme>\n"
                              "<Scheme name=\"\"><File><ID>empty</ID></File></Scheme>\n";
  WriteFile(dir_ / "SableConfig.xml",
            ConfigDocument(ProductElement("First", "A") + ProductElement("Lower", "a") + ProductElement("Blank", " A") +
                               "<Product name=\"NoSchemeName\"/>\n" + ProductElement("None", "Z"),
                           schemes));
  ASSERT_EQ(LoadMain(), 1);
  EXPECT_EQ(FieldText(parser_.FindProduct(SABLE_WIDE("First"))->files[0].ID), Wide("first"));
  EXPECT_EQ(FieldText(parser_.FindProduct(SABLE_WIDE("Lower"))->files[0].ID), Wide("lower"));
  const ProductInfo* unnamed = parser_.FindProduct(SABLE_WIDE("NoSchemeName"));
  // Two files identify the scheme without a name attribute; the name="" scheme after it has one.
  ASSERT_EQ(unnamed->fileCount, 2);
  EXPECT_EQ(FieldText(unnamed->files[0].ID), Wide("unnamed"));
  EXPECT_EQ(unnamed->files[1].Flag, 2);
  // A scheme that cannot be found does not cost the product its place: it exists with a count of
  // zero and a null array.
  for (const char* name : {"Blank", "None"}) {
    const ProductInfo* product = parser_.FindProduct(Wide(name).c_str());
    ASSERT_NE(product, nullptr) << name;
    EXPECT_EQ(product->fileCount, 0) << name;
    EXPECT_EQ(product->files, nullptr) << name;
  }

  // The first look-up of a file walks the scheme list, later ones use its index: both keep the
  // first scheme of a name.
  ConfigParser other;
  ASSERT_EQ(other.LoadConfig(Path("SableConfig.xml").c_str(), 0), 1);
  // The look-ups run in the opposite order to those above. Lower comes first, so the walk has to
  // pass both schemes named A, and First then depends on which of the two the index kept.
  EXPECT_EQ(FieldText(other.FindProduct(SABLE_WIDE("Lower"))->files[0].ID), Wide("lower"));
  EXPECT_EQ(FieldText(other.FindProduct(SABLE_WIDE("First"))->files[0].ID), Wide("first"));
}

// The files are read one by one with ReadProductFile, which does not clear the tables between
// calls. A missing SchemeList or an empty ProductList is accepted; a missing ProductList or a
// missing file gives 0.
TEST_F(ConfigParserTest, FileShapesWithoutSchemesOrProducts) {
  WriteFile(dir_ / "noschemes.xml", "<C><ProductList><Product name=\"P\"><SchemeName>S</SchemeName></Product></ProductList></C>\n");
  WriteFile(dir_ / "noproducts.xml", "<C><ProductList></ProductList></C>\n");
  WriteFile(dir_ / "nolist.xml", "<C><Product name=\"Q\"/></C>\n");
  EXPECT_EQ(parser_.ReadProductFile(Path("noschemes.xml"), 0), 1);
  const ProductInfo* product = parser_.FindProduct(SABLE_WIDE("P"));
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->fileCount, 0);
  EXPECT_EQ(product->files, nullptr);
  EXPECT_EQ(parser_.ReadProductFile(Path("noproducts.xml"), 0), 1);
  EXPECT_EQ(parser_.ReadProductFile(Path("nolist.xml"), 0), 0);
  EXPECT_EQ(parser_.ReadProductFile(Path("missing.xml"), 0), 0);
  // P survives the two failed reads after it, and Q was not picked up from outside a ProductList.
  EXPECT_EQ(AllNames(parser_), Wide("P;"));
}

// PAC mode turns the configuration rules round: the last product of a name wins, and it also
// replaces one from an earlier load. "Y" and "  Y" both become PAC_Y, since leading blanks are
// dropped before the prefix is added, and enable="0" does not keep the name out. Mode tells the
// three candidates apart: 9 from the main file, 1 and 2 from the PAC file.
TEST_F(ConfigParserTest, PacModeNamesReplacesAndKeepsEarlierProducts) {
  Write("SableConfig.xml", ProductElement("X") + ProductElement("PAC_Y", "S", "<Mode>9</Mode>"));
  WriteFile(dir_ / "pac" / "image.xml",
            ConfigDocument(ProductElement("Y", "S", "<Mode>1</Mode>", " enable=\"0\"") +
                               ProductElement("  Y", "T", "<Mode>2</Mode>") + ProductElement(""),
                           SchemeElement("S") + SchemeElement("T", "BOOT")));
  ASSERT_EQ(LoadMain(), 1);
  // Before a PAC read the name is an empty text and not null, so it can be read without a check.
  EXPECT_EQ(*parser_.GetPacProductName(), 0);
  const WString pacPath = ToWide(dir_ / "pac" / "image.xml");
  ASSERT_EQ(parser_.LoadConfig(pacPath.c_str(), 1), 1);
  // PAC_Y keeps its old place in the list, and X is still there because a PAC read does not clear
  // the tables.
  EXPECT_EQ(AllNames(parser_), Wide("X;PAC_Y;"));
  EXPECT_EQ(parser_.GetProductCount(), 2);
  EXPECT_EQ(WString(parser_.GetPacProductName()), Wide("PAC_Y"));
  const ProductInfo* pac = parser_.FindProduct(SABLE_WIDE("PAC_Y"));
  ASSERT_NE(pac, nullptr);
  EXPECT_EQ(FieldText(pac->name), Wide("PAC_Y"));
  EXPECT_EQ(pac->Mode, 2);
  EXPECT_EQ(FieldText(pac->files[0].ID), Wide("BOOT"));
  EXPECT_EQ(SourceOf("PAC_Y"), pacPath);
  // The product is stored under its prefixed name alone.
  EXPECT_EQ(parser_.FindProduct(SABLE_WIDE("Y")), nullptr);

  // Read again: replaced again, still counted once. The names text keeps its order.
  ASSERT_EQ(parser_.LoadConfig(pacPath.c_str(), 1), 1);
  EXPECT_EQ(parser_.GetProductCount(), 2);
  EXPECT_NE(parser_.FindProduct(SABLE_WIDE("X")), nullptr);
}

// Records are read on their first look-up, from the tree of the file that defined them: the
// order of the look-ups, PAC replacements and the trees let go after reading change no byte, and
// a record stays where it is until the tables are cleared.
TEST_F(ConfigParserTest, RecordsReadOnFirstLookUpAreTheSameInEveryOrder) {
  // The body fills a nested array as well as a plain field, so a record read from the wrong
  // element would differ in RecordBytes.
  const std::string body = "<Mode>3</Mode><Partitions><Partition id=\"p\" size=\"0x10\"/></Partitions>";
  // more.xml is read first, so A and B come from it and their copies in the main file lose; only C
  // comes from the main file.
  Write("more.xml", ProductElement("A", "T", body) + ProductElement("B", "S"), 10s);
  Write("SableConfig.xml", ProductElement("B", "T") + ProductElement("C", "S", body) + ProductElement("A"));
  WriteFile(dir_ / "pac" / "pac.xml",
            ConfigDocument(ProductElement("C", "T", "<Mode>4</Mode>") + ProductElement("C", "S"),
                           SchemeElement("S", "FDL") + SchemeElement("T", "BOOT")));
  const WString pacPath = ToWide(dir_ / "pac" / "pac.xml");
  const char* names[] = {"A", "B", "C", "PAC_C"};

  // The reference reads every record at once, right after the loads.
  ConfigParser reference;
  ASSERT_EQ(reference.LoadConfig(Path("SableConfig.xml").c_str(), 0), 1);
  ASSERT_EQ(reference.LoadConfig(pacPath.c_str(), 1), 1);
  std::vector<std::string> expected;
  for (const char* name : names) {
    const ProductInfo* product = reference.FindProduct(Wide(name).c_str());
    ASSERT_NE(product, nullptr) << name;
    // The bytes are kept as text with pointers left out, so records of two parser objects, whose
    // arrays lie at different addresses, can be compared.
    expected.push_back(testing::RecordBytes(*product));
  }
  EXPECT_EQ(FieldText(reference.FindProduct(SABLE_WIDE("A"))->files[0].ID), Wide("BOOT"));
  EXPECT_EQ(reference.FindProduct(SABLE_WIDE("PAC_C"))->fileCount, 1);
  // FDL shows that the second C of the PAC file won: the first one uses T and would give BOOT.
  EXPECT_EQ(FieldText(reference.FindProduct(SABLE_WIDE("PAC_C"))->files[0].ID), Wide("FDL"));

  // Here A is read before the PAC read, the rest after it, in reverse order.
  ASSERT_EQ(LoadMain(), 1);
  // The address is kept so that the end of the test can show that neither the PAC read nor the
  // later look-ups moved the record.
  const ProductInfo* a = parser_.FindProduct(SABLE_WIDE("A"));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(parser_.LoadConfig(pacPath.c_str(), 1), 1);
  // Runs PAC_C, C, B, A. The index is signed because an unsigned one would never fall below zero
  // and the loop would not end.
  for (int i = 3; i >= 0; --i) {
    const ProductInfo* product = parser_.FindProduct(Wide(names[i]).c_str());
    ASSERT_NE(product, nullptr) << names[i];
    EXPECT_EQ(testing::RecordBytes(*product), expected[static_cast<size_t>(i)]) << names[i];
    // A second look-up must give the same address, not an equal record read anew.
    EXPECT_EQ(parser_.FindProduct(Wide(names[i]).c_str()), product) << names[i];
  }
  EXPECT_EQ(parser_.FindProduct(SABLE_WIDE("A")), a);
  EXPECT_EQ(AllNames(parser_), Wide("A;B;C;PAC_C;"));
  EXPECT_EQ(SourceOf("A"), Path("more.xml"));
  EXPECT_EQ(SourceOf("C"), Path("SableConfig.xml"));
  EXPECT_EQ(SourceOf("PAC_C"), pacPath);
}

TEST_F(ConfigParserTest, LongNamesAreStoredCutAndFoundUnderTheStoredName) {
  // 300 is longer than the 259 characters a stored name keeps, with or without the prefix.
  const std::string longName(300, 'N');
  Write("SableConfig.xml", ProductElement(longName));
  WriteFile(dir_ / "pac.xml", ConfigDocument(ProductElement(longName), SchemeElement("S")));
  ASSERT_EQ(LoadMain(), 1);
  ASSERT_EQ(parser_.LoadConfig(Path("pac.xml").c_str(), 1), 1);
  const WString cut = Wide(longName.substr(0, 259));
  // The prefix counts towards the limit: 4 characters of "PAC_" and 255 of the name make 259
  // again.
  const WString pacCut = Wide("PAC_" + longName.substr(0, 255));
  ASSERT_NE(parser_.FindProduct(cut.c_str()), nullptr);
  EXPECT_EQ(FieldText(parser_.FindProduct(cut.c_str())->name), cut);
  ASSERT_NE(parser_.FindProduct(pacCut.c_str()), nullptr);
  EXPECT_EQ(FieldText(parser_.FindProduct(pacCut.c_str())->name), pacCut);
  EXPECT_EQ(WString(parser_.GetPacProductName()), pacCut);
  // The names text carries the cut names too, so a name taken from it can be used for a look-up.
  EXPECT_EQ(AllNames(parser_), cut + SABLE_WIDE(";") + pacCut + SABLE_WIDE(";"));
}

// Names are written whole or not at all, and a terminator must fit after them. "A;BB;" takes 5
// units and the terminator 1, so capacity 6 holds both names and capacity 5 falls back to "A;".
// That needs 3, so capacity 2 gives an empty text.
TEST_F(ConfigParserTest, GetProductNamesCapacityCases) {
  Write("SableConfig.xml", ProductElement("A") + ProductElement("BB"));
  ASSERT_EQ(LoadMain(), 1);
  struct Row {
    uint32_t capacity;
    const char* text;
    uint32_t length;
  };
  for (const Row& row : {Row{10, "A;BB;", 5}, Row{6, "A;BB;", 5}, Row{5, "A;", 2}, Row{3, "A;", 2}, Row{2, "", 0},
                         Row{1, "", 0}}) {
    SableWChar buffer[16];
    // The filler makes each write visible: the units from the text's end up to the capacity must
    // have become zero, and the one at the capacity must still be '#'. The buffer has 16 units,
    // more than the largest capacity of 10, so that check stays inside it.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    uint32_t length = 99;
    parser_.GetProductNames(buffer, row.capacity, &length);
    EXPECT_EQ(length, row.length) << row.capacity;
    EXPECT_EQ(WString(buffer), Wide(row.text)) << row.capacity;
    for (uint32_t i = row.length; i < row.capacity; ++i) EXPECT_EQ(buffer[i], 0) << row.capacity << " at " << i;
    EXPECT_EQ(buffer[row.capacity], u'#') << "written past capacity " << row.capacity;
  }
  SableWChar buffer[4] = {u'#', u'#', u'#', u'#'};
  // 99 is a length that no row produces, so finding it unchanged proves that the refused calls
  // wrote nothing. The last call passes a null length, and there the buffer must stay as it was.
  uint32_t length = 99;
  parser_.GetProductNames(buffer, 0, &length);
  parser_.GetProductNames(nullptr, 4, &length);
  EXPECT_EQ(length, 99u);
  parser_.GetProductNames(buffer, 4, nullptr);
  EXPECT_EQ(buffer[0], u'#');
}

TEST_F(ConfigParserTest, LookupsAreCaseSensitiveAndSourceTextsAreSharedAndKept) {
  Write("SableConfig.xml", ProductElement("UPPER"));
  ASSERT_EQ(LoadMain(), 1);
  EXPECT_NE(parser_.FindProduct(SABLE_WIDE("UPPER")), nullptr);
  EXPECT_EQ(parser_.FindProduct(SABLE_WIDE("upper")), nullptr);
  EXPECT_EQ(parser_.FindProduct(nullptr), nullptr);
  const SableWChar* source = parser_.GetProductSourceFile(SABLE_WIDE("UPPER"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(parser_.GetProductSourceFile(SABLE_WIDE("upper")), nullptr);
  EXPECT_EQ(parser_.GetProductSourceFile(nullptr), nullptr);
  EXPECT_EQ(WString(source), Path("SableConfig.xml"));

  // The texts are shared by all parser objects, one per file, and never change: another object's
  // answer for another file leaves this one as it was, and one for the same file is the same text.
  ConfigParser other;
  WriteFile(dir_ / "other" / "SableConfig.xml", ConfigDocument(ProductElement("UPPER"), SchemeElement("S")));
  ASSERT_EQ(other.LoadConfig(ToWide(dir_ / "other" / "SableConfig.xml").c_str(), 0), 1);
  const SableWChar* otherSource = other.GetProductSourceFile(SABLE_WIDE("UPPER"));
  ASSERT_NE(otherSource, nullptr);
  EXPECT_EQ(WString(otherSource), ToWide(dir_ / "other" / "SableConfig.xml"));
  EXPECT_EQ(WString(source), Path("SableConfig.xml"));
  ConfigParser third;
  ASSERT_EQ(third.LoadConfig(Path("SableConfig.xml").c_str(), 0), 1);
  // Compares addresses, not texts: a third parser that loads the same file must hand out the very
  // same string.
  EXPECT_EQ(third.GetProductSourceFile(SABLE_WIDE("UPPER")), source);
}

// A null name is refused in both modes before the tables are cleared, so a bad call does not cost
// the products already loaded.
TEST_F(ConfigParserTest, NullFileNameChangesNothing) {
  Write("SableConfig.xml", ProductElement("Kept"));
  ASSERT_EQ(LoadMain(), 1);
  EXPECT_EQ(parser_.LoadConfig(nullptr, 0), 0);
  EXPECT_EQ(parser_.LoadConfig(nullptr, 1), 0);
  EXPECT_EQ(AllNames(parser_), Wide("Kept;"));
}

// The ordering is tested on a made-up list, so write times can tie exactly. Time 300 comes first,
// the three entries at 200 come in reverse order of finding, and 100 is last. The entries at 900
// would lead if they were kept: the main file and the schema file are left out whatever their
// case, and "a.xmlx" has another suffix.
TEST(ConfigFolderOrderTest, NewestFirstTiesLaterFoundFirstAndNamesLeftOut) {
  const std::vector<DirectoryEntry> found = {
      {Wide("old.xml"), 100, false},        {Wide("tie1.xml"), 200, false},   {Wide("SableConfig.XML"), 900, false},
      {Wide("sableconfigschema.xml"), 900, false}, {Wide("tie2.Xml"), 200, false}, {Wide("new.xml"), 300, true},
      {Wide("a.xmlx"), 900, false},         {Wide("tie3.xml"), 200, false},
  };
  std::vector<WString> names;
  for (const DirectoryEntry& entry : OrderFurtherConfigFiles(found, Wide("SableConfig.xml"))) names.push_back(entry.name);
  const std::vector<WString> expected = {Wide("new.xml"), Wide("tie3.xml"), Wide("tie2.Xml"), Wide("tie1.xml"),
                                         Wide("old.xml")};
  EXPECT_EQ(names, expected);
}

// Each call hands out a new object through the pointer argument and returns 1; a null argument
// gives 0. A new object answers queries before any load, with a count of zero and an empty PAC
// name.
TEST(ConfigParserFactoryTest, FactoryGivesIndependentObjectsAndRefusesNull) {
  EXPECT_EQ(CreateXmlConfigParse(nullptr), 0);
  XmlConfigParse* first = nullptr;
  XmlConfigParse* second = nullptr;
  ASSERT_EQ(CreateXmlConfigParse(&first), 1);
  ASSERT_EQ(CreateXmlConfigParse(&second), 1);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetProductCount(), 0);
  EXPECT_EQ(*first->GetPacProductName(), 0);
  // The objects are given back through Release, one call for each, since the test holds only
  // interface pointers.
  first->Release();
  second->Release();
}

}  // namespace
}  // namespace sable
