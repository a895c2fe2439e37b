// The device store's checksum and file names.
#include "rook/simulator/device_store.h"

#include <gtest/gtest.h>

namespace sable {
namespace {

TEST(DeviceStoreTest, Crc32MatchesTheStandardCheckValue) {
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(UpdateCrc32(0, check, 9), 0xCBF43926u);
  // The result of one call is the starting value of the next, so a file can be summed block by
  // block.
  EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, check, 4), check + 4, 5), 0xCBF43926u);  // in pieces
}

TEST(DeviceStoreTest, StoredNamesKeepOnlyPlainCharacters) {
  // The index is padded to two digits but not cut to them, so 123 keeps all three. Separators and
  // blanks become underscores.
  EXPECT_EQ(StoredImageName(0, SABLE_WIDE("FDL")), SABLE_WIDE("00_FDL.bin"));
  EXPECT_EQ(StoredImageName(123, SABLE_WIDE("a/b\\c:d e.x-y_z")), SABLE_WIDE("123_a_b_c_d_e.x-y_z.bin"));
  EXPECT_EQ(StoredImageName(4, SABLE_WIDE("")), SABLE_WIDE("04_file.bin"));
}

}  // namespace
}  // namespace sable
