// What the host must know of an STM32 family that the bootloader does not tell: flash layout
// and where the unique ID lives, by the device ID that Get ID answers.
#ifndef SABLE_ROOK_STM32_STM32_PARTS_H
#define SABLE_ROOK_STM32_STM32_PARTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sable {

constexpr uint32_t kStm32FlashBase = 0x08000000;
// The region flash is mapped at ends at 0x10000000: no part holds more.
constexpr uint32_t kStm32LargestFlash = 0x08000000;

// The flash of one part: its pages (erase units) in address order from kStm32FlashBase.
struct Stm32FlashLayout {
  std::string family;               // e.g. "STM32F10x medium density"
  uint32_t flashSize = 0;           // bytes
  std::vector<uint32_t> pageSizes;  // sizes of the first pages; the last one repeats to the end
  uint32_t uniqueIdAddress = 0;     // 96-bit unique ID; 0: the family has none
  std::vector<uint32_t> uniqueIdWords = {0, 4, 8};  // offsets of its three words
  uint32_t flashSizeAddress = 0;    // 16-bit flash size in KiB, as the part reports it; 0: none
  uint32_t bankSize = 0;            // a second bank starts here and repeats the first's pages; 0: one

  // The pages that cover [address, address + size), as first and count; none when size is 0.
  // Only addresses within the flash are given (the caller checks the range first).
  void PagesCovering(uint32_t address, uint32_t size, uint32_t& first, uint32_t& count) const;
  // The address where page index begins.
  uint32_t PageAddress(uint32_t index) const;
  // The size of page index.
  uint32_t PageSize(uint32_t index) const;
};

// The family of device id from the table of common families; none when it is not there.
std::optional<Stm32FlashLayout> FindStm32Family(uint16_t id);

// The layout of device id: from the table, with pageSize and flashSize (when not 0) in place
// of the table's; for an id the table lacks, only from them (none when either is 0).
std::optional<Stm32FlashLayout> Stm32LayoutOf(uint16_t id, uint32_t pageSize, uint32_t flashSize);

// CRC-32 as the STM32 CRC unit computes it (and Get Checksum answers): polynomial 0x04C11DB7,
// initial 0xFFFFFFFF, no reflection, over little-endian 32-bit words. size is a multiple of 4.
uint32_t Stm32Crc(uint32_t crc, const unsigned char* bytes, size_t size);
constexpr uint32_t kStm32CrcInitial = 0xFFFFFFFFu;

}  // namespace sable

#endif  // SABLE_ROOK_STM32_STM32_PARTS_H
