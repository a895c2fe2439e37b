// Every command is its code and complement, every address its four bytes and their XOR, every
// data block its bytes and their XOR; each step waits for ACK within its bound.
#include "rook/stm32/stm32_client.h"

#include <algorithm>
#include <cstdio>

namespace sable {
namespace {

using std::chrono::milliseconds;

// Waits are cut into slices so that Stop is seen within one.
constexpr milliseconds kSlice{20};

std::string Hex2(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

const char* Stm32ReplyName(Stm32Reply reply) {
  switch (reply) {
    case Stm32Reply::kOk: return "ACK";
    case Stm32Reply::kNack: return "NACK";
    case Stm32Reply::kTimeout: return "no answer";
    case Stm32Reply::kGarbage: return "an answer that is none";
    case Stm32Reply::kLineFailed: return "the line failed";
    case Stm32Reply::kStopped: return "stopped";
  }
  return "?";
}

Stm32Client::Stm32Client(ByteLine& line, uint32_t baud, Cancelled cancelled, Stm32Timeouts timeouts)
    : line_(line), baud_(baud == 0 ? 115200 : baud), cancelled_(std::move(cancelled)), timeouts_(timeouts) {}

milliseconds Stm32Client::LineTime(size_t bytes) const {
  // Eleven bit times a byte (with parity), twice over for a slow adapter.
  return milliseconds(static_cast<int64_t>(uint64_t{bytes} * 22000 / baud_));
}

Stm32Reply Stm32Client::Fail(Stm32Reply reply, std::string detail) {
  detail_ = std::move(detail);
  return reply;
}

Stm32Reply Stm32Client::ReadExactly(unsigned char* bytes, size_t size, milliseconds wait) {
  const DeviceClock::time_point deadline = DeviceClock::now() + wait + LineTime(size);
  size_t done = 0;
  while (done < size) {
    if (cancelled_ && cancelled_()) return Fail(Stm32Reply::kStopped, "stopped");
    const DeviceClock::time_point now = DeviceClock::now();
    if (now >= deadline) {
      return Fail(Stm32Reply::kTimeout, "no answer within " +
                                            std::to_string(std::chrono::duration_cast<milliseconds>(wait + LineTime(size)).count()) +
                                            " ms" + (done == 0 ? "" : " (" + std::to_string(done) + " of " + std::to_string(size) + " bytes came)"));
    }
    std::string problem;
    const long n = line_.Read(bytes + done, size - done, std::min(deadline, now + kSlice), &problem);
    if (n < 0) return Fail(Stm32Reply::kLineFailed, problem);
    done += static_cast<size_t>(n);
  }
  return Stm32Reply::kOk;
}

Stm32Reply Stm32Client::ReadAck(milliseconds wait) {
  const DeviceClock::time_point deadline = DeviceClock::now() + wait;
  for (;;) {
    const DeviceClock::time_point now = DeviceClock::now();
    const milliseconds left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - now));
    unsigned char byte = 0;
    const Stm32Reply reply = ReadExactly(&byte, 1, left);
    if (reply == Stm32Reply::kTimeout) {
      return Fail(reply, "no answer within " + std::to_string(wait.count()) + " ms");
    }
    if (reply != Stm32Reply::kOk) return reply;
    if (byte == stm32::kAck) return Stm32Reply::kOk;
    if (byte == stm32::kNack) return Fail(Stm32Reply::kNack, "NACK");
    // A busy part says so until it is done; the bound stays the same.
    if (byte == stm32::kBusy) continue;
    return Fail(Stm32Reply::kGarbage, Hex2(byte) + " in place of ACK");
  }
}

Stm32Reply Stm32Client::Send(const unsigned char* bytes, size_t size) {
  std::string problem;
  if (!line_.Write(bytes, size, &problem)) return Fail(Stm32Reply::kLineFailed, problem);
  return Stm32Reply::kOk;
}

Stm32Reply Stm32Client::Command(uint8_t code, milliseconds wait) {
  stage_ = "after the command";
  const unsigned char frame[2] = {code, static_cast<unsigned char>(code ^ 0xFF)};
  const Stm32Reply sent = Send(frame, 2);
  if (sent != Stm32Reply::kOk) return sent;
  return ReadAck(wait + LineTime(2));
}

Stm32Reply Stm32Client::SendAddress(uint32_t address) {
  stage_ = "after the address";
  unsigned char frame[5] = {static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
                            static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address), 0};
  frame[4] = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
  const Stm32Reply sent = Send(frame, 5);
  if (sent != Stm32Reply::kOk) return sent;
  return ReadAck(timeouts_.answer + LineTime(5));
}

Stm32Reply Stm32Client::Recover(Stm32Reply failed) {
  if (failed == Stm32Reply::kStopped || failed == Stm32Reply::kLineFailed) return failed;
  // A NACK does not prove the part waits for a command: a byte that noise added to a frame ends
  // it early, and the host's last byte then starts the next command, which pairs every retry's
  // command with the byte before it. So every failure resynchronises.
  return Resync();
}

Stm32Reply Stm32Client::AwaitNack(DeviceClock::time_point deadline) {
  for (;;) {
    if (cancelled_ && cancelled_()) return Fail(Stm32Reply::kStopped, "stopped");
    const DeviceClock::time_point now = DeviceClock::now();
    if (now >= deadline) return Stm32Reply::kTimeout;
    unsigned char byte = 0;
    std::string problem;
    const long n = line_.Read(&byte, 1, std::min(deadline, now + kSlice), &problem);
    if (n < 0) return Fail(Stm32Reply::kLineFailed, problem);
    if (n == 1 && byte == stm32::kNack) return Stm32Reply::kOk;
  }
}

Stm32Reply Stm32Client::Resync() {
  // 0xFF and then 0xFE end every frame the part can be in with a checksum or complement that is
  // wrong, and name no command: a write block's within 258 bytes, an Extended Erase's count at
  // once (0xFFFE, a special erase, whose check byte is then wrong), and the longest frame this
  // host sends (an Extended Erase of 511 pages, 1025 bytes) within its length. The time bound is
  // the one that works for resynchronising: at 1200 baud the bytes take about 21 s.
  constexpr int kMostBytes = 1100;
  constexpr milliseconds kMostTime{35000};
  constexpr unsigned char kFirst = 0xFF, kFiller = 0xFE;
  stage_ = "while resynchronising";
  line_.DiscardInput();
  const DeviceClock::duration byteTime = std::chrono::microseconds(11'000'000 / baud_);
  const DeviceClock::time_point giveUp = DeviceClock::now() + kMostTime;
  Stm32Reply reply = Stm32Reply::kTimeout;
  for (int sent = 0; sent < kMostBytes && reply == Stm32Reply::kTimeout && DeviceClock::now() < giveUp; ++sent) {
    const unsigned char filler = sent == 0 ? kFirst : kFiller;
    if ((reply = Send(&filler, 1)) != Stm32Reply::kOk) return reply;
    // Bytes go out quickly: a part deep in a write block needs many before it answers.
    reply = AwaitNack(DeviceClock::now() + 2 * byteTime + milliseconds(1));
  }
  if (reply != Stm32Reply::kOk) {
    return reply == Stm32Reply::kTimeout ? Fail(reply, "no NACK to resynchronising bytes") : reply;
  }
  // Fillers sent after the one that ended the frame went as commands, in pairs that are each
  // refused: once those answers are in, the part waits for a command with at most one filler
  // of it. One more filler either completes that pair or becomes one, which a second completes.
  for (int answers = 0; answers < kMostBytes && reply == Stm32Reply::kOk; ++answers) {
    reply = AwaitNack(DeviceClock::now() + milliseconds(30));
  }
  if (reply != Stm32Reply::kTimeout) {
    return reply == Stm32Reply::kOk ? Fail(Stm32Reply::kGarbage, "NACKs that do not end") : reply;
  }
  line_.DiscardInput();
  for (int pair = 0; pair < 2; ++pair) {
    if ((reply = Send(&kFiller, 1)) != Stm32Reply::kOk) return reply;
    reply = AwaitNack(DeviceClock::now() + 4 * byteTime + milliseconds(50));
    if (reply != Stm32Reply::kTimeout) return reply;
  }
  return Fail(Stm32Reply::kTimeout, "no NACK to resynchronising bytes");
}

Stm32Reply Stm32Client::Sync(milliseconds wait) {
  stage_ = "after 0x7F";
  line_.DiscardInput();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const unsigned char init = stm32::kSyncByte;
    const Stm32Reply sent = Send(&init, 1);
    if (sent != Stm32Reply::kOk) return sent;
    const DeviceClock::time_point deadline = DeviceClock::now() + wait;
    for (;;) {
      const milliseconds left =
          std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - DeviceClock::now()));
      unsigned char byte = 0;
      const Stm32Reply reply = ReadExactly(&byte, 1, left);
      if (reply == Stm32Reply::kTimeout) break;
      if (reply != Stm32Reply::kOk) return reply;
      if (byte == stm32::kAck || byte == stm32::kNack) return Stm32Reply::kOk;
      // A stray 0x00 has been seen before the first ACK; anything else is noise too.
    }
  }
  return Fail(Stm32Reply::kTimeout, "no answer to 0x7F");
}

Stm32Reply Stm32Client::ReadCountedAnswer(std::vector<unsigned char>& bytes) {
  stage_ = "in the answer";
  unsigned char count = 0;
  Stm32Reply reply = ReadExactly(&count, 1, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  bytes.assign(size_t{count} + 1, 0);
  return ReadExactly(bytes.data(), bytes.size(), timeouts_.answer);
}

Stm32Reply Stm32Client::Get(uint8_t& version, std::vector<uint8_t>& commands) {
  Stm32Reply reply = Command(stm32::kGet, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  std::vector<unsigned char> bytes;
  if ((reply = ReadCountedAnswer(bytes)) != Stm32Reply::kOk) return reply;
  version = bytes[0];
  commands.assign(bytes.begin() + 1, bytes.end());
  return ReadAck(timeouts_.answer);
}

Stm32Reply Stm32Client::GetVersion(uint8_t& version) {
  Stm32Reply reply = Command(stm32::kGetVersion, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  stage_ = "in the answer";
  unsigned char bytes[3] = {};  // version and two option bytes
  if ((reply = ReadExactly(bytes, 3, timeouts_.answer)) != Stm32Reply::kOk) return reply;
  version = bytes[0];
  return ReadAck(timeouts_.answer);
}

Stm32Reply Stm32Client::GetId(uint16_t& id) {
  Stm32Reply reply = Command(stm32::kGetId, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  std::vector<unsigned char> bytes;
  if ((reply = ReadCountedAnswer(bytes)) != Stm32Reply::kOk) return reply;
  if (bytes.size() < 2) return Fail(Stm32Reply::kGarbage, "a product ID of one byte");
  id = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return ReadAck(timeouts_.answer);
}

Stm32Reply Stm32Client::ReadMemory(uint32_t address, unsigned char* bytes, uint32_t size) {
  if (size == 0 || size > stm32::kLargestBlock) return Fail(Stm32Reply::kGarbage, "a read of " + std::to_string(size) + " bytes");
  Stm32Reply reply = Command(stm32::kReadMemory, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  if ((reply = SendAddress(address)) != Stm32Reply::kOk) return reply;
  stage_ = "after the length";
  const unsigned char length[2] = {static_cast<unsigned char>(size - 1), static_cast<unsigned char>((size - 1) ^ 0xFF)};
  if ((reply = Send(length, 2)) != Stm32Reply::kOk) return reply;
  if ((reply = ReadAck(timeouts_.answer + LineTime(2))) != Stm32Reply::kOk) return reply;
  stage_ = "in the data";
  return ReadExactly(bytes, size, timeouts_.answer);
}

Stm32Reply Stm32Client::WriteMemory(uint32_t address, const unsigned char* bytes, uint32_t size) {
  if (size == 0 || size > stm32::kLargestBlock || (address & 3) != 0) {
    return Fail(Stm32Reply::kGarbage, "a block of " + std::to_string(size) + " bytes that cannot be written");
  }
  Stm32Reply reply = Command(stm32::kWriteMemory, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  if ((reply = SendAddress(address)) != Stm32Reply::kOk) return reply;
  stage_ = "after the data";
  const uint32_t padded = (size + 3) & ~3u;
  unsigned char frame[stm32::kLargestBlock + 2];
  frame[0] = static_cast<unsigned char>(padded - 1);
  std::copy(bytes, bytes + size, frame + 1);
  std::fill(frame + 1 + size, frame + 1 + padded, 0xFF);
  unsigned char check = 0;
  for (uint32_t i = 0; i <= padded; ++i) check ^= frame[i];
  frame[padded + 1] = check;
  if ((reply = Send(frame, padded + 2)) != Stm32Reply::kOk) return reply;
  return ReadAck(timeouts_.blockWrite + LineTime(padded + 2));
}

Stm32Reply Stm32Client::ErasePages(uint8_t command, uint32_t first, uint32_t count) {
  const bool extended = command == stm32::kExtendedErase;
  if (count == 0 || count > (extended ? 65533u : 255u) || first + count > (extended ? 0xFFF0u : 256u)) {
    return Fail(Stm32Reply::kGarbage, "pages that this erase command cannot name");
  }
  Stm32Reply reply = Command(command, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  stage_ = "after the page list";
  std::vector<unsigned char> frame;
  frame.reserve(2 * size_t{count} + 3);
  if (extended) {
    frame.push_back(static_cast<unsigned char>((count - 1) >> 8));
    frame.push_back(static_cast<unsigned char>(count - 1));
    for (uint32_t page = first; page < first + count; ++page) {
      frame.push_back(static_cast<unsigned char>(page >> 8));
      frame.push_back(static_cast<unsigned char>(page));
    }
  } else {
    frame.push_back(static_cast<unsigned char>(count - 1));
    for (uint32_t page = first; page < first + count; ++page) frame.push_back(static_cast<unsigned char>(page));
  }
  unsigned char check = 0;
  for (unsigned char b : frame) check ^= b;
  frame.push_back(check);
  if ((reply = Send(frame.data(), frame.size())) != Stm32Reply::kOk) return reply;
  return ReadAck(timeouts_.pageErase * count + LineTime(frame.size()));
}

Stm32Reply Stm32Client::GetChecksum(uint32_t address, uint32_t size, uint32_t& crc) {
  if ((address & 3) != 0 || (size & 3) != 0 || size == 0) return Fail(Stm32Reply::kGarbage, "an unaligned checksum range");
  Stm32Reply reply = Command(stm32::kGetChecksum, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  if ((reply = SendAddress(address)) != Stm32Reply::kOk) return reply;
  stage_ = "after the length";
  unsigned char frame[5] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size), 0};
  frame[4] = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
  if ((reply = Send(frame, 5)) != Stm32Reply::kOk) return reply;
  if ((reply = ReadAck(timeouts_.answer + LineTime(5))) != Stm32Reply::kOk) return reply;
  stage_ = "while computing";
  // The CRC unit takes about a cycle a word: a second covers any flash.
  if ((reply = ReadAck(timeouts_.answer)) != Stm32Reply::kOk) return reply;
  stage_ = "in the answer";
  unsigned char answer[5] = {};
  if ((reply = ReadExactly(answer, 5, timeouts_.answer)) != Stm32Reply::kOk) return reply;
  if ((answer[0] ^ answer[1] ^ answer[2] ^ answer[3]) != answer[4]) return Fail(Stm32Reply::kGarbage, "a checksum whose XOR is wrong");
  crc = (uint32_t{answer[0]} << 24) | (uint32_t{answer[1]} << 16) | (uint32_t{answer[2]} << 8) | answer[3];
  return Stm32Reply::kOk;
}

Stm32Reply Stm32Client::Go(uint32_t address) {
  Stm32Reply reply = Command(stm32::kGo, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  return SendAddress(address);
}

Stm32Reply Stm32Client::ReadoutUnprotect() {
  const Stm32Reply reply = Command(stm32::kReadoutUnprotect, timeouts_.answer);
  if (reply != Stm32Reply::kOk) return reply;
  stage_ = "while mass-erasing";
  return ReadAck(timeouts_.massErase);
}

}  // namespace sable
