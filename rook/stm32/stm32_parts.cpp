// The family table: largest flash of the family, page sizes and the unique ID's address, as the
// reference manuals give them.
#include "rook/stm32/stm32_parts.h"

#include <array>

namespace sable {
namespace {

// Turns a product ID into a flash layout and does the arithmetic on it: page sizes, page
// addresses, the pages a byte range touches, and a software copy of the part's CRC. A lookup
// copies a table row, the caller's overrides go on top, and the page methods then walk from the
// flash base. None of those walks looks at flashSize, so keeping a range inside the flash is up to
// the caller. The family and CRC tables are built on first use and only read afterwards.
constexpr uint32_t K = 1024;

struct Family {
  uint16_t id;
  const char* name;
  uint32_t flashSize;
  // Sizes from the start of a bank; the last one repeats for the pages after it. The six entries
  // of 0x413 thus describe twelve sectors: 4 x 16K + 64K + 7 x 128K = 1024K.
  std::vector<uint32_t> pages;
  uint32_t uniqueId;
  uint32_t flashSizeRegister;
  // Byte offsets from uniqueId, since the ID's words are not contiguous on every family.
  std::vector<uint32_t> uniqueIdWords = {0, 4, 8};
  // 0 means the page sizes never start over; a row that sets it must also spell out uniqueIdWords,
  // which comes before it.
  uint32_t bankSize = 0;
};

const std::vector<Family>& Families() {
  // F1, F0, F3 and the G0/G4/L4 lines erase pages of one size; F2/F4/F7 erase sectors.
  static const std::vector<Family> families = {
      {0x412, "STM32F10x low density", 32 * K, {1 * K}, 0x1FFFF7E8, 0x1FFFF7E0},
      {0x410, "STM32F10x medium density", 128 * K, {1 * K}, 0x1FFFF7E8, 0x1FFFF7E0},
      {0x414, "STM32F10x high density", 512 * K, {2 * K}, 0x1FFFF7E8, 0x1FFFF7E0},
      {0x420, "STM32F10x medium density value line", 128 * K, {1 * K}, 0x1FFFF7E8, 0x1FFFF7E0},
      {0x428, "STM32F10x high density value line", 512 * K, {2 * K}, 0x1FFFF7E8, 0x1FFFF7E0},
      {0x418, "STM32F105/F107", 256 * K, {2 * K}, 0x1FFFF7E8, 0x1FFFF7E0},
      {0x430, "STM32F10x XL density", 1024 * K, {2 * K}, 0x1FFFF7E8, 0x1FFFF7E0},
      {0x440, "STM32F030x8/F05x", 64 * K, {1 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x444, "STM32F03x", 32 * K, {1 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x445, "STM32F04x/F070x6", 32 * K, {1 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x448, "STM32F07x", 128 * K, {2 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x442, "STM32F09x/F030xC", 256 * K, {2 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x422, "STM32F30x/F31x", 256 * K, {2 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x438, "STM32F303x4-8/F334", 64 * K, {2 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x446, "STM32F303xD/E/F398", 512 * K, {2 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x432, "STM32F37x", 256 * K, {2 * K}, 0x1FFFF7AC, 0x1FFFF7CC},
      {0x411, "STM32F2xx", 1024 * K, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K}, 0x1FFF7A10, 0x1FFF7A22},
      {0x413, "STM32F40x/F41x", 1024 * K, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K}, 0x1FFF7A10, 0x1FFF7A22},
      // Two banks of 1 MiB, the second's sectors (12 to 23) sized as the first's.
      {0x419, "STM32F42x/F43x", 2048 * K, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K}, 0x1FFF7A10, 0x1FFF7A22,
       {0, 4, 8}, 1024 * K},
      {0x423, "STM32F401xB/C", 256 * K, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K}, 0x1FFF7A10, 0x1FFF7A22},
      {0x433, "STM32F401xD/E", 512 * K, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K}, 0x1FFF7A10, 0x1FFF7A22},
      {0x431, "STM32F411", 512 * K, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K}, 0x1FFF7A10, 0x1FFF7A22},
      {0x449, "STM32F74x/F75x", 1024 * K, {32 * K, 32 * K, 32 * K, 32 * K, 128 * K, 256 * K}, 0x1FF0F420, 0x1FF0F442},
      {0x466, "STM32G03x/G04x", 64 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x460, "STM32G07x/G08x", 128 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x467, "STM32G0B/G0C", 512 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x468, "STM32G43x/G44x", 128 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x469, "STM32G47x/G48x", 512 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x435, "STM32L43x/L44x", 256 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x462, "STM32L45x/L46x", 512 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x415, "STM32L47x/L48x", 1024 * K, {2 * K}, 0x1FFF7590, 0x1FFF75E0},
      {0x417, "STM32L05x/L06x", 64 * K, {128}, 0x1FF80050, 0x1FF8007C, {0, 4, 0x14}},
      {0x416, "STM32L1xx medium density", 128 * K, {256}, 0x1FF80050, 0x1FF8004C, {0, 4, 0x14}},
  };
  return families;
}

// Entry i is what byte i leaves after eight shifts, top bit first; entry 1 is the polynomial
// itself, 0x04C11DB7.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

// Needs a non-empty pageSizes without zeros: the last-entry rule reads size() - 1, and the bank
// loop ends only when the sizes add up.
uint32_t Stm32FlashLayout::PageSize(uint32_t index) const {
  const auto inBank = [&](uint32_t i) { return pageSizes[i < pageSizes.size() ? i : pageSizes.size() - 1]; };
  if (bankSize != 0) {
    uint32_t pagesPerBank = 0;
    // Counts the pages that fill one bank, so that the index can start over in the next: for 0x419
    // that is 12, so sector 16 becomes 4 and gives 64K.
    for (uint64_t covered = 0; covered < bankSize; ++pagesPerBank) covered += inBank(pagesPerBank);
    index %= pagesPerBank;
  }
  return inBank(index);
}

// Sums the sizes of all earlier pages, as they may differ: sector 5 of 0x413 starts 4 x 16K + 64K
// = 0x20000 above the base.
uint32_t Stm32FlashLayout::PageAddress(uint32_t index) const {
  uint32_t address = kStm32FlashBase;
  for (uint32_t i = 0; i < index; ++i) address += PageSize(i);
  return address;
}

// A page touched in part counts whole, so erasing the result also clears its neighbouring bytes.
// With 2K pages, 0x200 bytes from offset 0x700 end at 0x900 and give first 0, count 2.
void Stm32FlashLayout::PagesCovering(uint32_t address, uint32_t size, uint32_t& first, uint32_t& count) const {
  first = 0;
  count = 0;
  if (size == 0 || pageSizes.empty()) return;
  // 64 bits, so a range reaching the top of the address space does not wrap to a small end.
  const uint64_t end = uint64_t{address} + size;
  uint64_t pageStart = kStm32FlashBase;
  for (uint32_t index = 0; pageStart < end; ++index) {
    const uint64_t pageEnd = pageStart + PageSize(index);
    if (pageEnd > address) {
      if (count == 0) first = index;
      ++count;
    }
    pageStart = pageEnd;
  }
}

std::optional<Stm32FlashLayout> FindStm32Family(uint16_t id) {
  for (const Family& family : Families()) {
    if (family.id == id) {
      return Stm32FlashLayout{family.name, family.flashSize, family.pages, family.uniqueId, family.uniqueIdWords,
                              family.flashSizeRegister, family.bankSize};
    }
  }
  return std::nullopt;
}

// Non-zero arguments override the table; an ID outside it needs both, otherwise there is no
// layout.
std::optional<Stm32FlashLayout> Stm32LayoutOf(uint16_t id, uint32_t pageSize, uint32_t flashSize) {
  std::optional<Stm32FlashLayout> layout = FindStm32Family(id);
  if (!layout) {
    if (pageSize == 0 || flashSize == 0) return std::nullopt;
    // No unique ID address or words are known here, so both stay empty.
    layout = Stm32FlashLayout{"a part not in the table", flashSize, {pageSize}, 0, {}, 0};
  }
  if (pageSize != 0) {
    // A single entry repeats over the whole flash, which leaves the bank restart without a
    // purpose.
    layout->pageSizes = {pageSize};
    layout->bankSize = 0;
  }
  if (flashSize != 0) layout->flashSize = flashSize;
  return layout;
}

// Takes and returns the running value with no final inversion, so data can be fed in pieces if
// each is a multiple of 4 bytes; a tail of 1 to 3 bytes is left out.
uint32_t Stm32Crc(uint32_t crc, const unsigned char* bytes, size_t size) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  for (size_t i = 0; i + 4 <= size; i += 4) {
    // The unit takes a 32-bit word as the CPU reads it, most significant byte first.
    const unsigned char word[4] = {bytes[i + 3], bytes[i + 2], bytes[i + 1], bytes[i]};
    // From crc 0, the bytes 01 00 00 00 are taken as 00 00 00 01 and give 0x04C11DB7.
    for (unsigned char b : word) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  }
  return crc;
}

}  // namespace sable
