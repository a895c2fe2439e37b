// Family layouts: page sizes and system-memory addresses from the families' reference manuals.
#include "device_table.h"

#include <algorithm>

namespace stm32emu {
namespace {

// Turns a 16-bit device ID into the flash and system-memory layout that the emulated part works
// with. What related devices share sits in one table with a list of IDs per row, while the flash
// size is kept per ID in a second table. LayoutForId joins the two. An ID that no family lists
// gets the layout of 0x410 under its own number, so a lookup always yields a layout.
constexpr uint32_t K = 1024;

// The page pattern need not cover the whole flash: the F2 and F4 sectors add up to 256 KiB, while
// several of those parts have 1024 KiB or more. The word offsets count from uniqueIdAddress and
// must rise, because their last entry sets the size of the ID area.
struct Family {
  std::vector<uint16_t> ids;
  std::vector<uint32_t> pagePattern;
  EraseCommand erase;
  bool massErase;
  uint32_t uniqueIdAddress;
  std::vector<uint32_t> uniqueIdWords;
  uint32_t flashSizeAddress;
};

struct FlashSize {
  uint16_t id;
  uint32_t bytes;
};

// Families() copies this and the sector lists on its first call, so that call must come after the
// globals of this file are initialised, not from another file's static initialiser.
const std::vector<uint32_t> kContiguousWords = {0, 4, 8};
const std::vector<uint32_t> kSectorsF2F4 = {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K};
const std::vector<uint32_t> kSectorsF7 = {32 * K, 32 * K, 32 * K, 32 * K, 128 * K, 256 * K};

const std::vector<Family>& Families() {
  // Built once, on first use, and then shared by reference.
  static const std::vector<Family> families = {
      // F1 low, medium and VL density, then high, VL high, connectivity line and XL density.
      {{0x412, 0x410, 0x420}, {1 * K}, EraseCommand::kStandard, true, 0x1FFFF7E8, kContiguousWords, 0x1FFFF7E0},
      {{0x414, 0x428, 0x418, 0x430}, {2 * K}, EraseCommand::kStandard, true, 0x1FFFF7E8, kContiguousWords, 0x1FFFF7E0},
      // F0 and F3.
      {{0x440, 0x444, 0x445}, {1 * K}, EraseCommand::kExtended, true, 0x1FFFF7AC, kContiguousWords, 0x1FFFF7CC},
      {{0x442, 0x448, 0x432, 0x422, 0x439, 0x438, 0x446}, {2 * K}, EraseCommand::kExtended, true, 0x1FFFF7AC,
       kContiguousWords, 0x1FFFF7CC},
      // F2 and F4: sectors of 16, 64 and 128 KiB.
      {{0x411, 0x413, 0x419, 0x423, 0x433, 0x458, 0x431, 0x441, 0x421, 0x434, 0x463}, kSectorsF2F4,
       EraseCommand::kExtended, true, 0x1FFF7A10, kContiguousWords, 0x1FFF7A22},
      // F7.
      {{0x452}, kSectorsF2F4, EraseCommand::kExtended, true, 0x1FF07A10, kContiguousWords, 0x1FF07A22},
      {{0x449, 0x451}, kSectorsF7, EraseCommand::kExtended, true, 0x1FF0F420, kContiguousWords, 0x1FF0F442},
      // G0, G4 and L4: 2 KiB pages.
      {{0x466, 0x460, 0x467, 0x456, 0x468, 0x469, 0x479, 0x464, 0x435, 0x462, 0x415, 0x461, 0x470}, {2 * K},
       EraseCommand::kExtended, true, 0x1FFF7590, kContiguousWords, 0x1FFF75E0},
      // L0 and L1: small pages, no mass erase, and a unique ID spread over three words.
      {{0x457, 0x425, 0x417, 0x447}, {128}, EraseCommand::kExtended, false, 0x1FF80050, {0, 4, 0x14}, 0x1FF8007C},
      {{0x416}, {256}, EraseCommand::kExtended, false, 0x1FF80050, {0, 4, 0x14}, 0x1FF8004C},
      {{0x429, 0x427, 0x436, 0x437}, {256}, EraseCommand::kExtended, false, 0x1FF800D0, {0, 4, 0x14}, 0x1FF800CC},
      // H7: 128 KiB sectors.
      {{0x450}, {128 * K}, EraseCommand::kExtended, true, 0x1FF1E800, kContiguousWords, 0x1FF1E880},
  };
  return families;
}

// The largest flash of each ID, as the bootloader sees it.
constexpr FlashSize kFlashSizes[] = {
    {0x412, 32 * K},   {0x410, 128 * K},  {0x420, 128 * K}, {0x414, 512 * K},  {0x428, 512 * K},
    {0x418, 256 * K},  {0x430, 1024 * K}, {0x440, 64 * K},  {0x444, 32 * K},   {0x445, 32 * K},
    {0x442, 256 * K},  {0x448, 128 * K},  {0x432, 256 * K}, {0x422, 256 * K},  {0x439, 64 * K},
    {0x438, 64 * K},   {0x446, 512 * K},  {0x411, 1024 * K}, {0x413, 1024 * K}, {0x419, 2048 * K},
    {0x423, 256 * K},  {0x433, 512 * K},  {0x458, 128 * K}, {0x431, 512 * K},  {0x441, 1024 * K},
    {0x421, 512 * K},  {0x434, 2048 * K}, {0x463, 1536 * K}, {0x452, 512 * K},  {0x449, 1024 * K},
    {0x451, 2048 * K}, {0x466, 64 * K},   {0x460, 128 * K}, {0x467, 512 * K},  {0x456, 64 * K},
    {0x468, 128 * K},  {0x469, 512 * K},  {0x479, 512 * K}, {0x464, 128 * K},  {0x435, 256 * K},
    {0x462, 512 * K},  {0x415, 1024 * K}, {0x461, 1024 * K}, {0x470, 2048 * K}, {0x457, 16 * K},
    {0x425, 32 * K},   {0x417, 64 * K},   {0x447, 192 * K}, {0x416, 128 * K},  {0x429, 128 * K},
    {0x427, 256 * K},  {0x436, 384 * K},  {0x437, 512 * K}, {0x450, 2048 * K},
};

}  // namespace

DeviceLayout LayoutForId(uint16_t id) {
  for (const Family& family : Families()) {
    if (std::find(family.ids.begin(), family.ids.end(), id) == family.ids.end()) continue;
    // Used for an ID that a family lists but the size table does not. A new ID therefore needs an
    // entry in both tables unless 128 KiB is right for it.
    uint32_t flashSize = 128 * K;
    for (const FlashSize& size : kFlashSizes) {
      if (size.id == id) flashSize = size.bytes;
    }
    return {id, flashSize, family.pagePattern, family.erase, family.massErase, family.uniqueIdAddress,
            family.uniqueIdWords, family.flashSizeAddress};
  }
  // An unknown ID becomes a part with 1 KiB pages, 128 KiB of flash and the standard erase. 0x410
  // must stay in the family table: without it this call would repeat without end.
  DeviceLayout layout = LayoutForId(0x410);
  // The part still has to report the ID that was asked for.
  layout.id = id;
  return layout;
}

}  // namespace stm32emu
