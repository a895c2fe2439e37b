// The host side of the STM32 USART bootloader's commands, over a byte line: each command's bytes,
// its acknowledgements and every wait bounded, cancellable in slices.
#ifndef SABLE_ROOK_STM32_STM32_CLIENT_H
#define SABLE_ROOK_STM32_STM32_CLIENT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rook/stm32/byte_line.h"

namespace sable {

enum class Stm32Reply {
  kOk,
  kNack,        // the part answered NACK
  kTimeout,     // no (complete) answer in time
  kGarbage,     // an answer that is not one
  kLineFailed,  // the line itself failed
  kStopped,     // the download was cancelled while waiting
};

namespace stm32 {
constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kBusy = 0x76;
constexpr uint8_t kSyncByte = 0x7F;
constexpr uint8_t kGet = 0x00;
constexpr uint8_t kGetVersion = 0x01;
constexpr uint8_t kGetId = 0x02;
constexpr uint8_t kReadMemory = 0x11;
constexpr uint8_t kGo = 0x21;
constexpr uint8_t kWriteMemory = 0x31;
constexpr uint8_t kErase = 0x43;
constexpr uint8_t kExtendedErase = 0x44;
constexpr uint8_t kReadoutUnprotect = 0x92;
constexpr uint8_t kGetChecksum = 0xA1;
constexpr uint32_t kLargestBlock = 256;
}  // namespace stm32

// The waits, from the client most used for this bootloader: a block write 1 s, a page erase
// 5 s a page, a mass erase 35 s. Any other answer gets kAnswer, plus the bytes' time on the line.
struct Stm32Timeouts {
  std::chrono::milliseconds answer{1000};
  std::chrono::milliseconds blockWrite{1000};
  std::chrono::milliseconds pageErase{5000};
  std::chrono::milliseconds massErase{35000};
};

// Used by the download's thread only. After a reply other than kOk, Stage() and Detail() say
// where and what went wrong, for a message naming the command.
class Stm32Client {
 public:
  using Cancelled = std::function<bool()>;
  Stm32Client(ByteLine& line, uint32_t baud, Cancelled cancelled, Stm32Timeouts timeouts = {});

  // Sends 0x7F and waits up to wait for ACK; a part already synced answers NACK, which counts
  // too. Without an answer a second 0x7F follows (the first may have ended a command frame).
  Stm32Reply Sync(std::chrono::milliseconds wait);
  Stm32Reply Get(uint8_t& version, std::vector<uint8_t>& commands);
  Stm32Reply GetVersion(uint8_t& version);
  Stm32Reply GetId(uint16_t& id);
  // size 1 to 256.
  Stm32Reply ReadMemory(uint32_t address, unsigned char* bytes, uint32_t size);
  // address 4-byte aligned, size 1 to 256; the block is padded with 0xFF to a multiple of 4.
  Stm32Reply WriteMemory(uint32_t address, const unsigned char* bytes, uint32_t size);
  // Erases count pages from first with command (Erase or Extended Erase); count at most 255
  // for Erase (one-byte page numbers), 65533 for Extended Erase.
  Stm32Reply ErasePages(uint8_t command, uint32_t first, uint32_t count);
  // address and size multiples of 4.
  Stm32Reply GetChecksum(uint32_t address, uint32_t size, uint32_t& crc);
  Stm32Reply Go(uint32_t address);
  // The part mass-erases its flash and resets; it must be synced again.
  Stm32Reply ReadoutUnprotect();
  // Readies the line for a retry after a failed reply: the part may be inside a frame whose
  // bytes were lost, or out of step by a byte that noise added (which a NACK does not rule out),
  // so Resync runs. kOk, or why the part could not be brought back.
  Stm32Reply Recover(Stm32Reply failed);
  // Sends filler bytes one at a time until the part ends the frame it is in with NACK, then makes
  // sure no half command is left behind; bounded in bytes and time.
  Stm32Reply Resync();

  const char* Stage() const { return stage_; }
  const std::string& Detail() const { return detail_; }

 private:
  Stm32Reply Command(uint8_t code, std::chrono::milliseconds wait);
  Stm32Reply SendAddress(uint32_t address);
  Stm32Reply ReadAck(std::chrono::milliseconds wait);
  Stm32Reply ReadExactly(unsigned char* bytes, size_t size, std::chrono::milliseconds wait);
  // An answer that begins with its length less one (Get, Get ID): the bytes after that length.
  Stm32Reply ReadCountedAnswer(std::vector<unsigned char>& bytes);
  Stm32Reply Send(const unsigned char* bytes, size_t size);
  // kOk once a NACK came before deadline (other bytes are skipped), else kTimeout.
  Stm32Reply AwaitNack(DeviceClock::time_point deadline);
  std::chrono::milliseconds LineTime(size_t bytes) const;
  Stm32Reply Fail(Stm32Reply reply, std::string detail);

  ByteLine& line_;
  const uint32_t baud_;
  const Cancelled cancelled_;
  const Stm32Timeouts timeouts_;
  const char* stage_ = "";
  std::string detail_;
};

// "NACK", "no answer", ... for messages.
const char* Stm32ReplyName(Stm32Reply reply);

}  // namespace sable

#endif  // SABLE_ROOK_STM32_STM32_CLIENT_H
