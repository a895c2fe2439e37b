// The bootloader's command set over one part's flash. Flash is written as real flash is: a bit
// once programmed to 0 stays 0 until its page is erased, so a write over unerased bytes leaves
// the AND of old and new.
#include "bootloader_part.h"

#include <algorithm>
#include <cstring>

namespace stm32emu {
namespace {

// Plays the device end of the serial bootloader protocol, one byte at a time. Receive gathers
// bytes until the current stage has as many as it asked for, then HandleStage checks them, acts on
// the flash and names the next stage through Expect. A command that needs arguments moves through
// several stages, carrying its address and count in members. A failed check ends in Refuse, which
// sends a NACK and waits for a new command. Replies go through Emit, which writes to the vector of
// the Receive call in progress, so nothing may emit outside that call.
constexpr uint8_t kGet = 0x00;
constexpr uint8_t kGetVersion = 0x01;
constexpr uint8_t kGetId = 0x02;
constexpr uint8_t kReadMemory = 0x11;
constexpr uint8_t kGo = 0x21;
constexpr uint8_t kWriteMemory = 0x31;
constexpr uint8_t kErase = 0x43;
constexpr uint8_t kExtendedErase = 0x44;
constexpr uint8_t kReadoutProtect = 0x82;
constexpr uint8_t kReadoutUnprotect = 0x92;
constexpr uint8_t kGetChecksum = 0xA1;

constexpr uint32_t kMassErase = 0xFFFF;  // the extended erase's special counts start here
constexpr uint32_t kFirstSpecialCount = 0xFFF0;

uint8_t Xor(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum ^= data[i];
  return sum;
}

// The vector must already reach offset + 4. The low byte goes first: the word 1 is stored as 01 00
// 00 00.
void PutWordLittleEndian(std::vector<uint8_t>& bytes, size_t offset, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

uint32_t Stm32Crc(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  // Only whole words are fed, so trailing bytes of an uneven size would not count. A size of 0
  // returns the initial value.
  for (size_t i = 0; i + 4 <= size; i += 4) {
    // The bytes 01 02 03 04 enter as the word 0x04030201. The whole word is mixed in at once and
    // then shifted out over 32 steps, top bit first.
    crc ^= static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
           static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
    for (int bit = 0; bit < 32; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// nacksUsed_ runs parallel to setup_.nacks by index, one counter per rule, so the two must keep
// the same length.
BootloaderPart::BootloaderPart(const PartSetup& setup, uint8_t* flash, int index)
    : setup_(setup), flash_(flash), index_(index), protected_(setup.protect),
      nacksUsed_(setup.nacks.size(), 0) {}

void BootloaderPart::Receive(uint8_t byte, std::vector<uint8_t>& out) {
  out_ = &out;
  switch (stage_) {
    case Stage::kRunning:
      break;
    case Stage::kUnsynced:
      // Before the sync byte the part is still measuring the line; anything else is noise.
      if (byte == kSync) {
        EmitAck();
        Expect(2, Stage::kCommand);
      }
      break;
    default:
      pending_.push_back(byte);
      // The test runs only after a byte has been added, so a stage has to ask for at least one
      // byte. The handler must then clear pending_, normally through Expect, or the size would
      // pass need_ and never match it again.
      if (pending_.size() == need_) HandleStage();
      break;
  }
  out_ = nullptr;
}

void BootloaderPart::AbandonCommand() {
  // An unsynced part still needs its sync byte and a running one must stay silent, so neither may
  // be moved to the command stage.
  if (stage_ != Stage::kUnsynced && stage_ != Stage::kRunning) Expect(2, Stage::kCommand);
}

void BootloaderPart::Insert() {
  // The generation is the middle word of the unique ID, so the host sees a different part although
  // the index stays the same.
  ++generation_;
  stage_ = Stage::kUnsynced;
  pending_.clear();
}

void BootloaderPart::Expect(size_t bytes, Stage stage) {
  pending_.clear();
  need_ = bytes;
  stage_ = stage;
}

void BootloaderPart::Emit(uint8_t byte) {
  // Dropped bytes are counted too, and the count runs on across commands: with dropEvery at 3, the
  // 3rd, 6th and 9th bytes are lost, whether they are ACKs or data. Zero drops nothing.
  ++sentCount_;
  if (setup_.dropEvery != 0 && sentCount_ % setup_.dropEvery == 0) return;
  out_->push_back(byte);
}

void BootloaderPart::Refuse() {
  Emit(kNack);
  Expect(2, Stage::kCommand);
}

bool BootloaderPart::Offers(uint8_t command) const {
  switch (command) {
    case kGet: case kGetVersion: case kGetId: case kReadMemory: case kGo: case kWriteMemory:
    case kReadoutProtect: case kReadoutUnprotect:
      return true;
    case kErase:
      // A part has one of the two erase commands, never both; kGet relies on this when it lists
      // its commands.
      return setup_.layout.erase == EraseCommand::kStandard;
    case kExtendedErase:
      return setup_.layout.erase == EraseCommand::kExtended;
    case kGetChecksum:
      return setup_.checksum;
    default:
      return false;
  }
}

void BootloaderPart::HandleStage() {
  // This points into pending_, which Expect and Refuse clear, so a stage must take what it needs
  // from the bytes before calling either. The indexes used below stay within the count the stage
  // asked for.
  const uint8_t* bytes = pending_.data();
  switch (stage_) {
    case Stage::kCommand:
      // A command comes with its complement: 0x11 must be followed by 0xEE.
      if (bytes[1] != static_cast<uint8_t>(bytes[0] ^ 0xFF)) return Refuse();
      return HandleCommand(bytes[0]);

    case Stage::kReadAddress:
      if (!TakeAddress(address_) || !ReadableRange(address_, 1, nullptr)) return Refuse();
      EmitAck();
      return Expect(2, Stage::kReadLength);
    case Stage::kReadLength: {
      std::vector<uint8_t> data;
      // The length byte is one less than the size, so 0xFF reads 256 bytes. The range is checked
      // and copied before the ACK, since after it the host expects data and a NACK would be read
      // as such.
      if (bytes[1] != static_cast<uint8_t>(bytes[0] ^ 0xFF) || !ReadableRange(address_, bytes[0] + 1u, &data)) {
        return Refuse();
      }
      EmitAck();
      for (uint8_t byte : data) Emit(byte);
      return Expect(2, Stage::kCommand);
    }

    case Stage::kGoAddress:
      if (!TakeAddress(address_) || !InFlash(address_, 4)) return Refuse();
      // The ACK has to go out first: once running, the part ignores its input until Insert.
      EmitAck();
      goAddress_ = address_;
      pending_.clear();
      stage_ = Stage::kRunning;
      return;

    case Stage::kWriteAddress:
      // The size is not known yet, so only the first byte is checked here; the data stage checks
      // the full range.
      if (!TakeAddress(address_) || address_ % 4 != 0 || !InFlash(address_, 1)) return Refuse();
      EmitAck();
      return Expect(1, Stage::kWriteLength);
    case Stage::kWriteLength:
      count_ = bytes[0];
      // A count of 3 means four data bytes plus the checksum, five in all.
      return Expect(count_ + 2, Stage::kWriteData);
    case Stage::kWriteData: {
      const size_t size = count_ + 1;
      // The checksum covers the count byte as well as the data. NackWrite stands last on purpose:
      // it uses up a rule, so it must run only for writes that pass the other checks.
      if (bytes[size] != static_cast<uint8_t>(count_ ^ Xor(bytes, size)) || size % 4 != 0 ||
          !InFlash(address_, static_cast<uint32_t>(size)) || NackWrite(address_, size)) {
        return Refuse();
      }
      WriteFlash(address_, bytes, size);
      EmitAck();
      return Expect(2, Stage::kCommand);
    }

    case Stage::kEraseCount:
      count_ = bytes[0];
      countXor_ = bytes[0];
      // 0xFF is the mass erase; its checksum byte (0x00) follows alone.
      return Expect(count_ == 0xFF ? 1 : count_ + 2, Stage::kErasePages);
    case Stage::kErasePages: {
      if (count_ == 0xFF) {
        if (bytes[0] != 0x00 || !setup_.layout.massErase) return Refuse();
        EraseAll();
        EmitAck();
        return Expect(2, Stage::kCommand);
      }
      const size_t pages = count_ + 1;
      if (bytes[pages] != static_cast<uint8_t>(countXor_ ^ Xor(bytes, pages))) return Refuse();
      ErasePages(std::vector<uint32_t>(bytes, bytes + pages));
      return;
    }

    case Stage::kExtEraseCount:
      count_ = static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
      countXor_ = bytes[0] ^ bytes[1];
      // A normal count is followed by two bytes per page and a checksum: a count of 1 means two
      // pages and five bytes. A special count has no page list, only the checksum.
      return Expect(count_ >= kFirstSpecialCount ? 1 : (count_ + 1) * 2 + 1, Stage::kExtErasePages);
    case Stage::kExtErasePages: {
      if (count_ >= kFirstSpecialCount) {
        // Bank erases (0xFFFE, 0xFFFD) are not modelled: the emulated parts have one bank.
        if (bytes[0] != countXor_ || count_ != kMassErase || !setup_.layout.massErase) return Refuse();
        EraseAll();
        EmitAck();
        return Expect(2, Stage::kCommand);
      }
      const size_t pages = count_ + 1;
      if (bytes[pages * 2] != static_cast<uint8_t>(countXor_ ^ Xor(bytes, pages * 2))) return Refuse();
      std::vector<uint32_t> numbers;
      // Page numbers arrive high byte first: 01 02 is page 258.
      for (size_t i = 0; i < pages; ++i) numbers.push_back(static_cast<uint32_t>(bytes[2 * i]) << 8 | bytes[2 * i + 1]);
      ErasePages(numbers);
      return;
    }

    case Stage::kCrcAddress:
      if (!TakeAddress(address_) || address_ % 4 != 0 || !InFlash(address_, 1)) return Refuse();
      EmitAck();
      return Expect(5, Stage::kCrcLength);
    case Stage::kCrcLength: {
      uint32_t length = 0;
      // The length has the same form as an address, four bytes and their XOR, so TakeAddress reads
      // it too. Zero is refused.
      if (!TakeAddress(length) || length == 0 || length % 4 != 0 || !InFlash(address_, length)) return Refuse();
      const uint32_t crc = Stm32Crc(flash_ + (address_ - kFlashBase), length);
      EmitAck();
      EmitAck();
      // The result goes out high byte first, although the CRC reads its input words low byte
      // first. The XOR of the four bytes closes the reply.
      const uint8_t reply[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
      for (uint8_t byte : reply) Emit(byte);
      Emit(Xor(reply, 4));
      return Expect(2, Stage::kCommand);
    }

    case Stage::kUnsynced:
    case Stage::kRunning:
      return;
  }
}

void BootloaderPart::HandleCommand(uint8_t command) {
  // Under read protection only the identification commands answer, and the unprotect that
  // mass-erases the part.
  const bool allowedProtected =
      command == kGet || command == kGetVersion || command == kGetId || command == kReadoutUnprotect;
  // The refusal must come before the ACK below, as a command gets one or the other.
  if (!Offers(command) || (protected_ && !allowedProtected)) return Refuse();

  const uint8_t version = setup_.layout.erase == EraseCommand::kStandard ? 0x22 : 0x31;
  EmitAck();
  switch (command) {
    case kGet: {
      std::vector<uint8_t> commands = {kGet, kGetVersion, kGetId, kReadMemory, kGo, kWriteMemory,
                                       Offers(kErase) ? kErase : kExtendedErase, kReadoutProtect,
                                       kReadoutUnprotect};
      if (setup_.checksum) commands.push_back(kGetChecksum);
      // Without the checksum command this sends 9, and ten bytes follow: the version and nine
      // commands.
      Emit(static_cast<uint8_t>(commands.size()));  // bytes that follow, less one: the version is one
      Emit(version);
      for (uint8_t listed : commands) Emit(listed);
      EmitAck();
      return Expect(2, Stage::kCommand);
    }
    case kGetVersion:
      Emit(version);
      Emit(0x00);
      Emit(0x00);
      EmitAck();
      return Expect(2, Stage::kCommand);
    case kGetId:
      // Again one less than the number of ID bytes: 0x410 goes out as 01 04 10.
      Emit(1);
      Emit(static_cast<uint8_t>(setup_.layout.id >> 8));
      Emit(static_cast<uint8_t>(setup_.layout.id));
      EmitAck();
      return Expect(2, Stage::kCommand);
    case kReadMemory:
      return Expect(5, Stage::kReadAddress);
    case kGo:
      return Expect(5, Stage::kGoAddress);
    case kWriteMemory:
      return Expect(5, Stage::kWriteAddress);
    case kErase:
      return Expect(1, Stage::kEraseCount);
    case kExtendedErase:
      return Expect(2, Stage::kExtEraseCount);
    case kGetChecksum:
      return Expect(5, Stage::kCrcAddress);
    case kReadoutProtect:
      protected_ = true;
      EmitAck();
      pending_.clear();
      stage_ = Stage::kUnsynced;  // the option change resets the part
      return;
    case kReadoutUnprotect:
      // Lifting the protection costs the contents, so what was protected cannot be read
      // afterwards. The host then has to sync again.
      EraseAll();
      protected_ = false;
      EmitAck();
      pending_.clear();
      stage_ = Stage::kUnsynced;
      return;
    default:
      return;
  }
}

bool BootloaderPart::TakeAddress(uint32_t& address) const {
  const uint8_t* bytes = pending_.data();
  // Needs five bytes in pending_. 08 00 00 04 with the XOR 0C gives 0x08000004; on a mismatch the
  // caller's variable is left alone.
  if (bytes[4] != Xor(bytes, 4)) return false;
  address = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  return true;
}

bool BootloaderPart::InFlash(uint32_t address, uint32_t size) const {
  // Written with subtractions because address + size could wrap around. The size test comes first
  // so that flashSize - size cannot go below zero: for 32 KiB and a size of 4, the last offset
  // allowed is 0x7FFC.
  return address >= kFlashBase && size <= setup_.layout.flashSize &&
         address - kFlashBase <= setup_.layout.flashSize - size;
}

// With null `bytes` this only tests the range; on failure the vector is left unchanged.
bool BootloaderPart::ReadableRange(uint32_t address, uint32_t size, std::vector<uint8_t>* bytes) const {
  if (InFlash(address, size)) {
    if (bytes) bytes->assign(flash_ + (address - kFlashBase), flash_ + (address - kFlashBase) + size);
    return true;
  }
  // The system memory a host reads for identity: the unique ID and the flash size register.
  struct Region {
    uint32_t start;
    std::vector<uint8_t> data;
  };
  std::vector<Region> regions;
  const DeviceLayout& layout = setup_.layout;
  if (layout.uniqueIdAddress != 0) {
    std::vector<uint8_t> id = UniqueId();
    // The last offset must be the largest, since it sets the size: offsets 0, 4 and 0x14 need 24
    // bytes.
    std::vector<uint8_t> area(layout.uniqueIdWords.back() + 4, 0);
    for (size_t word = 0; word < 3; ++word) std::memcpy(&area[layout.uniqueIdWords[word]], &id[4 * word], 4);
    regions.push_back({layout.uniqueIdAddress, area});
  }
  if (layout.flashSizeAddress != 0) {
    const uint32_t kib = layout.flashSize / 1024;
    // The size register holds KiB in 16 bits, low byte first: 512 KiB reads as 00 02.
    regions.push_back({layout.flashSizeAddress, {static_cast<uint8_t>(kib), static_cast<uint8_t>(kib >> 8)}});
  }
  // Both lie in one stretch of system memory, which reads as a whole; reserved bytes read 0xFF.
  if (regions.size() == 2) {
    // Without merging, a read across both areas would fit neither. With the F1 addresses, the size
    // register starts at offset 0 and the ID at 8, which makes 20 bytes with six of 0xFF between
    // them.
    const uint32_t start = std::min(regions[0].start, regions[1].start);
    Region whole{start, {}};
    for (const Region& region : regions) {
      const size_t end = region.start - start + region.data.size();
      if (whole.data.size() < end) whole.data.resize(end, 0xFF);
      std::copy(region.data.begin(), region.data.end(), whole.data.begin() + (region.start - start));
    }
    regions.assign(1, whole);
  }
  for (const Region& region : regions) {
    // The first two tests keep the subtraction in the third from wrapping.
    if (address >= region.start && address - region.start < region.data.size() &&
        size <= region.data.size() - (address - region.start)) {
      if (bytes) bytes->assign(region.data.begin() + (address - region.start),
                               region.data.begin() + (address - region.start) + size);
      return true;
    }
  }
  return false;
}

void BootloaderPart::ErasePages(const std::vector<uint32_t>& pages) {
  const std::vector<uint32_t>& starts = setup_.pageStarts;
  // The whole list is checked before anything is erased, so one bad page number leaves the flash
  // as it was.
  for (uint32_t page : pages) {
    if (page >= starts.size()) return Refuse();
  }
  for (uint32_t page : pages) {
    // The starts are offsets into the flash, not addresses. The last page has no successor and
    // ends at the flash size.
    const uint32_t end = page + 1 < starts.size() ? starts[page + 1] : setup_.layout.flashSize;
    std::memset(flash_ + starts[page], 0xFF, end - starts[page]);
  }
  EmitAck();
  Expect(2, Stage::kCommand);
}

void BootloaderPart::EraseAll() { std::memset(flash_, 0xFF, setup_.layout.flashSize); }

void BootloaderPart::WriteFlash(uint32_t address, const uint8_t* data, size_t size) {
  uint8_t* target = flash_ + (address - kFlashBase);
  // Writing 0xF0 over 0x3C leaves 0x30. The caller has already checked the range.
  for (size_t i = 0; i < size; ++i) target[i] &= data[i];
}

bool BootloaderPart::NackWrite(uint32_t address, size_t size) {
  for (size_t i = 0; i < setup_.nacks.size(); ++i) {
    const NackRule& rule = setup_.nacks[i];
    // The rule applies when its address lies inside the bytes being written. The first test keeps
    // the subtraction from wrapping.
    if (rule.address < address || rule.address - address >= size) continue;
    // A count of 0 never runs out. With a count of 2, the first two matching writes are refused
    // and the third goes through, unless another rule matches.
    if (rule.count != 0 && nacksUsed_[i] >= rule.count) continue;
    ++nacksUsed_[i];
    return true;
  }
  return false;
}

std::vector<uint8_t> BootloaderPart::UniqueId() const {
  std::vector<uint8_t> id(12);
  // Part 2 after one Insert starts with 02 00 00 00 01 00 00 00.
  PutWordLittleEndian(id, 0, static_cast<uint32_t>(index_));
  PutWordLittleEndian(id, 4, generation_);
  PutWordLittleEndian(id, 8, 0x4C554D45);  // "EMUL" in memory order
  return id;
}

}  // namespace stm32emu
