// Descriptors built from scheme records: which get an image, and which a private copy.
#include "fileprep/file_preparation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/text_codec.h"

namespace sable {
namespace {

// Zeroes the whole record first, so fields not set here read as 0. Block b gets Base 0x1000 * (b +
// 1) and Size 0x10 * (b + 1): block 0 holds 0x1000 and 0x10, block 1 holds 0x2000 and 0x20, so a
// value taken from the wrong block shows. The caller must keep blocks within the array's length.
SchemeFile MakeScheme(const char* id, int32_t flag, int blocks) {
  SchemeFile scheme;
  std::memset(&scheme, 0, sizeof(scheme));
  CopyToField(scheme.ID, 260, AsciiToWide(id));
  CopyToField(scheme.Type, 260, SABLE_WIDE("CODE"));
  scheme.Flag = flag;
  scheme.blockCount = blocks;
  for (int b = 0; b < blocks; ++b) {
    scheme.blocks[b].Base = 0x1000u * (b + 1);
    scheme.blocks[b].Size = 0x10u * (b + 1);
    CopyToField(scheme.blocks[b].id, 36, AsciiToWide("block" + std::to_string(b)));
  }
  return scheme;
}

struct FillCase {
  const char* id;
  int32_t flag;
  int32_t chip;
  int32_t privateCopy;
};

class FillRookFileInfoTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillRookFileInfoTest, PrivateCopyByIdAndChipSetting) {
  const FillCase& c = GetParam();
  RookFileInfo d;
  std::memset(&d, 0xCC, sizeof(d));  // every byte is written
  FillRookFileInfo(&d, MakeScheme(c.id, c.flag, 2), SABLE_WIDE("img\\file.bin"), c.chip);
  EXPECT_EQ(d.privateCopy, c.privateCopy);
  EXPECT_EQ(WideToUtf8(d.id), c.id);
  EXPECT_EQ(WideToUtf8(d.type), "CODE");
  EXPECT_EQ(WideToUtf8(d.filePath), "img\\file.bin");
  EXPECT_EQ(WideToUtf8(d.blockId), "block0");
  EXPECT_EQ(d.baseAddress, 0x1000u);
  EXPECT_EQ(d.image, nullptr);
  EXPECT_EQ(d.reserved, 0u);
  EXPECT_EQ(d.mappedSize, 0u);
  EXPECT_EQ(d.fileHandle, nullptr);
  // The first block's Size, 0x10, lands in one of two fields: in regionSize for a record with Flag
  // 0, else in imageSize together with a load request. Flag 3 must also give exactly 1.
  if (c.flag == 0) {
    EXPECT_EQ(d.loadRequest, 0);
    EXPECT_EQ(d.imageSize, 0u);
    EXPECT_EQ(d.regionSize, 0x10u);
  } else {
    EXPECT_EQ(d.loadRequest, 1);
    EXPECT_EQ(d.imageSize, 0x10u);
    EXPECT_EQ(d.regionSize, 0u);
  }
}

// Ids match in any letter case. FDL and FDL2 stay shared even with chip 1, while Kernel follows
// the chip value. The boot names match whole, so Booty is not one, but NV matches as a prefix, so
// nvitem is. Flag 0 turns the private copy off whatever the id.
INSTANTIATE_TEST_SUITE_P(Cases, FillRookFileInfoTest, ::testing::Values(
    FillCase{"FDL", 1, 0, 0}, FillCase{"fdl", 1, 1, 0}, FillCase{"Fdl2", 1, 1, 0},
    FillCase{"FDL3", 1, 1, 1}, FillCase{"Kernel", 1, 1, 1}, FillCase{"Kernel", 1, 0, 0},
    FillCase{"BootImg", 1, 0, 1}, FillCase{"bootimg", 1, 0, 1}, FillCase{"BOOT", 1, 0, 1},
    FillCase{"Booty", 1, 0, 0}, FillCase{"NV", 1, 0, 1}, FillCase{"nvitem", 1, 0, 1},
    FillCase{"N", 1, 0, 0}, FillCase{"Kernel", 3, 0, 0}, FillCase{"Kernel", 0, 1, 0},
    FillCase{"BootImg", 0, 0, 0}, FillCase{"NVRam", 0, 1, 0}));

TEST(FillRookFileInfoTest, SchemeFileWithoutBlocksGivesZeroesAndAnEmptyBlockId) {
  RookFileInfo d;
  // The descriptor is not cleared beforehand, so the zeroes must come from the call itself.
  FillRookFileInfo(&d, MakeScheme("Kernel", 1, 0), SABLE_WIDE("k.bin"), 0);
  EXPECT_EQ(d.baseAddress, 0u);
  EXPECT_EQ(d.imageSize, 0u);
  EXPECT_EQ(d.regionSize, 0u);
  EXPECT_EQ(d.blockId[0], 0);
  EXPECT_EQ(d.loadRequest, 1);
}

}  // namespace
}  // namespace sable
