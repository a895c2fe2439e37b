// The families the emulator can pose as: flash layout, erase command and where the part keeps its
// unique ID, by device ID, as the real parts have them.
#pragma once

#include <cstdint>
#include <vector>

namespace stm32emu {

constexpr uint32_t kFlashBase = 0x08000000;

enum class EraseCommand { kStandard, kExtended };  // 0x43 or 0x44

struct DeviceLayout {
  uint16_t id;                          // product ID as Get ID answers it
  uint32_t flashSize;                   // bytes of main flash from kFlashBase
  std::vector<uint32_t> pagePattern;    // page (sector) sizes from the base; the last one repeats
  EraseCommand erase;                   // what the family's bootloader offers
  bool massErase;                       // false: the bootloader refuses a mass erase
  uint32_t uniqueIdAddress;             // first byte of the 96-bit unique ID; 0: none
  std::vector<uint32_t> uniqueIdWords;  // offsets of its three words from that address
  uint32_t flashSizeAddress;            // the 16-bit flash size register (KiB); 0: none
};

// The layout of a known ID; for any other ID a layout like the F1 medium density's (128 KiB of
// 1 KiB pages, Erase), so that an unknown part can still be emulated with explicit settings.
DeviceLayout LayoutForId(uint16_t id);

}  // namespace stm32emu
