// The device side of the serial bootloader for one part: a byte-in, bytes-out state machine over
// the part's flash, with no knowledge of the line it is served on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "part_options.h"

namespace stm32emu {

constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kSync = 0x7F;

// CRC-32 as the STM32 CRC unit computes it: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, fed
// with little-endian 32-bit words, no reflection, no final XOR. `size` must be a multiple of 4.
uint32_t Stm32Crc(const uint8_t* data, size_t size);

class BootloaderPart {
 public:
  // `flash` holds `setup.layout.flashSize` bytes and outlives the part; writes go straight to it
  // (a mapped file keeps the flash on disk). `index` (1-based) makes the unique ID differ per part.
  BootloaderPart(const PartSetup& setup, uint8_t* flash, int index);

  // Takes one byte from the host and appends the part's answer, if any, to `out`.
  void Receive(uint8_t byte, std::vector<uint8_t>& out);

  // The line was closed: a half-received command is dropped; the part stays synced.
  void AbandonCommand();

  // A new part is in the socket: it waits for the sync byte and has a unique ID of its own.
  void Insert();

  // Where the last Go jumped to, and whether the part now runs its application (and so is silent
  // until Insert).
  bool Running() const { return stage_ == Stage::kRunning; }
  uint32_t GoAddress() const { return goAddress_; }
  bool Protected() const { return protected_; }

 private:
  enum class Stage {
    kUnsynced, kCommand, kReadAddress, kReadLength, kGoAddress, kWriteAddress, kWriteLength,
    kWriteData, kEraseCount, kErasePages, kExtEraseCount, kExtErasePages, kCrcAddress, kCrcLength,
    kRunning,
  };

  void Expect(size_t bytes, Stage stage);
  void HandleCommand(uint8_t command);
  void HandleStage();
  void Emit(uint8_t byte);
  void EmitAck() { Emit(kAck); }
  void Refuse();  // NACK, then wait for the next command
  bool Offers(uint8_t command) const;
  bool TakeAddress(uint32_t& address) const;  // false when the XOR is wrong
  bool ReadableRange(uint32_t address, uint32_t size, std::vector<uint8_t>* bytes) const;
  bool InFlash(uint32_t address, uint32_t size) const;
  void ErasePages(const std::vector<uint32_t>& pages);
  void EraseAll();
  void WriteFlash(uint32_t address, const uint8_t* data, size_t size);
  bool NackWrite(uint32_t address, size_t size);
  std::vector<uint8_t> UniqueId() const;

  PartSetup setup_;
  uint8_t* flash_;
  int index_;
  uint32_t generation_ = 0;
  bool protected_;
  std::vector<uint32_t> nacksUsed_;
  uint32_t sentCount_ = 0;
  std::vector<uint8_t>* out_ = nullptr;

  Stage stage_ = Stage::kUnsynced;
  std::vector<uint8_t> pending_;  // bytes of the current stage so far
  size_t need_ = 0;               // bytes the current stage takes
  uint32_t address_ = 0;          // of the command in progress
  uint32_t count_ = 0;            // its count byte(s) as sent
  uint8_t countXor_ = 0;          // the XOR of the count bytes, which the checksum includes
  uint32_t goAddress_ = 0;
};

}  // namespace stm32emu
