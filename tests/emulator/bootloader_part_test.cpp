// The emulator's protocol core, byte for byte, without a line: commands, flash semantics, faults.
#include "bootloader_part.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace stm32emu {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs the address most significant byte first and closes it with the XOR of the four bytes:
// 0x08000104 becomes 08 00 01 04 0D. The checksum command takes its length in the same shape, so
// the tests use this for lengths too.
Bytes AddressFrame(uint32_t address) {
  Bytes frame = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                 static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  frame.push_back(frame[0] ^ frame[1] ^ frame[2] ^ frame[3]);
  return frame;
}

// A part on an in-memory flash, fed whole frames.
class PartFixture {
 public:
  // Parses the options, resolves them into a setup and builds the part over erased flash. EXPECT
  // is used because a constructor cannot return early through ASSERT, so a bad option string is
  // reported but construction still goes on.
  explicit PartFixture(const std::string& options, int index = 1) {
    PartOptions parsed;
    std::string error;
    EXPECT_TRUE(ApplyPartOptions(options, parsed, error)) << error;
    EXPECT_TRUE(ResolvePart(parsed, setup_, error)) << error;
    flash_.assign(setup_.layout.flashSize, 0xFF);
    // The part works directly on the buffer of flash_, so flash_ must have its final size by now.
    // Tests may refill it later, but only at the same size, since a reallocation would leave the
    // part with a dangling pointer.
    part_ = std::make_unique<BootloaderPart>(setup_, flash_.data(), index);
  }

  // Feeds the bytes one by one and gathers whatever the part answers. An empty result means
  // silence. The part keeps its state between calls, so a frame may be spread over several of
  // them.
  Bytes Send(const Bytes& bytes) {
    Bytes out;
    for (uint8_t byte : bytes) part_->Receive(byte, out);
    return out;
  }
  // A command travels as its code and the complement of that code, for example 02 FD.
  Bytes Command(uint8_t command) { return Send({command, static_cast<uint8_t>(command ^ 0xFF)}); }
  // Has to run before the first command. ASSERT leaves this helper alone, not the test that called
  // it.
  void Sync() { ASSERT_EQ(Send({kSync}), Bytes{kAck}); }

  // Write Memory of a block: the answers to the command, the address and the data.
  Bytes Write(uint32_t address, const Bytes& data) {
    // The answers are joined in order, so an accepted write gives three ACKs. The data frame goes
    // out whatever the address was answered, so callers pass an address the part accepts.
    Bytes out = Command(0x31);
    Bytes more = Send(AddressFrame(address));
    out.insert(out.end(), more.begin(), more.end());
    // The length byte is the count less one: 4 bytes give 3 and 256 give 0xFF. Data must therefore
    // hold 1 to 256 bytes.
    Bytes frame = {static_cast<uint8_t>(data.size() - 1)};
    // The checksum covers the length byte as well as the data. For F0 0F AA 55 the data cancels
    // out to 0, which leaves 03.
    uint8_t sum = frame[0];
    for (uint8_t byte : data) {
      frame.push_back(byte);
      sum ^= byte;
    }
    frame.push_back(sum);
    more = Send(frame);
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  // Read Memory: the answers, data included, after the length frame.
  Bytes Read(uint32_t address, uint32_t size) {
    Command(0x11);
    // This NACK is the helper's own way of saying "refused", not the bytes received. It also
    // covers a refused read command: its answer is dropped, but the address bytes that follow do
    // not earn a lone ACK either.
    if (Send(AddressFrame(address)) != Bytes{kAck}) return {kNack};
    // The length is sent less one, with its complement: 4 bytes are asked for as 03 FC. A good
    // answer is one byte longer than size because of the leading ACK.
    return Send({static_cast<uint8_t>(size - 1), static_cast<uint8_t>((size - 1) ^ 0xFF)});
  }

  PartSetup setup_;
  Bytes flash_;
  // Declared after flash_, so it is destroyed before the buffer it points into.
  std::unique_ptr<BootloaderPart> part_;
};

// What Read returns on success: one ACK, then the data.
Bytes Ack(const Bytes& data) {
  Bytes out = {kAck};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(BootloaderPartTest, AnswersOnlyAfterTheSyncByteAndNacksASecondOne) {
  PartFixture part("");
  EXPECT_TRUE(part.Send({0x00, 0xFF, 0x12}).empty());
  part.Sync();
  // A synced part takes 0x7F as the first byte of a command: the pair is not a command.
  EXPECT_TRUE(part.Send({kSync}).empty());
  // This second 0x7F is taken as the complement of the first. The complement would have been 0x80,
  // hence the NACK.
  EXPECT_EQ(part.Send({kSync}), Bytes{kNack});
  EXPECT_EQ(part.Send({0x02, 0x02}), Bytes{kNack});  // wrong complement
  // The 0x01 is the count of ID bytes less one; the ID 0x0410 follows, high byte first.
  EXPECT_EQ(part.Command(0x02), (Bytes{kAck, 0x01, 0x04, 0x10, kAck}));
}

TEST(BootloaderPartTest, GetListsTheChosenEraseCommandAndChecksumOnlyWhenOffered) {
  struct Row {
    const char* options;
    uint8_t version;
    Bytes tail;  // the commands after Write Memory
  };
  // The first row is the default part with the standard Erase. The second forces Extended Erase by
  // option, while the third gets it from the family of its ID.
  for (const Row& row : std::initializer_list<Row>{
           {"", 0x22, {0x43, 0x82, 0x92}},
           {"erase=ext,checksum=1", 0x31, {0x44, 0x82, 0x92, 0xA1}},
           {"id=0x460", 0x31, {0x44, 0x82, 0x92}},
       }) {
    PartFixture part(row.options);
    part.Sync();
    // The count byte is the number of bytes that follow less one. The version and the commands
    // follow, so it equals the number of commands: six fixed ones plus the tail, 9 for a tail of
    // three and 10 with the checksum command.
    Bytes expected = {kAck, static_cast<uint8_t>(6 + row.tail.size()), row.version, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31};
    expected.insert(expected.end(), row.tail.begin(), row.tail.end());
    expected.push_back(kAck);
    EXPECT_EQ(part.Command(0x00), expected) << row.options;
    EXPECT_EQ(part.Command(0x01), (Bytes{kAck, row.version, 0x00, 0x00, kAck})) << row.options;
    // The erase command the part does not offer is refused.
    EXPECT_EQ(part.Command(row.tail[0] == 0x43 ? 0x44 : 0x43), Bytes{kNack}) << row.options;
  }
}

TEST(BootloaderPartTest, WriteOverUnerasedFlashLeavesTheAndOfOldAndNew) {
  PartFixture part("");
  part.Sync();
  EXPECT_EQ(part.Write(kFlashBase + 8, {0xF0, 0x0F, 0xAA, 0x55}), (Bytes{kAck, kAck, kAck}));
  // The part acknowledges this write although the flash will not hold the data sent; nothing in
  // the answers tells the host.
  EXPECT_EQ(part.Write(kFlashBase + 8, {0x3C, 0x3C, 0xFF, 0x00}), (Bytes{kAck, kAck, kAck}));
  // Programming can only clear bits: F0 & 3C = 30, 0F & 3C = 0C, AA & FF = AA, 55 & 00 = 00. The
  // read starts two bytes early and ends two late to show that the neighbours stay erased.
  EXPECT_EQ(part.Read(kFlashBase + 6, 8), Ack({0xFF, 0xFF, 0x30, 0x0C, 0xAA, 0x00, 0xFF, 0xFF}));
}

TEST(BootloaderPartTest, RefusesWritesThatAreBrokenOrOutsideFlashAndWritesNothing) {
  PartFixture part("flash=2K,page=1K");
  part.Sync();
  struct Row {
    const char* what;
    uint32_t address;
    Bytes data;
    Bytes answers;
  };
  // Where a write is refused depends on what is wrong. The first two rows fail at the address. In
  // the third the address +2044 is inside the 2048 bytes, but 8 bytes would end at +2052, so the
  // refusal comes after the data.
  for (const Row& row : std::initializer_list<Row>{
           {"unaligned address", kFlashBase + 2, {}, {kAck, kNack}},
           {"below flash", kFlashBase - 4, {}, {kAck, kNack}},
           {"past the end", kFlashBase + 2044, {1, 2, 3, 4, 5, 6, 7, 8}, {kAck, kAck, kNack}},
           {"not a multiple of 4", kFlashBase, {1, 2, 3}, {kAck, kAck, kNack}},
       }) {
    Bytes out = part.Command(0x31);
    Bytes more = part.Send(AddressFrame(row.address));
    out.insert(out.end(), more.begin(), more.end());
    // Empty data marks a row whose address is refused. Sending a data frame then would have the
    // part read it as new commands.
    if (!row.data.empty()) {
      Bytes frame = {static_cast<uint8_t>(row.data.size() - 1)};
      uint8_t sum = frame[0];
      for (uint8_t byte : row.data) frame.push_back(byte), sum ^= byte;
      frame.push_back(sum);
      more = part.Send(frame);
      out.insert(out.end(), more.begin(), more.end());
    }
    EXPECT_EQ(out, row.answers) << row.what;
  }
  // A wrong checksum is refused too.
  part.Command(0x31);
  part.Send(AddressFrame(kFlashBase));
  // The right checksum would be 3, the length byte XORed with four zeros.
  EXPECT_EQ(part.Send({3, 0, 0, 0, 0, 0x77}), Bytes{kNack});
  // One check for all the refusals above. It would also catch a partial write, such as the four
  // bytes of the third row that still fit.
  EXPECT_EQ(part.flash_, Bytes(2048, 0xFF));
  EXPECT_EQ(part.Command(0x02).front(), kAck);  // and the part still takes commands
}

TEST(BootloaderPartTest, ErasesPagesOfTheFamilyLayoutAndEverythingOnMassErase) {
  // F4 sectors: four of 16 KiB, then 64 KiB, then 128 KiB.
  PartFixture part("id=0x413,flash=256K");
  part.Sync();
  // Starts from programmed flash, so that an erased range stands out as 0xFF.
  part.flash_.assign(part.flash_.size(), 0x00);
  // Extended Erase of sectors 1 and 4.
  EXPECT_EQ(part.Command(0x44), Bytes{kAck});
  // Count and sector numbers are 16 bits wide, high byte first, and the count is sent less one: 00
  // 01 announces two sectors. The last byte is the XOR of all before it, here 04.
  EXPECT_EQ(part.Send({0x00, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00 ^ 0x01 ^ 0x01 ^ 0x04}), Bytes{kAck});
  const auto erased = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (part.flash_[i] != 0xFF) return false;
    }
    return true;
  };
  const auto zero = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (part.flash_[i] != 0x00) return false;
    }
    return true;
  };
  EXPECT_TRUE(zero(0, 16384));
  EXPECT_TRUE(erased(16384, 32768));
  EXPECT_TRUE(zero(32768, 65536));
  EXPECT_TRUE(erased(65536, 131072));
  EXPECT_TRUE(zero(131072, 262144));
  // A page past the end, and a bad checksum, are refused and erase nothing.
  EXPECT_EQ(part.Command(0x44), Bytes{kAck});
  // 256 KiB hold 4 x 16 + 64 + 128, which makes sectors 0 to 5, so 6 is the first one past the
  // end.
  EXPECT_EQ(part.Send({0x00, 0x00, 0x00, 0x06, 0x06}), Bytes{kNack});
  EXPECT_EQ(part.Command(0x44), Bytes{kAck});
  // Names sector 0 with a checksum of 01 where 00 is right; the check below shows sector 0 still
  // programmed.
  EXPECT_EQ(part.Send({0x00, 0x00, 0x00, 0x00, 0x01}), Bytes{kNack});
  EXPECT_TRUE(zero(0, 16384));
  // Mass erase.
  EXPECT_EQ(part.Command(0x44), Bytes{kAck});
  // 0xFFFF in place of the count asks for everything; its checksum is FF ^ FF = 00.
  EXPECT_EQ(part.Send({0xFF, 0xFF, 0x00}), Bytes{kAck});
  EXPECT_TRUE(erased(0, 262144));

  // The standard Erase: 1-byte page numbers, and 0xFF 0x00 for all.
  PartFixture standard("flash=4K,page=1K");
  standard.Sync();
  standard.flash_.assign(4096, 0x00);
  EXPECT_EQ(standard.Command(0x43), Bytes{kAck});
  // The count is less one here too: 01 announces the two pages 0 and 3. With 1 KiB pages they
  // cover 0 to 1023 and 3072 to 4095.
  EXPECT_EQ(standard.Send({0x01, 0x00, 0x03, 0x01 ^ 0x00 ^ 0x03}), Bytes{kAck});
  EXPECT_EQ(standard.flash_[1023], 0xFF);
  EXPECT_EQ(standard.flash_[1024], 0x00);
  EXPECT_EQ(standard.flash_[3072], 0xFF);
  EXPECT_EQ(standard.Command(0x43), Bytes{kAck});
  EXPECT_EQ(standard.Send({0xFF, 0x00}), Bytes{kAck});
  EXPECT_EQ(standard.flash_, Bytes(4096, 0xFF));
}

TEST(BootloaderPartTest, FamiliesWithoutMassEraseRefuseIt) {
  PartFixture part("id=0x417");  // L0: 128-byte pages, page by page only
  part.Sync();
  EXPECT_EQ(part.Command(0x44), Bytes{kAck});
  // The same frame that mass-erases the F4 part above; here it is the family that refuses it.
  EXPECT_EQ(part.Send({0xFF, 0xFF, 0x00}), Bytes{kNack});
  EXPECT_EQ(part.Command(0x44), Bytes{kAck});
  EXPECT_EQ(part.Send({0x00, 0x00, 0x00, 0x02, 0x02}), Bytes{kAck});  // page 2 alone is fine
}

TEST(BootloaderPartTest, InjectedNacksRefuseTheBlockCoveringTheAddressAsOftenAsAsked) {
  // The number after the star is how many times the block is refused; 0 means without end, which
  // the five attempts at the bottom stand for.
  PartFixture part("nack=0x08000104*2,nack=0x08000400*0");
  part.Sync();
  const Bytes block(256, 0x00);
  EXPECT_EQ(part.Write(kFlashBase, block), (Bytes{kAck, kAck, kAck}));  // does not cover 0x104
  // This block spans 0x100 to 0x1FF and so covers 0x104. Command and address are still
  // acknowledged, which is why the last answer is the one compared.
  EXPECT_EQ(part.Write(kFlashBase + 0x100, block).back(), kNack);
  EXPECT_EQ(part.flash_[0x104], 0xFF);
  EXPECT_EQ(part.Write(kFlashBase + 0x100, block).back(), kNack);
  // Both refusals are used up, so the third attempt goes through and programs the byte.
  EXPECT_EQ(part.Write(kFlashBase + 0x100, block).back(), kAck);
  EXPECT_EQ(part.flash_[0x104], 0x00);
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(part.Write(kFlashBase + 0x400, block).back(), kNack);
}

TEST(BootloaderPartTest, DropsEveryNthByteItSends) {
  PartFixture part("drop=3");
  // Sent: ACK(1) | ACK(2) 01(3) 04(4) 10(5) ACK(6): the 3rd and the 6th are lost.
  part.Sync();
  // The count runs on from the sync ACK and does not restart with a command. Were it restarted,
  // 0x04 would be missing instead of 0x01.
  EXPECT_EQ(part.Command(0x02), (Bytes{kAck, 0x04, 0x10}));
}

TEST(BootloaderPartTest, ReadProtectionLeavesOnlyIdentificationAndUnprotectMassErases) {
  PartFixture part("protect=1");
  // Programs one byte behind the protocol's back, as a witness that unprotecting erases.
  part.flash_[0] = 0x12;
  part.Sync();
  EXPECT_EQ(part.Command(0x02).back(), kAck);
  EXPECT_EQ(part.Command(0x01).back(), kAck);
  EXPECT_EQ(part.Command(0x00).back(), kAck);
  for (uint8_t refused : {0x11, 0x31, 0x43, 0x21, 0x82}) EXPECT_EQ(part.Command(refused), Bytes{kNack}) << int(refused);
  // The first ACK accepts the command, the second reports that it is done.
  EXPECT_EQ(part.Command(0x92), (Bytes{kAck, kAck}));
  EXPECT_FALSE(part.part_->Protected());
  EXPECT_EQ(part.flash_[0], 0xFF);
  // The option change resets the part: it must be synced again.
  EXPECT_TRUE(part.Command(0x02).empty());
  part.Sync();
  EXPECT_EQ(part.Read(kFlashBase, 4), Ack({0xFF, 0xFF, 0xFF, 0xFF}));
  // Readout Protect sets it again, also after a reset.
  EXPECT_EQ(part.Command(0x82), (Bytes{kAck, kAck}));
  part.Sync();
  // The NACK comes from the Read helper, which gives it for any refused read.
  EXPECT_EQ(part.Read(kFlashBase, 4), Bytes{kNack});
}

TEST(BootloaderPartTest, UniqueIdIsReadAtTheFamilyAddressAndDiffersPerPartAndInsertion) {
  PartFixture first("", 1);
  PartFixture second("", 2);
  first.Sync();
  second.Sync();
  const Bytes id = first.Read(0x1FFFF7E8, 12);
  ASSERT_EQ(id.size(), 13u);
  // Three little-endian words: the part's index, zero and the letters EMUL. Here the index is 1.
  EXPECT_EQ(id, Ack({1, 0, 0, 0, 0, 0, 0, 0, 'E', 'M', 'U', 'L'}));
  EXPECT_NE(second.Read(0x1FFFF7E8, 12), id);
  // 128 KiB as a little-endian half-word.
  EXPECT_EQ(first.Read(0x1FFFF7E0, 2), Ack({128, 0}));  // flash size in KiB
  EXPECT_EQ(first.Read(0x1FFFF7F0, 12), Bytes{kNack});  // runs past the area
  first.part_->Insert();
  first.Sync();
  // Insert stands for a new part in the socket: it needs its own sync and brings another ID.
  EXPECT_NE(first.Read(0x1FFFF7E8, 12), id);

  // L0 keeps its three words at +0, +4 and +0x14.
  PartFixture spread("id=0x417", 3);
  spread.Sync();
  const Bytes area = spread.Read(0x1FF80050, 0x18);
  // Offsets are one higher than in the part's memory because of the leading ACK: the word at +0
  // sits at 1 to 4, the one at +0x14 starts at 0x15.
  EXPECT_EQ(Bytes(area.begin() + 1, area.begin() + 5), (Bytes{3, 0, 0, 0}));
  EXPECT_EQ(Bytes(area.begin() + 0x15, area.end()), (Bytes{'E', 'M', 'U', 'L'}));
}

TEST(BootloaderPartTest, ChecksumIsTheCrcUnitsOverTheRange) {
  // The CRC unit's value for the single word 0x12345678.
  const Bytes word = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(Stm32Crc(word.data(), 4), 0xDF8A8A2Bu);

  PartFixture part("checksum=1");
  part.Sync();
  part.flash_[0] = 0x78, part.flash_[1] = 0x56, part.flash_[2] = 0x34, part.flash_[3] = 0x12;
  EXPECT_EQ(part.Command(0xA1), Bytes{kAck});
  EXPECT_EQ(part.Send(AddressFrame(kFlashBase)), Bytes{kAck});
  // The length 4 goes out as 00 00 00 04 04. One ACK takes the length and a second precedes the
  // result, which comes high byte first and ends with its own XOR, F4.
  EXPECT_EQ(part.Send(AddressFrame(4)), (Bytes{kAck, kAck, 0xDF, 0x8A, 0x8A, 0x2B, 0xDF ^ 0x8A ^ 0x8A ^ 0x2B}));
  // A length that is not whole words is refused.
  EXPECT_EQ(part.Command(0xA1), Bytes{kAck});
  EXPECT_EQ(part.Send(AddressFrame(kFlashBase)), Bytes{kAck});
  EXPECT_EQ(part.Send(AddressFrame(6)), Bytes{kNack});
}

TEST(BootloaderPartTest, GoRunsTheApplicationAndTheSocketNeedsANewPart) {
  PartFixture part("");
  part.Sync();
  EXPECT_EQ(part.Command(0x21), Bytes{kAck});
  EXPECT_EQ(part.Send(AddressFrame(0x20000000)), Bytes{kNack});  // not flash
  EXPECT_EQ(part.Command(0x21), Bytes{kAck});
  EXPECT_EQ(part.Send(AddressFrame(kFlashBase)), Bytes{kAck});
  EXPECT_TRUE(part.part_->Running());
  EXPECT_EQ(part.part_->GoAddress(), kFlashBase);
  // A running application does not listen for the sync byte, so silence is right until Insert.
  EXPECT_TRUE(part.Send({kSync}).empty());
  part.part_->Insert();
  part.Sync();
}

TEST(BootloaderPartTest, AbandonedCommandLeavesThePartSynced) {
  PartFixture part("");
  part.Sync();
  part.Command(0x31);
  part.Send({0x08, 0x00});  // half an address, then the host closes the line
  // Without this the part would still wait for the rest of the address and take the next pair, 02
  // FD, as its last two bytes.
  part.part_->AbandonCommand();
  EXPECT_EQ(part.Command(0x02).back(), kAck);
}

TEST(PartOptionsTest, ParsesEveryKeyAndRefusesBadLists) {
  PartOptions options;
  std::string error;
  ASSERT_TRUE(ApplyPartOptions("id=0x460,flash=64K,page=2K,erase=ext,checksum=1,protect=1,nack=0x08000100*3,"
                               "drop=7,absent=1",
                               options, error))
      << error;
  EXPECT_EQ(options.id, 0x460);
  EXPECT_EQ(options.flashSize, 64u * 1024);
  EXPECT_EQ(options.pageSize, 2048u);
  EXPECT_EQ(options.erase, EraseCommand::kExtended);
  EXPECT_TRUE(options.checksum && options.protect && options.absent);
  ASSERT_EQ(options.nacks.size(), 1u);
  EXPECT_EQ(options.nacks[0].address, 0x08000100u);
  EXPECT_EQ(options.nacks[0].count, 3u);
  EXPECT_EQ(options.dropEvery, 7u);

  // A single entry is enough to refuse a list: a missing or unreadable value, an unknown key or a
  // number out of range, such as an ID that needs more than 16 bits.
  for (const char* bad : {"id", "id=0x10000", "flash=0", "flash=12Q", "page=3", "erase=big", "checksum=2",
                          "nack=", "nack=0x100*x", "drop=1", "colour=red", "flash=-1"}) {
    PartOptions untouched;
    EXPECT_FALSE(ApplyPartOptions(bad, untouched, error)) << bad;
    EXPECT_NE(error.find("bad part option"), std::string::npos) << bad;
  }

  PartSetup setup;
  PartOptions uneven;
  // Parsing looks at the entries one by one, so this passes. ResolvePart sees them together and
  // refuses, as 3000 bytes are not whole pages of 1024.
  ASSERT_TRUE(ApplyPartOptions("flash=3000,page=1K", uneven, error));
  EXPECT_FALSE(ResolvePart(uneven, setup, error));
  PartOptions tooMany;
  // 512 KiB in 1 KiB pages are 512 pages, more than the 1-byte page numbers of the standard Erase
  // can name.
  ASSERT_TRUE(ApplyPartOptions("flash=512K,page=1K,erase=std", tooMany, error));
  EXPECT_FALSE(ResolvePart(tooMany, setup, error));
}

}  // namespace
}  // namespace stm32emu
