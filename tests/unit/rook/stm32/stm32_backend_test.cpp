// The serial bootloader backend against in-memory parts: what lands in flash, the commands used,
// each fault's result and message, Stop, and the byte frames of the commands.
#include "rook/stm32/stm32_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "support/test_observer.h"
#include "fake_stm32_part.h"
#include "platform/file_mapping.h"
#include "support/test_files.h"
#include "rook/rook_device.h"
#include "rook/stm32/stm32_client.h"
#include "rook/stm32/stm32_parts.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

using namespace std::chrono_literals;
using sable::testing::FakePartLine;
using sable::testing::FakePartOptions;
using sable::testing::FakeStm32Part;
using Bytes = std::vector<unsigned char>;

constexpr uint32_t kBase = kStm32FlashBase;

// The standard fixes the output of mt19937 for a given seed, so a test sees the same bytes in
// every run and on every platform.
Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator());
  return bytes;
}

// Describes one file of a download. A null image makes it an erase of regionSize bytes at base.
// Otherwise info.image points into the caller's buffer, which must stay alive and unresized until
// the download has ended.
RookFileInfo Describe(const std::string& id, const Bytes* image, uint32_t base, uint32_t regionSize = 0) {
  RookFileInfo info;
  std::memset(&info, 0, sizeof(info));
  info.imageSize = image == nullptr ? 0 : static_cast<uint32_t>(image->size());
  info.image = image == nullptr ? nullptr : image->data();
  info.baseAddress = base;
  info.regionSize = regionSize;
  info.privateCopy = 1;
  CopyToField(info.id, 260, AsciiToWide(id));
  CopyToField(info.type, 260, AsciiToWide(image == nullptr ? "EraseFlash" : "CODE"));
  CopyToField(info.filePath, 260, AsciiToWide(id + ".bin"));
  return info;
}

// Keeps the order in which messages arrived; tests rely on the identity line being at index 0.
std::vector<std::string> Messages(const TestObserver& observer) {
  std::vector<std::string> texts;
  for (const ObserverEvent& e : observer.Events()) {
    if (e.what == "message") texts.push_back(e.text);
  }
  return texts;
}

bool AnyMessageHas(const TestObserver& observer, const std::string& text) {
  for (const std::string& m : Messages(observer)) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string AllMessages(const TestObserver& observer) {
  std::string all;
  for (const std::string& m : Messages(observer)) all += m + "\n";
  return all;
}

// One part on port 1, driven through a boot-mode object as a host drives it.
struct Rig {
  // Builds the device over a real Stm32Backend; only the line and the part are fake. The observer
  // is subscribed before any download starts, so it misses no event.
  explicit Rig(FakePartOptions options, RookSettings base = {}, SerialOpen open = SerialOpen::kOpened)
      : part(options) {
    RookSettings settings = base;
    settings.device = SABLE_WIDE("stm32-uart");
    // Added only when the test named no ports. A test that maps some other port therefore leaves
    // port 1 without a line.
    if (settings.ports.empty()) settings.ports[1] = SABLE_WIDE("/dev/fake1");
    Stm32Timeouts timeouts;
    timeouts.answer = 150ms;  // a fake part answers at once
    timeouts.blockWrite = 150ms;
    // Each line opened gets a new FakePartLine over the same part, whatever name is asked for. The
    // lambda keeps this, so a Rig must stay where it was built.
    auto lines = [this, open](const WString&) -> std::unique_ptr<ByteLine> {
      return std::make_unique<FakePartLine>(part, open);
    };
    device = std::make_unique<RookDevice>(settings, std::make_unique<Stm32Backend>(settings, lines, timeouts));
    uint32_t cookie = 1;
    EXPECT_EQ(device->Subscribe(&observer, 0, &cookie), SABLE_S_OK);
  }
  int32_t Run(const std::vector<RookFileInfo>& files) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that
    // return void.
    EXPECT_EQ(device->Start(files.data(), static_cast<uint32_t>(files.size()), 0, 0, 1, 0, 0, 0), SABLE_S_OK);
    EXPECT_TRUE(observer.WaitForEnd());
    device->Stop();
    // The result is read from the last event, so a download must report its end after everything
    // else.
    return static_cast<int32_t>(observer.Events().back().a);
  }
  // Finds the result of one file by its index in the list given to Run. The fallback of 1 lets a
  // table row state that a failure came before the file was finished.
  int32_t FileResult(uint32_t index) const {
    for (const ObserverEvent& e : observer.Events()) {
      if (e.what == "file-end" && e.a == index) return static_cast<int32_t>(e.b);
    }
    return 1;  // never ended
  }

  FakeStm32Part part;
  TestObserver observer;
  // Declared last and so destroyed first, while the part its lines refer to and the observer it
  // reports to still exist.
  std::unique_ptr<RookDevice> device;
};

// Runs the same three files on a part of each erase kind, then compares every byte of flash. Boot
// fills pages 0 to 3, Config erases 8 and 9, and App lies in 16. The gaps between them reveal an
// erase or a write that goes too far.
TEST(Stm32BackendTest, ImagesLandAtTheirBasesErasesEraseAndNothingElseIsTouched) {
  struct Row {
    const char* kind;
    FakePartOptions part;
    uint8_t eraseCommand;
    bool readsBack;
  };
  FakePartOptions standard;  // 0x410: 1 KiB pages, Erase, no Get Checksum
  FakePartOptions extended;
  extended.id = 0x460;
  extended.pageSize = 2048;
  extended.extendedErase = true;
  extended.checksum = true;
  extended.uidAddress = 0x1FFF7590;
  for (const Row& row : {Row{"Erase", standard, 0x43, true}, Row{"Extended Erase + Get Checksum", extended, 0x44, false}}) {
    SCOPED_TRACE(row.kind);
    Rig rig(row.part);
    const uint32_t page = row.part.pageSize;
    // With 1 KiB pages this is 3079 bytes: three full pages and 7 bytes in the fourth, whose
    // remainder must read 0xFF.
    const Bytes boot = RandomBytes(3 * page + 7, 1);  // not a multiple of 4: the last block is padded
    const Bytes app = RandomBytes(600, 2);
    EXPECT_EQ(rig.Run({Describe("Boot", &boot, kBase), Describe("Config", nullptr, kBase + 8 * page, 2 * page),
                       Describe("App", &app, kBase + 16 * page)}),
              kSableDownloadSucceeded)
        << AllMessages(rig.observer);

    const Bytes flash = rig.part.Flash();
    const size_t pages = flash.size() / page;
    for (size_t p = 0; p < pages; ++p) {
      const size_t at = p * page;
      // Written out by hand rather than computed with the layout code under test, so an error
      // there can't hide itself.
      const bool bootPage = p < 4, configPage = p == 8 || p == 9, appPage = p == 16;
      for (size_t i = 0; i < page; ++i) {
        unsigned char expected = row.part.fill;  // untouched
        if (bootPage) expected = at + i < boot.size() ? boot[at + i] : 0xFF;
        if (configPage) expected = 0xFF;
        if (appPage) expected = i < app.size() ? app[i] : 0xFF;
        ASSERT_EQ(flash[at + i], expected) << "at 0x" << std::hex << kBase + at + i;
      }
    }
    // Exact and in order: no page twice, none extra, and no mass erase, which would leave this
    // list empty.
    EXPECT_EQ(rig.part.ErasedPages(), (std::vector<uint32_t>{0, 1, 2, 3, 8, 9, 16}));
    EXPECT_GT(rig.part.Count(row.eraseCommand), 0);
    // Get Checksum must be used when the part offers it and left out when it doesn't.
    EXPECT_EQ(rig.part.Count(0xA1) > 0, !row.readsBack);
    EXPECT_EQ(rig.part.Count(0x21), 0);  // no Go unless asked
    // The number is given in decimal so that its digits spell the hexadecimal ID: 410 gives
    // 0x0410. The unique ID is the fake's bytes 0x30 to 0x3B.
    const std::string identity = "identity: stm32 id=0x0" + std::to_string(row.part.id == 0x410 ? 410 : 460) +
                                 " uid=303132333435363738393A3B";
    EXPECT_EQ(Messages(rig.observer).at(0), identity);
    EXPECT_TRUE(AnyMessageHas(rig.observer, row.readsBack ? "verified by reading back" : "verified by Get Checksum"));

    // Progress rises per block of at most 256 bytes to each image's size.
    uint64_t sum = 0;
    int64_t last = 0;
    for (const ObserverEvent& e : rig.observer.Events()) {
      if (e.what != "progress") continue;
      EXPECT_LE(e.b, e.c);
      // A falling value marks a new file, because App's first block of at most 256 bytes lies
      // below Boot's final size. Counting then restarts from zero.
      if (e.b < last) last = 0;  // the next file
      EXPECT_LE(e.b - last, 256);
      sum += static_cast<uint64_t>(e.b - last);
      last = e.b;
    }
    // The rises add up to each image's size once: for 1 KiB pages 3079 + 600 = 3679. A skipped or
    // repeated block would change the sum, and the erase must add nothing.
    EXPECT_EQ(sum, boot.size() + app.size());
    EXPECT_EQ(rig.device->RequestA(0), kRookStateSucceeded);
    EXPECT_EQ(rig.device->RequestB(0), 100);
  }
}

// Each row gives the part one fault and states the download's result, the file's result, a piece
// of the message and whether flash may have changed. Image blocks start at multiples of 256 from
// the base, which the fault addresses rely on.
TEST(Stm32BackendTest, EachFaultGivesItsResultAndMessage) {
  const Bytes image = RandomBytes(4096, 3);
  struct Row {
    const char* fault;
    FakePartOptions part;
    int32_t download;
    int32_t file0;  // 1: the file never ended
    const char* message;
    bool flashTouched;
  };
  FakePartOptions absent;
  absent.silent = true;
  FakePartOptions nackOnce;
  // The start of the fifth block, 4 * 256 bytes in. The address must be a block's start for the
  // fake to refuse it.
  nackOnce.nackAddress = kBase + 1024;
  nackOnce.nackCount = 1;
  FakePartOptions nackAlways = nackOnce;
  nackAlways.nackCount = -1;
  FakePartOptions protectedPart;
  protectedPart.protect = true;
  FakePartOptions stuck;
  // 1234 is 0x4D2, hence 0x080004D2 in the message. The fault shows only if the image's byte there
  // has bit 0 clear, as the fake forces that bit to 1; a new seed or offset must keep this true.
  stuck.stuckAddress = kBase + 1234;
  FakePartOptions stuckWithChecksum = stuck;
  // A CRC says that something differs but not where, yet the message must still name the address.
  stuckWithChecksum.checksum = true;
  const Row rows[] = {
      {"absent", absent, kSableDownloadFailed, 1, "no part answers on /dev/fake1", false},
      {"NACK once", nackOnce, kSableDownloadSucceeded, 0,
       "Write Memory at 0x08000400: NACK after the data; trying again (2 of 4)", true},
      {"NACK always", nackAlways, kSableDownloadFailed, SABLE_ROOK_E_COMMAND,
       "Write Memory at 0x08000400 failed after 4 tries: NACK after the data", true},
      {"read protection", protectedPart, kSableDownloadFailed, 1, "the part is read-protected", false},
      {"stuck bit, read back", stuck, kSableDownloadFailed, SABLE_ROOK_E_VERIFY,
       "Boot: verify failed: 0x080004D2 holds", true},
      {"stuck bit, checksum", stuckWithChecksum, kSableDownloadFailed, SABLE_ROOK_E_VERIFY,
       "Boot: verify failed: 0x080004D2 holds", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    Rig rig(row.part);
    EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), row.download);
    EXPECT_EQ(rig.FileResult(0), row.file0);
    EXPECT_TRUE(AnyMessageHas(rig.observer, row.message)) << AllMessages(rig.observer);
    const Bytes flash = rig.part.Flash();
    // Compares the whole flash with its fill, so even an erase counts as touching. An absent or
    // protected part must come out exactly as it went in.
    EXPECT_EQ(std::all_of(flash.begin(), flash.end(), [&](unsigned char b) { return b == row.part.fill; }),
              !row.flashTouched);
  }
}

// The plan for all files must be checked before the first command that changes flash. Where the
// second file is the bad one, the first fits and still must not be written.
TEST(Stm32BackendTest, ImagesThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  const Bytes fits = RandomBytes(1024, 4);
  const Bytes large = RandomBytes(128 * 1024 + 4, 5);
  const Bytes small = RandomBytes(8, 6);
  struct Row {
    const char* what;
    std::vector<RookFileInfo> files;
    uint32_t refused;
    const char* message;
  };
  // The large image is 131072 + 4 = 131076 bytes. Tail starts 1020 bytes before the end and runs 4
  // bytes over it. Patch begins at 1020, which is 0x3FC, and shares Boot's last 4 bytes.
  const Row rows[] = {
      {"larger than the flash", {Describe("Boot", &fits, kBase), Describe("Big", &large, kBase)}, 1,
       "Big: the image of 131076 bytes at 0x08000000 does not fit the part's flash [0x08000000, 0x08020000)"},
      {"past its end", {Describe("Tail", &fits, kBase + 127 * 1024 + 4)}, 0, "does not fit the part's flash"},
      {"below the flash", {Describe("Low", &small, 0x20000000 - 4)}, 0, "does not fit the part's flash"},
      {"an erase past the end", {Describe("Boot", &fits, kBase), Describe("Wipe", nullptr, kBase, 256 * 1024)}, 1,
       "Wipe: the erase of 262144 bytes"},
      {"unaligned", {Describe("Odd", &small, kBase + 2)}, 0, "is not 4-byte aligned"},
      {"overlapping", {Describe("Boot", &fits, kBase), Describe("Patch", &small, kBase + 1020)}, 1,
       "Patch: the image at 0x080003FC overlaps Boot's at 0x08000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig(FakePartOptions{});
    EXPECT_EQ(rig.Run(row.files), kSableDownloadFailed);
    // Every refusal here carries the same code, including the unaligned and overlapping ones; the
    // message tells them apart.
    EXPECT_EQ(rig.FileResult(row.refused), SABLE_ROOK_E_TOO_LARGE);
    EXPECT_TRUE(AnyMessageHas(rig.observer, row.message)) << AllMessages(rig.observer);
    // Covers both ways this part's flash could change: writes and the Erase command. These default
    // parts don't offer Extended Erase.
    EXPECT_EQ(rig.part.Count(0x31) + rig.part.Count(0x43), 0);
  }
}

// Lifting protection erases the whole flash, so it needs the setting. The first rig also shows
// that the backend syncs again afterwards: the fake drops to its unsynced state and would ignore
// commands until the next 0x7F.
TEST(Stm32BackendTest, ReadProtectionIsLiftedOnlyWhenAllowed) {
  FakePartOptions options;
  options.protect = true;
  RookSettings settings;
  settings.serial.allowUnprotect = true;
  Rig rig(options, settings);
  const Bytes image = RandomBytes(2000, 7);
  EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadSucceeded) << AllMessages(rig.observer);
  EXPECT_EQ(rig.part.Count(0x92), 1);
  EXPECT_FALSE(rig.part.Protected());
  const Bytes flash = rig.part.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

  Rig refused(options);  // AllowUnprotect=0, the default
  EXPECT_EQ(refused.Run({Describe("Boot", &image, kBase)}), kSableDownloadFailed);
  // Not even tried: the fake records a command before deciding on it, so a single attempt would
  // show here.
  EXPECT_EQ(refused.part.Count(0x92), 0);
  EXPECT_TRUE(AnyMessageHas(refused.observer, "AllowUnprotect=1"));
}

// What noise does on a production line: the part is brought back in step and the image lands,
// and a refusal the line caused is never taken for read protection, whose lifting erases all.
TEST(Stm32BackendTest, NoiseOnTheLineIsRecoveredFromAndNeverTakenForReadProtection) {
  const Bytes image = RandomBytes(2000, 12);
  FakePartOptions stray;
  // The stray byte leaves one byte of the block behind in the part, so a plain repeat of the
  // command would be paired wrongly. The backend has to get back in step before its second try.
  stray.strayInFirstWrite = true;
  FakePartOptions garbled;
  garbled.garbledCommand = 0x11;  // the first Read Memory, which shows read protection
  const struct {
    const char* fault;
    FakePartOptions part;
    const char* message;
  } rows[] = {
      {"a byte added inside a write block", stray, "Write Memory at 0x08000000: NACK after the data; trying again"},
      {"the first Read Memory garbled", garbled, "identity: stm32 id=0x0410"},
  };
  RookSettings settings;
  // Allowed on purpose. If the backend mistook the NACK for protection, it would now be free to
  // send 0x92 and wipe the flash, which the checks below would reveal.
  settings.serial.allowUnprotect = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    Rig rig(row.part, settings);
    EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadSucceeded) << AllMessages(rig.observer);
    EXPECT_TRUE(AnyMessageHas(rig.observer, row.message)) << AllMessages(rig.observer);
    EXPECT_EQ(rig.part.Count(0x92), 0);
    const Bytes flash = rig.part.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // The pages past the image's two were never erased.
    EXPECT_TRUE(std::all_of(flash.begin() + 2048, flash.end(), [](unsigned char b) { return b == 0xA5; }));
  }
}

TEST(Stm32BackendTest, GoJumpsToTheFirstImageWhenTheSettingAsks) {
  RookSettings settings;
  settings.serial.go = true;
  Rig rig(FakePartOptions{}, settings);
  const Bytes image = RandomBytes(512, 8);
  // The erase comes first in the list, so the jump has to go to the first file with an image:
  // 0x08000000 + 0x800, not the start of the erased region.
  EXPECT_EQ(rig.Run({Describe("Wipe", nullptr, kBase + 4096, 1024), Describe("App", &image, kBase + 2048)}),
            kSableDownloadSucceeded);
  // Go must be the last command, since a part that runs its program no longer listens to the
  // bootloader.
  EXPECT_EQ(rig.part.Commands().back(), 0x21);
  EXPECT_TRUE(AnyMessageHas(rig.observer, "the part runs from 0x08000800"));
}

// The first case has a line that can't be opened, the second a port with no line configured. Both
// must fail with one message that a user can act on.
TEST(Stm32BackendTest, LineProblemsFailThePortSayingWhatToDo) {
  const Bytes image = RandomBytes(64, 9);
  {
    Rig rig(FakePartOptions{}, RookSettings{}, SerialOpen::kInUse);
    EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadFailed);
    // The whole list is compared, so no second message may follow, such as one about a part that
    // doesn't answer.
    EXPECT_EQ(Messages(rig.observer), (std::vector<std::string>{"port 1 is in use"}));
  }
  {
    RookSettings settings;
    // With this entry the map isn't empty, so Rig doesn't add its default line for port 1.
    settings.ports[7] = SABLE_WIDE("/dev/elsewhere");  // port 1 has no line
    Rig rig(FakePartOptions{}, settings);
    // The fake ignores line names, so where the platform supplies a default name the download
    // simply works, and the messages below don't apply.
    if (!DefaultSerialLineName(1).empty()) {
      // Where ports have lines of their own (COM1), an unmapped port uses it.
      EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadSucceeded);
      return;
    }
    EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadFailed);
    const std::vector<std::string> messages = Messages(rig.observer);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("port 1 has no serial line: add 1=/dev/ttyUSB0"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("[Ports]"), std::string::npos);
    EXPECT_NE(messages[0].find("ROOK_PORT_1"), std::string::npos);
  }
}

// The image comes from a mapped file that is cut from 4096 to 5 bytes before the download starts.
// The backend must notice this and write nothing.
TEST(Stm32BackendTest, AMappedInputThatChangesFailsItsPortNamingTheFile) {
  const sable::testing::TempDir dir;
  const std::filesystem::path path = dir / "app.bin";
  sable::testing::WriteFile(path, std::string(4096, 'a'));
  FileImage image = MapFileImage(sable::testing::ToWide(path), SABLE_WIDE(""), kWholeFile, kWholeFile);
  ASSERT_TRUE(image.IsMapped());
  // Release passes the handles to this test, which must keep them open during the run and unmap
  // them at the end.
  const FileImageHandles handles = image.Release();
  RookFileInfo info = Describe("App", nullptr, kBase);
  info.image = handles.view;
  info.imageSize = 4096;
  // Marks the bytes as a view of the file rather than a copy, unlike the other images built by
  // Describe.
  info.privateCopy = 0;
  info.fileHandle = handles.file;
  info.mappingHandle = handles.mapping;
  info.mappedSize = 4096;
  CopyToField(info.filePath, 260, sable::testing::ToWide(path));
  std::ofstream cut(path, std::ios::binary | std::ios::trunc);
  // Records whether the rewrite was possible at all. A failed open leaves the stream in an error
  // state, so the insertion yields false and the other branch applies.
  const bool changed = static_cast<bool>(cut << "short");
  // Closed before the download so that the new content has left the stream's buffer.
  cut.close();
  Rig rig(FakePartOptions{});
  if (changed) {
    EXPECT_EQ(rig.Run({info}), kSableDownloadFailed);
    EXPECT_EQ(rig.FileResult(0), SABLE_ROOK_E_INPUT_CHANGED);
    EXPECT_TRUE(AnyMessageHas(rig.observer, "the input file " + path.string() + " changed during the download"))
        << AllMessages(rig.observer);
    EXPECT_EQ(rig.part.Count(0x31), 0);
  } else {
    // Where a mapped file refuses writers (Windows), the download goes through from the file.
    EXPECT_EQ(rig.Run({info}), kSableDownloadSucceeded) << AllMessages(rig.observer);
  }
  UnmapFileImage(handles);
}

// Runs an ID that the table lacks twice: without a layout it must fail and name the settings to
// add, and with them it must succeed. Guessing a page size could erase the wrong range.
TEST(Stm32BackendTest, AnUnknownPartNeedsItsLayoutFromTheSettings) {
  FakePartOptions options;
  options.id = 0x999;
  options.pageSize = 512;
  options.flashSize = 32 * 1024;
  const Bytes image = RandomBytes(1500, 10);
  {
    Rig rig(options);
    EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadFailed);
    EXPECT_TRUE(AnyMessageHas(rig.observer, "0x0999 is not in the table of families: set [Serial] PageSize and FlashSize"));
  }
  RookSettings settings;
  settings.serial.pageSize = 512;
  settings.serial.flashSize = 32 * 1024;
  Rig rig(options, settings);
  EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadSucceeded) << AllMessages(rig.observer);
  // 1500 bytes in pages of 512 reach into the third page, so pages 0, 1 and 2 are erased.
  EXPECT_EQ(rig.part.ErasedPages(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(Messages(rig.observer).at(0), "identity: stm32 id=0x0999");  // no unique ID known
}

// Uses a family whose identity words aren't adjacent. The words at offsets 0 and 4 give 30313233
// and 34353637; the third must come from offset 0x14, not from 8, where the fake holds 38393A3B.
TEST(Stm32BackendTest, TheUniqueIdIsReadFromTheFamilysWords) {
  FakePartOptions l0;  // the third word of an L0's unique ID lies 0x14 past the first
  l0.id = 0x417;
  l0.pageSize = 128;
  l0.flashSize = 64 * 1024;
  l0.extendedErase = true;
  l0.uidAddress = 0x1FF80050;
  Rig rig(l0);
  const Bytes image = RandomBytes(300, 14);
  EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadSucceeded) << AllMessages(rig.observer);
  // The fake part serves 12 bytes from the first word on, so the word at 0x14 reads as zeros.
  EXPECT_EQ(Messages(rig.observer).at(0), "identity: stm32 id=0x0417 uid=303132333435363700000000");
  // 300 bytes in pages of 128 cover two pages and 44 bytes of a third.
  EXPECT_EQ(rig.part.ErasedPages(), (std::vector<uint32_t>{0, 1, 2}));
}

// Runs the same download on a part that accepts the long identity read and on one that refuses it.
// The identity and the flash must come out equal; the number of reads differs.
TEST(Stm32BackendTest, APartThatRefusesItsIdentityInOneReadGivesItPieceByPiece) {
  for (const bool refuses : {false, true}) {
    FakePartOptions options;
    options.refuseLongSystemReads = refuses;
    Rig rig(options);
    const Bytes image = RandomBytes(300, 15);
    EXPECT_EQ(rig.Run({Describe("Boot", &image, kBase)}), kSableDownloadSucceeded) << AllMessages(rig.observer);
    EXPECT_EQ(Messages(rig.observer).at(0), "identity: stm32 id=0x0410 uid=303132333435363738393A3B") << refuses;
    const Bytes flash = rig.part.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << refuses;
    // The unique ID and the flash size in one read, else the refused one and four of their own;
    // then two to read the image back.
    EXPECT_EQ(rig.part.Count(0x11), (refuses ? 5 : 1) + 2) << refuses;
  }
}

TEST(Stm32BackendTest, StopDuringAWriteReturnsQuicklyAndLeavesThePartAlone) {
  FakePartOptions options;
  // Three blocks are 768 bytes, the progress awaited below. The fourth block is sent but gets no
  // answer.
  options.hangAfterWrites = 3;  // then silent, as a part whose answer never comes
  Rig rig(options);
  const Bytes image = RandomBytes(8192, 11);
  const std::vector<RookFileInfo> files = {Describe("Boot", &image, kBase)};
  ASSERT_EQ(rig.device->Start(files.data(), 1, 0, 0, 1, 0, 0, 0), SABLE_S_OK);
  ASSERT_TRUE(rig.observer.WaitFor([](const ObserverEvent& e) { return e.what == "progress" && e.b >= 768; }, 10s));
  // Well within the 150 ms that Rig allows for a block's answer, so Stop arrives while the wait is
  // still running.
  std::this_thread::sleep_for(30ms);  // inside the wait for the fourth block's ACK
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.device->Stop(), SABLE_S_OK);
  const auto took = std::chrono::steady_clock::now() - before;
  rig.observer.Close();
  // About 120 ms of the block's timeout remain when Stop is called, so a Stop that sat it out
  // would exceed this limit.
  EXPECT_LT(took, 100ms);
  EXPECT_EQ(rig.device->RequestA(0), kRookStateStopped);
  // Once Stop has returned, the host may tear down its observer, so no callback may arrive after
  // that.
  EXPECT_EQ(rig.observer.LateCalls(), 0);
  // A stopped download reports no end; hosts learn of the stop from the state instead.
  for (const ObserverEvent& e : rig.observer.Events()) EXPECT_NE(e.what, "end");
}

// RequestA(1) asks the line whether a part answers, giving 1 or 0 without a download. RequestA(0)
// gives the state, idle on a fresh device. Each Rig is a temporary that lives to the end of its
// statement.
TEST(Stm32BackendTest, PresenceProbeAnswersWhetherAPartIsThere) {
  FakePartOptions silent;
  silent.silent = true;
  EXPECT_EQ(Rig(FakePartOptions{}).device->RequestA(1), 1);
  EXPECT_EQ(Rig(silent).device->RequestA(1), 0);
  EXPECT_EQ(Rig(FakePartOptions{}).device->RequestA(0), kRookStateIdle);
}

TEST(Stm32BackendTest, ADownloadWaitsForAPartAsLongAsPartWaitSays) {
  FakePartOptions silent;
  silent.silent = true;
  RookSettings settings;
  // Far longer than the test takes, so the download can't run out of time by itself before Stop is
  // called.
  settings.partWaitSeconds = 60;
  Rig rig(silent, settings);
  const Bytes image = RandomBytes(64, 12);
  const std::vector<RookFileInfo> files = {Describe("Boot", &image, kBase)};
  ASSERT_EQ(rig.device->Start(files.data(), 1, 0, 0, 1, 0, 0, 0), SABLE_S_OK);
  // Bounds the polling, so a device that never reaches the waiting state fails the check below
  // instead of hanging the test.
  const auto waitingBy = std::chrono::steady_clock::now() + 5s;
  while (rig.device->RequestA(0) != kRookStateWaiting && std::chrono::steady_clock::now() < waitingBy) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rig.device->RequestA(0), kRookStateWaiting);
  // A waiting download still owns the device, so a second Start is refused rather than queued.
  EXPECT_EQ(rig.device->Start(files.data(), 1, 0, 0, 1, 0, 0, 0), SABLE_ROOK_E_BUSY);
  const auto before = std::chrono::steady_clock::now();
  rig.device->Stop();
  // Stop must end the wait for a part at once, not when the 60 seconds are over.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  EXPECT_EQ(rig.device->RequestA(0), kRookStateStopped);
}

// The frames of the commands, byte for byte, as the application note draws them.
TEST(Stm32ClientTest, CommandsAreFramedWithComplementsAndXors) {
  FakeStm32Part part(FakePartOptions{});
  FakePartLine line(part);
  Stm32Client client(line, 115200, {});
  ASSERT_EQ(client.Sync(100ms), Stm32Reply::kOk);
  const unsigned char data[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
  // Five bytes are padded with 0xFF to eight, so the length byte is 7. Padding with 0xFF leaves
  // erased flash unchanged there, as writing can only clear bits.
  ASSERT_EQ(client.WriteMemory(0x08000100, data, 5), Stm32Reply::kOk);
  // Takes the command, the first page and the number of pages: 2 and 3 mean pages 2, 3 and 4, sent
  // after a count byte of 2.
  ASSERT_EQ(client.ErasePages(0x43, 2, 3), Stm32Reply::kOk);
  const Bytes expected = {0x7F,
                          0x31, 0xCE, 0x08, 0x00, 0x01, 0x00, 0x09,
                          0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0xFF, 0xFF,
                          static_cast<unsigned char>(0x07 ^ 0x01 ^ 0x02 ^ 0x03 ^ 0x04 ^ 0x05 ^ 0xFF ^ 0xFF ^ 0xFF),
                          0x43, 0xBC, 0x02, 0x02, 0x03, 0x04, 0x02 ^ 0x02 ^ 0x03 ^ 0x04};
  EXPECT_EQ(line.Written(), expected);

  FakePartOptions extendedOptions;
  extendedOptions.extendedErase = true;
  FakeStm32Part extended(extendedOptions);
  FakePartLine extendedLine(extended);
  Stm32Client extendedClient(extendedLine, 115200, {});
  ASSERT_EQ(extendedClient.Sync(100ms), Stm32Reply::kOk);
  // Two pages from 0x0102 send the count 00 01, then 01 02 and 01 03. A page number above 255
  // shows the byte order, which a small one would leave half tested.
  ASSERT_EQ(extendedClient.ErasePages(0x44, 0x0102, 2), Stm32Reply::kOk);
  EXPECT_EQ(extendedLine.Written(), (Bytes{0x7F, 0x44, 0xBB, 0x00, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00 ^ 0x01 ^ 0x01 ^ 0x02 ^ 0x01 ^ 0x03}));
}

// A host may connect to a part that an earlier session left synced. Sync must accept that part's
// NACK as proof of life and leave it ready for a command.
TEST(Stm32ClientTest, AnAlreadySyncedPartAnswersNackWhichCountsAsSynced) {
  FakeStm32Part part(FakePartOptions{});
  FakePartLine line(part);
  Stm32Client client(line, 115200, {});
  ASSERT_EQ(client.Sync(50ms), Stm32Reply::kOk);
  // Synced now: the next 0x7F waits for a complement, the second one is NACKed.
  EXPECT_EQ(client.Sync(50ms), Stm32Reply::kOk);
  uint16_t id = 0;
  // Proves that both sides are in step again: a left-over 0x7F in the part would pair with the
  // command byte and give a NACK.
  EXPECT_EQ(client.GetId(id), Stm32Reply::kOk);
  EXPECT_EQ(id, 0x410);
}

// Pins the checksum to known values, because the backend compares it with the part's own answer.
TEST(Stm32CrcTest, MatchesTheCrcUnit) {
  // The unit's answer for one zero word, and for the word 0x12345678 as it lies in memory.
  const unsigned char zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(Stm32Crc(kStm32CrcInitial, zero, 4), 0xC704DD7Bu);
  // The bytes lie low byte first, as the part's memory holds the word. Feeding them in the written
  // order 12 34 56 78 would give another result.
  const unsigned char word[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(Stm32Crc(kStm32CrcInitial, word, 4), 0xDF8A8A2Bu);
  // Word by word equals all at once.
  const Bytes bytes = RandomBytes(64, 13);
  uint32_t stepwise = kStm32CrcInitial;
  // The result of one call is the start value of the next, so a long range can be summed in
  // pieces. Each piece here is a whole word, as the calculation works on words.
  for (size_t i = 0; i < bytes.size(); i += 4) stepwise = Stm32Crc(stepwise, bytes.data() + i, 4);
  EXPECT_EQ(stepwise, Stm32Crc(kStm32CrcInitial, bytes.data(), bytes.size()));
}

// Turns address ranges into sector numbers and back for parts whose sectors differ in size, where
// dividing by one page size would give wrong answers.
TEST(Stm32PartsTest, PagesCoveringARangeFollowTheLayout) {
  const Stm32FlashLayout f4 = *FindStm32Family(0x413);
  uint32_t first = 0, count = 0;
  // Two bytes from 0x3FFF: the last of sector 0 and the first of sector 1, the smallest range that
  // needs both.
  f4.PagesCovering(kBase + 0x4000 - 1, 2, first, count);  // across sectors 0 and 1
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(count, 2u);
  // One byte more than sector 5 holds, so the last byte falls at 0x40000 and brings in sector 6.
  f4.PagesCovering(kBase + 0x20000, 0x20001, first, count);  // sectors 5 (128K) and 6
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(f4.PageAddress(5), kBase + 0x20000);
  EXPECT_EQ(f4.PageAddress(6), kBase + 0x40000);
  f4.PagesCovering(kBase, 0, first, count);
  // An empty range covers nothing; otherwise an empty file would cost a sector its content.
  EXPECT_EQ(count, 0u);
  // The second bank of a 2 MiB part begins again with four sectors of 16 KiB.
  const Stm32FlashLayout dualBank = *FindStm32Family(0x419);
  // Offsets are sector starts, so PageAddress must give each one back. 0xE0000 is the last sector
  // of the first bank, and 0x110000 is the 64 KiB sector that follows the four small ones of the
  // second.
  const struct {
    uint32_t offset;
    uint32_t sector;
  } sectors[] = {{0xE0000, 11}, {0x100000, 12}, {0x104000, 13}, {0x110000, 16}, {0x120000, 17}, {0x1E0000, 23}};
  for (const auto& s : sectors) {
    dualBank.PagesCovering(kBase + s.offset, 4, first, count);
    EXPECT_EQ(first, s.sector) << std::hex << s.offset;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(dualBank.PageAddress(s.sector), kBase + s.offset);
  }
  // The range ends just before 0x104000: 16 KiB at the end of sector 11 and the whole of sector
  // 12, but nothing of 13.
  dualBank.PagesCovering(kBase + 0xFC000, 0x8000, first, count);  // across the banks: sectors 11 and 12
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(count, 2u);
  // An ID missing from the table, with zeros for both sizes, yields no layout rather than a
  // default one.
  EXPECT_FALSE(Stm32LayoutOf(0x999, 0, 0).has_value());
  // A size from the settings replaces the family's own, while the zero leaves the page size to the
  // table.
  EXPECT_EQ(Stm32LayoutOf(0x410, 0, 64 * 1024)->flashSize, 64u * 1024);
}

}  // namespace
}  // namespace sable
