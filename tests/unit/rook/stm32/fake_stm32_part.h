// A part in its USART bootloader, in memory: the far end of a byte line for protocol tests.
// It answers as the application note describes, writes as flash does (bits only clear), and
// takes faults: silence, NACKs at an address, read protection, a stuck bit, a hang, and the
// line's own: a byte that noise adds to a frame, a command byte it garbles.
#ifndef SABLE_TESTS_UNIT_ROOK_STM32_FAKE_STM32_PART_H
#define SABLE_TESTS_UNIT_ROOK_STM32_FAKE_STM32_PART_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rook/stm32/byte_line.h"
#include "rook/stm32/stm32_parts.h"

namespace sable::testing {

// Each test builds one of these to choose the part and its faults. The defaults describe a healthy
// part with 128 KiB of flash in 1 KiB pages. The fake keeps its own copy, so later changes to the
// test's object have no effect on it.
struct FakePartOptions {
  uint16_t id = 0x410;
  uint32_t flashSize = 128 * 1024;
  uint32_t pageSize = 1024;
  bool extendedErase = false;
  bool checksum = false;
  bool protect = false;
  bool silent = false;
  // Compared with the start address of a write block, not with the range it covers. A value inside
  // a block, such as base + 1000 with blocks of 256 bytes, would match nothing.
  uint32_t nackAddress = 0;   // Write Memory at this address is NACKed ...
  int nackCount = 0;          // ... this many times; -1: always
  uint32_t stuckAddress = 0;  // a byte whose bit 0 never clears: verification must catch it
  int hangAfterWrites = -1;   // stops answering after this many blocks
  uint32_t uidAddress = 0x1FFFF7E8;
  bool refuseLongSystemReads = false;  // NACKs a read of more than 4 bytes outside flash
  // Differs from 0xFF on purpose, so a test can tell an erased page from an untouched one.
  unsigned char fill = 0xA5;  // what the flash holds before anything is erased
  bool strayInFirstWrite = false;  // noise adds a byte inside the first Write Memory's data
  int garbledCommand = -1;         // the first time this command comes, its code arrives garbled
};

// Receive appends the host's bytes to in_ and runs Step until no complete frame is left. Step
// moves through the states and queues its replies in out_, which Take drains. All of this happens
// in the host's calling thread, so replies are already waiting when Receive returns. The mutex
// lets a test inspect the part while a download drives it.
class FakeStm32Part {
 public:
  explicit FakeStm32Part(FakePartOptions options)
      : options_(options), flash_(options.flashSize, options.fill), protected_(options.protect) {}

  // The host's bytes; replies are queued for Take.
  void Receive(const unsigned char* bytes, size_t size) {
    // Held over the whole loop, so Step and its helpers run under the lock and must not call the
    // public methods that take it again; std::mutex is not recursive.
    std::lock_guard<std::mutex> hold(mutex_);
    in_.insert(in_.end(), bytes, bytes + size);
    while (Step()) {
    }
  }
  size_t Take(unsigned char* bytes, size_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Hands over what is queued, up to size, and returns 0 at once when nothing is. Waiting is
    // left to the line.
    const size_t n = std::min(size, out_.size());
    std::copy(out_.begin(), out_.begin() + static_cast<long>(n), bytes);
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(n));
    return n;
  }
  // Drops replies only. A half-received frame in in_ stays, as a real part would not forget it
  // when the host clears its own buffer.
  void Discard() {
    std::lock_guard<std::mutex> hold(mutex_);
    out_.clear();
  }

  std::vector<unsigned char> Flash() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return flash_;
  }
  // The offset counts from the start of flash, not from address zero, and offset plus the size of
  // bytes must stay within flashSize. The bytes replace what is there, without the bits-only-clear
  // rule of Write Memory.
  void SetFlash(uint32_t offset, const std::vector<unsigned char>& bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::copy(bytes.begin(), bytes.end(), flash_.begin() + offset);
  }
  // Command codes in the order they were taken.
  std::vector<uint8_t> Commands() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
  }
  std::vector<uint32_t> ErasedPages() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return erased_;
  }
  int Count(uint8_t code) const {
    // Works on a copy from Commands, which takes and releases the lock itself; taking the lock
    // here as well would deadlock.
    const std::vector<uint8_t> all = Commands();
    return static_cast<int>(std::count(all.begin(), all.end(), code));
  }
  // Needs no lock because protected_ is atomic.
  bool Protected() const { return protected_; }

 private:
  enum class State { kUnsynced, kIdle, kAddress, kReadLength, kWriteData, kErase, kChecksumLength, kSilent };

  static unsigned char Xor(const std::deque<unsigned char>& bytes, size_t from, size_t to) {
    unsigned char x = 0;
    for (size_t i = from; i < to; ++i) x ^= bytes[i];
    return x;
  }
  void Send(std::initializer_list<unsigned char> bytes) { out_.insert(out_.end(), bytes); }
  void Consume(size_t n) { in_.erase(in_.begin(), in_.begin() + static_cast<long>(n)); }
  bool InFlash(uint32_t address, uint32_t size) const {
    // Adds in 64 bits, so an address near 0xFFFFFFFF plus a size can't wrap round and seem to lie
    // in flash.
    return address >= kStm32FlashBase && uint64_t{address} + size <= uint64_t{kStm32FlashBase} + flash_.size();
  }
  void Erase(uint32_t page) {
    // Recorded even when the page lies past the flash, so ErasedPages shows what the host asked
    // for. MassErase records nothing here.
    erased_.push_back(page);
    const uint32_t from = page * options_.pageSize;
    if (from < flash_.size()) std::fill(flash_.begin() + from, flash_.begin() + std::min<size_t>(from + options_.pageSize, flash_.size()), 0xFF);
  }
  void MassErase() {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
  }
  std::vector<uint8_t> Offered() const {
    // A part offers Erase or Extended Erase, not both. Step refuses whatever is missing from this
    // list, so the Get reply and the behaviour can't disagree.
    std::vector<uint8_t> list = {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, options_.extendedErase ? uint8_t{0x44} : uint8_t{0x43},
                                 0x63, 0x73, 0x82, 0x92};
    if (options_.checksum) list.push_back(0xA1);
    return list;
  }
  unsigned char ReadByte(uint32_t address) const {
    if (InFlash(address, 1)) return flash_[address - kStm32FlashBase];
    if (address >= options_.uidAddress && address < options_.uidAddress + 12) {
      // The twelve identity bytes read 0x30 to 0x3B, so each shows its own offset and a swapped or
      // shifted read is visible. Other addresses outside flash read as zero.
      return static_cast<unsigned char>(0x30 + (address - options_.uidAddress));
    }
    return 0;
  }

  // Handles one complete frame of the host's bytes; false when more bytes are needed.
  bool Step() {
    // A silent part swallows its input, so nothing piles up to be answered later.
    if (options_.silent || state_ == State::kSilent) {
      in_.clear();
      return false;
    }
    switch (state_) {
      case State::kUnsynced:
        if (in_.empty()) return false;
        if (in_.front() == 0x7F) {
          Send({0x79});
          state_ = State::kIdle;
        }
        // Bytes other than 0x7F are dropped without an answer until the part is synced.
        Consume(1);
        return true;
      case State::kIdle: {
        if (in_.size() < 2) return false;
        // Only a well-framed command is garbled, and only once. Flipping one bit of the code
        // leaves its complement stale: 0x11 becomes 0x15 beside 0xEE, so the check below NACKs it
        // and it never enters commands_.
        if (!garbled_ && options_.garbledCommand >= 0 && in_[0] == options_.garbledCommand &&
            static_cast<uint8_t>(in_[1] ^ 0xFF) == in_[0]) {
          in_[0] ^= 0x04;
          garbled_ = true;
        }
        const uint8_t code = in_[0];
        const bool framed = static_cast<uint8_t>(in_[1] ^ 0xFF) == code;
        Consume(2);
        if (!framed) {
          Send({0x1F});
          return true;
        }
        // Recorded before the checks for support and protection, so Count includes well-framed
        // commands that are then refused.
        commands_.push_back(code);
        command_ = code;
        const bool always = code == 0x00 || code == 0x01 || code == 0x02;
        const std::vector<uint8_t> offered = Offered();
        // Protection is answered with the same 0x1F as a bad frame or an unknown command; the host
        // can't tell them apart from the byte alone.
        if (std::find(offered.begin(), offered.end(), code) == offered.end() || (protected_ && !always && code != 0x92)) {
          Send({0x1F});
          return true;
        }
        if (code == 0x00) {
          out_.push_back(0x79);
          // The count is the number of following bytes less one. Eleven commands and the version
          // byte make twelve, so 11 is sent, which equals offered.size().
          out_.push_back(static_cast<unsigned char>(offered.size()));
          out_.push_back(0x31);
          out_.insert(out_.end(), offered.begin(), offered.end());
          out_.push_back(0x79);
        } else if (code == 0x01) {
          Send({0x79, 0x31, 0x00, 0x00, 0x79});
        } else if (code == 0x02) {
          Send({0x79, 0x01, static_cast<unsigned char>(options_.id >> 8), static_cast<unsigned char>(options_.id), 0x79});
        } else if (code == 0x92) {
          // Two ACKs: one for the command, one after the erase. The host must then send 0x7F
          // again, since the part is back in kUnsynced.
          Send({0x79});
          MassErase();
          protected_ = false;
          Send({0x79});
          state_ = State::kUnsynced;  // the part resets
        } else if (code == 0x43 || code == 0x44) {
          Send({0x79});
          state_ = State::kErase;
        } else {
          Send({0x79});
          state_ = State::kAddress;
        }
        return true;
      }
      case State::kAddress: {
        if (in_.size() < 5) return false;
        const bool good = Xor(in_, 0, 4) == in_[4];
        // Most significant byte first: 08 00 01 00 is 0x08000100, and its check byte is 0x09.
        address_ = (uint32_t{in_[0]} << 24) | (uint32_t{in_[1]} << 16) | (uint32_t{in_[2]} << 8) | in_[3];
        Consume(5);
        if (!good || (command_ == 0x31 && (address_ & 3) != 0)) {
          Send({0x1F});
          state_ = State::kIdle;
          return true;
        }
        Send({0x79});
        // Commands with no further stage here, such as Go, end with this ACK; the fake doesn't run
        // anything.
        state_ = command_ == 0x11 ? State::kReadLength
                 : command_ == 0x31 ? State::kWriteData
                 : command_ == 0xA1 ? State::kChecksumLength
                                    : State::kIdle;
        return true;
      }
      case State::kReadLength: {
        if (in_.size() < 2) return false;
        // The length byte holds the count less one, so 0xFF asks for 256 bytes.
        const uint32_t n = uint32_t{in_[0]} + 1;
        const bool good = static_cast<uint8_t>(in_[0] ^ 0xFF) == in_[1] &&
                          !(options_.refuseLongSystemReads && n > 4 && !InFlash(address_, n));
        Consume(2);
        state_ = State::kIdle;
        if (!good) {
          Send({0x1F});
          return true;
        }
        Send({0x79});
        for (uint32_t i = 0; i < n; ++i) out_.push_back(ReadByte(address_ + i));
        return true;
      }
      case State::kWriteData: {
        if (options_.strayInFirstWrite && !strayed_ && in_.size() >= 2) {
          // Shifts the data by one: the block's last data byte is now taken for the checksum, and
          // the true checksum stays in in_ as the first byte of the next command. The host
          // therefore gets a NACK and a part out of step.
          in_.insert(in_.begin() + 1, 0xA5);
          strayed_ = true;
        }
        if (in_.empty()) return false;
        const size_t n = size_t{in_[0]} + 1;
        if (in_.size() < n + 2) return false;
        const bool good = Xor(in_, 0, n + 1) == in_[n + 1];
        std::vector<unsigned char> data(in_.begin() + 1, in_.begin() + 1 + static_cast<long>(n));
        Consume(n + 2);
        state_ = State::kIdle;
        // writes_ counts blocks that were stored, so with 3 the fourth complete block is swallowed
        // unanswered and leaves flash as it was.
        if (options_.hangAfterWrites >= 0 && writes_ >= options_.hangAfterWrites) {
          state_ = State::kSilent;
          return false;
        }
        if (!good || n % 4 != 0 || !InFlash(address_, static_cast<uint32_t>(n))) {
          Send({0x1F});
          return true;
        }
        if (address_ == options_.nackAddress && options_.nackCount != 0) {
          // A positive count runs down in the fake's own copy of the options; -1 is left alone and
          // so refuses every try.
          if (options_.nackCount > 0) --options_.nackCount;
          Send({0x1F});
          return true;
        }
        ++writes_;
        for (size_t i = 0; i < n; ++i) {
          const uint32_t at = address_ + static_cast<uint32_t>(i);
          unsigned char value = data[i];
          if (options_.stuckAddress != 0 && at == options_.stuckAddress) value |= 1;
          flash_[at - kStm32FlashBase] &= value;  // flash bits only clear
        }
        Send({0x79});
        return true;
      }
      case State::kErase: {
        const bool extended = command_ == 0x44;
        const size_t head = extended ? 2 : 1;
        if (in_.size() < head) return false;
        const uint32_t n = extended ? (uint32_t{in_[0]} << 8 | in_[1]) : in_[0];
        // The all-ones count means mass erase and is followed by one check byte instead of a page
        // list. It must be handled before the length below is computed, or the part would wait for
        // pages that never come.
        if ((extended && n == 0xFFFF) || (!extended && n == 0xFF)) {
          if (in_.size() < head + 1) return false;
          Consume(head + 1);
          MassErase();
          Send({0x79});
          state_ = State::kIdle;
          return true;
        }
        // Count, pages and check byte. Two pages take 1 + 2 + 1 = 4 bytes with Erase and 2 + 4 + 1
        // = 7 with Extended Erase, where both the count and the page numbers are two bytes wide.
        const size_t total = head + (n + 1) * head + 1;
        if (in_.size() < total) return false;
        const bool good = Xor(in_, 0, total - 1) == in_[total - 1];
        std::vector<uint32_t> pages;
        for (uint32_t i = 0; i <= n; ++i) {
          pages.push_back(extended ? (uint32_t{in_[head + 2 * i]} << 8 | in_[head + 2 * i + 1]) : in_[head + i]);
        }
        Consume(total);
        state_ = State::kIdle;
        if (!good) {
          Send({0x1F});
          return true;
        }
        for (uint32_t page : pages) Erase(page);
        Send({0x79});
        return true;
      }
      case State::kChecksumLength: {
        if (in_.size() < 5) return false;
        const bool good = Xor(in_, 0, 4) == in_[4];
        const uint32_t size = (uint32_t{in_[0]} << 24) | (uint32_t{in_[1]} << 16) | (uint32_t{in_[2]} << 8) | in_[3];
        Consume(5);
        state_ = State::kIdle;
        if (!good || size % 4 != 0 || !InFlash(address_, size)) {
          Send({0x1F});
          return true;
        }
        const uint32_t crc = Stm32Crc(kStm32CrcInitial, flash_.data() + (address_ - kStm32FlashBase), size);
        const unsigned char b[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                    static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
        // One ACK for the length and one for the finished calculation, then the CRC, high byte
        // first, and the XOR of its four bytes.
        Send({0x79, 0x79, b[0], b[1], b[2], b[3], static_cast<unsigned char>(b[0] ^ b[1] ^ b[2] ^ b[3])});
        return true;
      }
      case State::kSilent:
        return false;
    }
    return false;
  }

  FakePartOptions options_;
  mutable std::mutex mutex_;
  std::vector<unsigned char> flash_;
  std::atomic<bool> protected_;
  std::deque<unsigned char> in_;
  std::deque<unsigned char> out_;
  State state_ = State::kUnsynced;
  uint8_t command_ = 0;
  uint32_t address_ = 0;
  int writes_ = 0;
  bool strayed_ = false;
  bool garbled_ = false;
  std::vector<uint8_t> commands_;
  std::vector<uint32_t> erased_;
};

// The byte line whose far end is a fake part; what the host wrote is kept for frame checks.
class FakePartLine final : public ByteLine {
 public:
  // Holds a reference, so the part must outlive the line. The part's state belongs to the part: a
  // second line over it finds it as the first left it.
  FakePartLine(FakeStm32Part& part, SerialOpen open = SerialOpen::kOpened) : part_(part), open_(open) {}

  SerialOpen Open(std::string* problem) override {
    if (open_ != SerialOpen::kOpened && problem != nullptr) *problem = "refused by the test";
    return open_;
  }
  bool SetLine(uint32_t, SerialParity, std::string*, std::string*) override { return true; }
  long Read(unsigned char* bytes, size_t size, DeviceClock::time_point deadline, std::string*) override {
    const size_t n = part_.Take(bytes, size);
    // Replies are queued during Write, so an empty queue can't fill while this call waits.
    // Sleeping to the deadline imitates a real timeout, and 0 is then returned.
    if (n == 0) std::this_thread::sleep_until(deadline);  // nothing more comes until the host writes
    return static_cast<long>(n);
  }
  bool Write(const unsigned char* bytes, size_t size, std::string*) override {
    written_.insert(written_.end(), bytes, bytes + size);
    part_.Receive(bytes, size);
    return true;
  }
  void DiscardInput() override { part_.Discard(); }
  void Close() override {}

  const std::vector<unsigned char>& Written() const { return written_; }

 private:
  FakeStm32Part& part_;
  const SerialOpen open_;
  std::vector<unsigned char> written_;
};

}  // namespace sable::testing

#endif  // SABLE_TESTS_UNIT_ROOK_STM32_FAKE_STM32_PART_H
