// The configuration parser as a host meets it: the library loaded at run time, its export, every
// operation by raw vtable slot, and a product record read by its byte offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/test_files.h"
#include "support/interface_slots.h"
#include "support/vtable_call.h"
#include "platform/loaded_library.h"
#include "sableframe/config_records.h"

namespace sable {
namespace {

using testing::CallSlot;
using testing::TempDir;
using testing::ToWide;
using testing::WriteFile;
namespace parser_slot = testing::parser_slot;

using CreateFunction = int32_t (*)(void**);

// Where a host finds the fields of a ProductInfo. The 32-bit numbers are the published layout;
// a 64-bit build shifts the fields behind pointers, so it takes its own compiler's offsets.
struct ProductOffsets {
  // Byte offsets from the start of a product record. HostOffsets fills them by position, so a
  // change of order here must be made in both of its lists.
  size_t files, fileCount, FlashTypeID, Mode, ProductComment, chipsEnable, chipCount, chips, RebootByAT,
      partitions, partitionCount;
};

// The 32-bit numbers are written out, so a changed layout fails the test there. The other branch
// takes its offsets from the header, so it checks the values found but cannot notice a field that
// moved.
ProductOffsets HostOffsets() {
  if (sizeof(void*) == 4) return {520, 524, 528, 532, 556, 1096, 1100, 1104, 1108, 1112, 1116};
  return {offsetof(ProductInfo, files),          offsetof(ProductInfo, fileCount),
          offsetof(ProductInfo, FlashTypeID),    offsetof(ProductInfo, Mode),
          offsetof(ProductInfo, ProductComment), offsetof(ProductInfo, chipsEnable),
          offsetof(ProductInfo, chipCount),      offsetof(ProductInfo, chips),
          offsetof(ProductInfo, RebootByAT),     offsetof(ProductInfo, partitions),
          offsetof(ProductInfo, partitionCount)};
}

// Copies the bytes instead of casting the pointer, so alignment and the record's real type do not
// matter. T must be trivially copyable, and the caller must keep offset within the record.
template <typename T>
T At(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof(T));
  return value;
}

// Reads characters up to the first zero with no upper limit, so the field must be terminated.
WString TextAt(const void* record, size_t offset) {
  WString text;
  for (size_t i = offset;; i += sizeof(SableWChar)) {
    const SableWChar c = At<SableWChar>(record, i);
    if (c == 0) return text;
    text.push_back(c);
  }
}

// The values differ from field to field so that a wrong offset shows. Sizes come in hexadecimal
// and decimal, RebootByAT is too large for one byte, and the second File has neither backup nor
// Block, which brings out the defaults.
const char* const kConfig =
    "<SableConfig>\n<ProductList>\n"
    "<Product name=\"Board\"><SchemeName>S</SchemeName><FlashTypeID>3</FlashTypeID><Mode>4</Mode>"
    "<ProductComment>hello</ProductComment><RebootByAT>258</RebootByAT>"
    "<Chips enable=\"1\"><ChipItem id=\"0x1A\" name=\"c\"/></Chips>"
    "<Partitions><Partition id=\"p\" size=\"0x40\"/><Partition id=\"q\" size=\"7\"/></Partitions></Product>\n"
    "</ProductList>\n<SchemeList>\n"
    "<Scheme name=\"S\"><File backup=\"1\"><ID>FDL</ID><Type>T</Type><Flag>1</Flag>"
    "<Block id=\"b\"><Base>0x100</Base><Size>0x20</Size></Block></File><File><ID>Boot</ID></File></Scheme>\n"
    "</SchemeList>\n</SableConfig>\n";

class XmlConfigParseContractTest : public ::testing::Test {
 protected:
  // Both checks are ASSERT because a test body would otherwise call a null create_.
  void SetUp() override {
    ASSERT_TRUE(library_.IsLoaded()) << library_.Error();
    create_ = reinterpret_cast<CreateFunction>(library_.Find("CreateXmlConfigParse"));
    ASSERT_NE(create_, nullptr);
  }

  // Loaded when the fixture is constructed and unloaded with it, so create_ and every parser are
  // usable only inside the test; parsers must be released before it ends.
  LoadedLibrary library_{ToWide(testing::ModuleFolder() / SABLE_FRAME_LIBRARY_FILE)};
  CreateFunction create_ = nullptr;
};

TEST_F(XmlConfigParseContractTest, FactoryRefusesNullAndGivesDistinctObjects) {
  EXPECT_EQ(create_(nullptr), 0);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(create_(&first), 1);
  ASSERT_EQ(create_(&second), 1);
  EXPECT_NE(first, second);
  // The two objects are ended in different ways, Release for one and slot 0 for the other. Each
  // object gets exactly one of them, as both end its life.
  CallSlot<void>(first, parser_slot::kRelease);
  // Slot 0 is the one-entry deleting destructor: bit 0 of the flags frees the object.
  CallSlot<void*, unsigned int>(second, parser_slot::kDeletingDestructor, 1u);
}

TEST_F(XmlConfigParseContractTest, EveryOperationThroughItsSlot) {
  TempDir dir;
  WriteFile(dir / "SableConfig.xml", kConfig);
  WriteFile(dir / "pac" / "pac.xml",
            "<P><ProductList><Product name=\" Board\"><Mode>8</Mode></Product></ProductList></P>\n");
  const WString mainPath = ToWide(dir / "SableConfig.xml");
  const WString pacPath = ToWide(dir / "pac" / "pac.xml");

  void* parser = nullptr;
  ASSERT_EQ(create_(&parser), 1);
  ASSERT_EQ((CallSlot<int32_t, const SableWChar*, int32_t>(parser, parser_slot::kLoadConfig, mainPath.c_str(), 0)), 1);
  // The second load adds to the first and does not replace it, hence two products. The flag 1
  // marks the file whose product gets the PAC_ name.
  ASSERT_EQ((CallSlot<int32_t, const SableWChar*, int32_t>(parser, parser_slot::kLoadConfig, pacPath.c_str(), 1)), 1);
  EXPECT_EQ(CallSlot<int32_t>(parser, parser_slot::kGetProductCount), 2);
  // The file says " Board": the leading blank is dropped and "PAC_" put in front, which keeps it
  // apart from the "Board" of the main file.
  EXPECT_EQ(WString(CallSlot<const SableWChar*>(parser, parser_slot::kGetPacProductName)), SABLE_WIDE("PAC_Board"));

  SableWChar names[32];
  uint32_t length = 0;
  CallSlot<void, SableWChar*, uint32_t, uint32_t*>(parser, parser_slot::kGetProductNames, names, 32u, &length);
  // Every name is followed by a semicolon, the last one too. The length counts characters without
  // a terminator: 6 for "Board;" and 10 for "PAC_Board;" make 16.
  EXPECT_EQ(WString(names, length), SABLE_WIDE("Board;PAC_Board;"));

  const SableWChar* source =
      CallSlot<const SableWChar*, const SableWChar*>(parser, parser_slot::kGetProductSourceFile, SABLE_WIDE("PAC_Board"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(WString(source), pacPath);
  // Names are matched by case, so "board" finds nothing.
  EXPECT_EQ((CallSlot<const void*, const SableWChar*>(parser, parser_slot::kFindProduct, SABLE_WIDE("board"))), nullptr);

  const void* product = CallSlot<const void*, const SableWChar*>(parser, parser_slot::kFindProduct, SABLE_WIDE("Board"));
  ASSERT_NE(product, nullptr);
  const ProductOffsets at = HostOffsets();
  EXPECT_EQ(TextAt(product, 0), SABLE_WIDE("Board"));
  EXPECT_EQ(At<int32_t>(product, at.fileCount), 2);
  EXPECT_EQ(At<int32_t>(product, at.FlashTypeID), 3);
  EXPECT_EQ(At<int32_t>(product, at.Mode), 4);
  EXPECT_EQ(TextAt(product, at.ProductComment), SABLE_WIDE("hello"));
  EXPECT_EQ(At<int32_t>(product, at.chipsEnable), 1);
  EXPECT_EQ(At<int32_t>(product, at.chipCount), 1);
  // 258 is 0x102, and only its low byte 2 is kept in this one-byte field.
  EXPECT_EQ(At<uint8_t>(product, at.RebootByAT), 2);
  // The byte after it would be 1 if all of 258 had been stored as a little-endian number.
  EXPECT_EQ(At<uint8_t>(product, at.RebootByAT + 1) | At<uint8_t>(product, at.RebootByAT + 3), 0);
  EXPECT_EQ(At<int32_t>(product, at.partitionCount), 2);

  // Sub-records by their offsets: SchemeFile (3540 bytes), BlockInfo, ChipInfo, PartitionInfo.
  const char* files = At<const char*>(product, at.files);
  ASSERT_NE(files, nullptr);
  // Written out and not taken from sizeof, because a host steps from one file record to the next
  // by this distance.
  const size_t schemeFileSize = 3540;
  EXPECT_EQ(TextAt(files, 0), SABLE_WIDE("FDL"));
  EXPECT_EQ(TextAt(files, 520), SABLE_WIDE("T"));
  EXPECT_EQ(At<int32_t>(files, 1040), 1);
  EXPECT_EQ(At<uint32_t>(files, 1044), 0x100u);
  EXPECT_EQ(At<uint32_t>(files, 1048), 0x20u);
  EXPECT_EQ(TextAt(files, 1052), SABLE_WIDE("b"));
  EXPECT_EQ(At<int32_t>(files, 1444), 1);
  // The ID stands in the record twice, at offset 0 and again here.
  EXPECT_EQ(TextAt(files, 1452), SABLE_WIDE("FDL"));
  EXPECT_EQ(At<uint8_t>(files, 3016), 1);
  EXPECT_EQ(TextAt(files + schemeFileSize, 0), SABLE_WIDE("Boot"));
  // This File has no backup attribute, and 255 tells that apart from the 1 written in the first.
  EXPECT_EQ(At<uint8_t>(files + schemeFileSize, 3016), 255);
  const char* chips = At<const char*>(product, at.chips);
  EXPECT_EQ(At<uint32_t>(chips, 0), 0x1Au);
  EXPECT_EQ(TextAt(chips, 4), SABLE_WIDE("c"));
  const char* partitions = At<const char*>(product, at.partitions);
  // A partition record is 76 bytes: text in the first 72, then a 32-bit size. The second one thus
  // starts at 76 and has its size at 148.
  EXPECT_EQ(TextAt(partitions + 76, 0), SABLE_WIDE("q"));
  EXPECT_EQ(At<uint32_t>(partitions, 72), 0x40u);
  EXPECT_EQ(At<uint32_t>(partitions + 76, 72), 7u);

  const void* pac = CallSlot<const void*, const SableWChar*>(parser, parser_slot::kFindProduct, SABLE_WIDE("PAC_Board"));
  ASSERT_NE(pac, nullptr);
  EXPECT_EQ(At<int32_t>(pac, at.Mode), 8);
  // The pac product names no scheme, so it gets no files even though the main file defines scheme
  // S.
  EXPECT_EQ(At<int32_t>(pac, at.fileCount), 0);

  // A null path is refused with 0; the parser remains and still needs its release.
  EXPECT_EQ((CallSlot<int32_t, const SableWChar*, int32_t>(parser, parser_slot::kLoadConfig, nullptr, 0)), 0);
  CallSlot<void>(parser, parser_slot::kRelease);
}

}  // namespace
}  // namespace sable
