// The simulated device: downloads into the store, progress callbacks, Stop, faults, checks.
#include "rook/rook_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "platform/file_mapping.h"
#include "support/test_files.h"
#include "support/test_observer.h"
#include "rook/simulator/device_store.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sable::testing::ReadFile;
using sable::testing::TempDir;
using sable::testing::ToWide;

using Bytes = std::vector<unsigned char>;
using Fields = std::vector<std::string>;

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low eight bits of one generator output.
Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator());
  return bytes;
}

// Built from the range rather than from a C string, so zero bytes inside an image are kept and
// count in the comparison with a stored file.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A null image describes an erase: no bytes, type EraseFlash and regionSize as its extent.
// Otherwise info.image points into the caller's vector, which must stay alive and unchanged until
// the download has ended.
RookFileInfo Describe(const std::string& id, const Bytes* image, uint32_t base, uint32_t regionSize = 0) {
  RookFileInfo info;
  // Zeroing first leaves the handles null, the private-copy mark off and mappedSize 0, with which
  // the device takes the image as plain memory. It also leaves the text fields that are not filled
  // in empty.
  std::memset(&info, 0, sizeof(info));
  info.imageSize = image == nullptr ? 0 : static_cast<uint32_t>(image->size());
  info.image = image == nullptr ? nullptr : image->data();
  info.baseAddress = base;
  info.regionSize = regionSize;
  CopyToField(info.id, 260, AsciiToWide(id));
  CopyToField(info.type, 260, AsciiToWide(image == nullptr ? "EraseFlash" : "CODE"));
  // FileRow builds the same "blk-" name from the ID, so the two have to change together.
  CopyToField(info.blockId, 36, AsciiToWide("blk-" + id));
  return info;
}

// Fixed at eight upper-case digits to match the manifest's text: a base of 0x2 becomes 00000002.
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

// The size is separate from the vector so that the start of an image can be summed, as for a
// download that failed after 1000 of 10000 bytes. It must not be larger than the vector.
uint32_t Crc(const Bytes& bytes, size_t size) { return UpdateCrc32(0, bytes.data(), size); }

// The manifest as rows of tab-separated fields.
std::vector<Fields> Manifest(const fs::path& folder) {
  std::vector<Fields> rows;
  const std::string text = ReadFile(folder / "manifest.txt");
  size_t start = 0;
  // A row counts once its line end is there, so a last line without one is left out.
  // "result\tfailed\n" gives the two fields result and failed.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    Fields fields;
    const std::string line = text.substr(start, end - start);
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(line.substr(from, tab - from));
    }
    // What follows the last tab is a field too, even when it is empty, so an empty line gives one
    // empty field instead of none.
    fields.push_back(line.substr(from));
    rows.push_back(fields);
  }
  return rows;
}

// Ten fields in the manifest's order. The fault test reads them by position: 1 is the index, 6 the
// size in decimal, 7 the checksum and 9 the status.
Fields FileRow(uint32_t index, const std::string& id, const std::string& type, uint32_t base, uint64_t size,
               const std::string& crc, const std::string& stored, const std::string& status) {
  return {"file", std::to_string(index), id, type, "blk-" + id, "0x" + Hex8(base), std::to_string(size),
          crc,    stored,                status};
}

bool IsEnd(const ObserverEvent& e) { return e.what == "end"; }

class RookDeviceTest : public ::testing::Test {
 protected:
  // The store goes into this test's own temporary folder, so tests do not see each other's port
  // folders. The other settings keep their defaults until a test changes them.
  RookSettings Settings() const {
    RookSettings settings;
    settings.deviceRoot = ToWide(root_.path());
    return settings;
  }
  // Many tests declare the device before its observer, so the observer is destroyed first. Those
  // tests call Stop before leaving the scope, or the worker could call an observer that is gone.
  std::unique_ptr<RookDevice> Device(const RookSettings& settings) { return std::make_unique<RookDevice>(settings); }
  static void Subscribe(RookDevice& device, TestObserver& observer, uint32_t port) {
    // The cookie goes both ways: the port goes in, and the cookie of the subscription comes back.
    // This helper drops the latter, so a test that means to unsubscribe calls the device itself.
    uint32_t cookie = port;
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // failure recorded.
    ASSERT_EQ(device.Subscribe(&observer, 0, &cookie), SABLE_S_OK);
  }
  static int32_t Start(RookDevice& device, const std::vector<RookFileInfo>& files, uint32_t port) {
    // The port is the fifth argument. The other numbers are placeholders that no test here checks.
    // An empty list is a valid download with a count of 0.
    return device.Start(files.data(), static_cast<uint32_t>(files.size()), 1, 2, port, 3, 4, 5);
  }
  fs::path Store(uint32_t port) const { return root_.path() / ("port_" + std::to_string(port)); }
  // Polls, bounded, until the device reports state: its worker may start late on a loaded machine.
  static bool WaitForState(RookDevice& device, int32_t state) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // RequestA(0) is the device's state. This sees a state that lasts, such as waiting or running;
    // one that comes and goes between two polls 2 ms apart can be missed.
    while (device.RequestA(0) != state) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  TempDir root_;
  // With the default block of 4096 bytes these sizes cover three cases: 10000 ends in a short
  // block of 1808, 12288 is exactly three blocks, and one byte is the smallest image. As members
  // they outlive the devices a test creates, which read from them.
  const Bytes boot_ = RandomBytes(10000, 1);
  const Bytes kernel_ = RandomBytes(3 * 4096, 2);
  const Bytes tiny_ = RandomBytes(1, 3);
};

TEST(RookBlockSizeTest, TextReadsAsABlockSizeOr4096) {
  // Decimal and 0x numbers are taken, with blanks around them ignored, from 1 to 1048576. Anything
  // else falls back to 4096: zero, a sign, trailing letters, a bare 0x, a number too large, an
  // empty text or null.
  const struct {
    const SableWChar* text;
    uint32_t size;
  } rows[] = {
      {SABLE_WIDE("8192"), 8192},       {SABLE_WIDE(" 0x2000\t"), 8192}, {SABLE_WIDE("1"), 1},
      {SABLE_WIDE("1048576"), 1048576}, {SABLE_WIDE("1048577"), 4096},   {SABLE_WIDE("0"), 4096},
      {SABLE_WIDE(""), 4096},           {nullptr, 4096},                 {SABLE_WIDE("12k"), 4096},
      {SABLE_WIDE("-5"), 4096},         {SABLE_WIDE("0x"), 4096},        {SABLE_WIDE("99999999999999999999"), 4096},
  };
  for (const auto& row : rows) {
    // A new device for each row, so that a 4096 is that row's own fallback and not left from an
    // earlier one.
    RookDevice device{RookSettings{}};
    EXPECT_EQ(device.ResolveProperty4(row.text), static_cast<int32_t>(row.size))
        << (row.text == nullptr ? "(null)" : WideToUtf8(row.text));
  }
}

// Four devices at once, each with three images and an erase; the descriptor arrays are wiped
// as soon as Start returns, since the devices must have copied them.
TEST_F(RookDeviceTest, FourDevicesReceiveThreeImagesByteForByte) {
  std::vector<std::unique_ptr<RookDevice>> devices;
  // Sized in full before the loop, because the devices are given pointers to the elements and a
  // vector that grew would move them.
  std::vector<TestObserver> observers(4);
  for (uint32_t port = 1; port <= 4; ++port) {
    devices.push_back(Device(Settings()));
    RookDevice& device = *devices.back();
    Subscribe(device, observers[port - 1], port);
    ASSERT_EQ(device.SetTextValue(0, SABLE_WIDE("PRODUCT"), SABLE_WIDE("Sample Board")), SABLE_S_OK);
    std::vector<RookFileInfo> files = {Describe("BootImg", &boot_, 0x1000), Describe("Kernel", &kernel_, 0x80000),
                                       Describe("Tiny", &tiny_, 0x2), Describe("UserData", nullptr, 0x900000, 65536)};
    ASSERT_EQ(Start(device, files, port), SABLE_S_OK);
    // A pattern other than zero, so a pointer or size read from the array after Start is plainly
    // wrong instead of looking like an empty image. The images themselves are left as they are.
    std::memset(static_cast<void*>(files.data()), 0xA5, files.size() * sizeof(RookFileInfo));
  }
  // Waiting starts once all four downloads are under way; waiting inside the first loop would run
  // them one after another.
  for (uint32_t port = 1; port <= 4; ++port) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(observers[port - 1].WaitForEnd());
    // Stop after the end makes sure the worker has left its last callback before the observers go.
    // It does not turn a finished download into a stopped one, as the next check shows.
    devices[port - 1]->Stop();
    EXPECT_EQ(devices[port - 1]->RequestA(0), kRookStateSucceeded);
    EXPECT_EQ(devices[port - 1]->RequestB(0), 100);
    EXPECT_EQ(observers[port - 1].Events().back().a, kSableDownloadSucceeded);
    const fs::path store = Store(port);
    EXPECT_EQ(ReadFile(store / "00_BootImg.bin"), Text(boot_));
    EXPECT_EQ(ReadFile(store / "01_Kernel.bin"), Text(kernel_));
    EXPECT_EQ(ReadFile(store / "02_Tiny.bin"), Text(tiny_));
    // An erase leaves no file in the store. Its manifest row gives the region's size, 65536, with
    // dashes in place of a checksum and a file name.
    EXPECT_FALSE(fs::exists(store / "03_UserData.bin"));
    EXPECT_EQ(Manifest(store),
              (std::vector<Fields>{
                  {"product", "Sample Board"},
                  {"port", std::to_string(port)},
                  FileRow(0, "BootImg", "CODE", 0x1000, 10000, Hex8(Crc(boot_, boot_.size())), "00_BootImg.bin", "received"),
                  FileRow(1, "Kernel", "CODE", 0x80000, 12288, Hex8(Crc(kernel_, kernel_.size())), "01_Kernel.bin", "received"),
                  FileRow(2, "Tiny", "CODE", 0x2, 1, Hex8(Crc(tiny_, 1)), "02_Tiny.bin", "received"),
                  FileRow(3, "UserData", "EraseFlash", 0x900000, 65536, "-", "-", "erased"),
                  {"result", "succeeded"},
              }));
  }
}

TEST_F(RookDeviceTest, ProgressArrivesInOrderAndAddsUpToTheTotal) {
  auto device = Device(Settings());
  TestObserver observer;
  Subscribe(*device, observer, 6);
  // Blocks of 4000 split the 10000-byte image into 4000, 4000 and 2000, so progress reads 4000,
  // 8000, 10000.
  ASSERT_EQ(device->ResolveProperty4(SABLE_WIDE("4000")), 4000);
  const std::vector<RookFileInfo> files = {Describe("BootImg", &boot_, 0), Describe("Erase", nullptr, 0, 16),
                                           Describe("Tiny", &tiny_, 0)};
  ASSERT_EQ(Start(*device, files, 6), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitForEnd());
  device->Stop();

  std::vector<std::string> sequence;
  int64_t total = 0;
  int64_t sum = 0;
  // Progress counts from the start of the current file, so the last figure before a file-end is
  // what that file contributed.
  int64_t lastDone = 0;
  for (const ObserverEvent& e : observer.Events()) {
    EXPECT_EQ(e.port, 6u);
    if (e.what == "begin") total = e.b;
    if (e.what == "progress") {
      sequence.push_back("progress " + std::to_string(e.a) + " " + std::to_string(e.b) + "/" + std::to_string(e.c));
      lastDone = e.b;
    } else if (e.what == "file-end") {
      sequence.push_back("file-end " + std::to_string(e.a) + " " + std::to_string(e.b));
      sum += lastDone;
      // The erase reports no progress. Without this reset its file-end would add the first image's
      // 10000 again, and the sum would be 20001 instead of 10001.
      lastDone = 0;
    } else {
      sequence.push_back(e.what);
    }
  }
  // The first message is the part's identity.
  EXPECT_EQ(sequence, (std::vector<std::string>{"begin", "message", "message", "progress 0 4000/10000", "progress 0 8000/10000",
                                                "progress 0 10000/10000", "file-end 0 0", "message", "file-end 1 0",
                                                "message", "progress 2 1/1", "file-end 2 0", "end"}));
  // 10000 bytes and 1 byte. The 16 bytes to erase are no part of the total, although the erase
  // does count as one of the three files.
  EXPECT_EQ(total, 10001);
  EXPECT_EQ(sum, total);
  EXPECT_EQ(observer.Events().front().a, 3);  // file count
}

TEST_F(RookDeviceTest, StopInASlowDownloadReturnsQuicklyAndNoCallbackFollows) {
  RookSettings settings = Settings();
  settings.linkBytesPerSecond = 64 * 1024;  // a megabyte takes 16 s
  auto device = Device(settings);
  TestObserver observer;
  Subscribe(*device, observer, 2);
  const Bytes large = RandomBytes(1024 * 1024, 4);
  ASSERT_EQ(Start(*device, {Describe("System", &large, 0)}, 2), SABLE_S_OK);
  EXPECT_EQ(device->RequestA(0), kRookStateRunning);
  // The 32768 bytes are half a second's worth at this speed, so Stop strikes a download that is
  // well under way but far from its end.
  ASSERT_TRUE(observer.WaitFor([](const ObserverEvent& e) { return e.what == "progress" && e.b >= 32768; }, 10s));

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(device->Stop(), SABLE_S_OK);
  const auto took = std::chrono::steady_clock::now() - before;
  // Calls after Close count as late. It comes after Stop has returned because a callback may still
  // be finishing while Stop waits for it.
  observer.Close();
  // Far short of the 16 s the download still needs: a Stop that waited for it would fail.
  EXPECT_LT(took, 5s);
  std::cout << "Stop took " << std::chrono::duration<double, std::milli>(took).count() << " ms\n";

  std::this_thread::sleep_for(300ms);  // several blocks' time at this speed
  EXPECT_EQ(observer.LateCalls(), 0);
  EXPECT_EQ(device->RequestA(0), kRookStateStopped);
  // At least 32768 of 1048576 bytes had arrived, about 3 percent. The figure stays where the
  // download was stopped instead of going back to 0 or up to 100.
  const int32_t percent = device->RequestB(0);
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  // A stopped download reports no end to its observer, yet its manifest is still closed with a
  // result row. A host therefore learns of the stop from its own call and from the state.
  for (const ObserverEvent& e : observer.Events()) EXPECT_FALSE(IsEnd(e));
  EXPECT_EQ(Manifest(Store(2)).back(), (Fields{"result", "stopped"}));
}

TEST_F(RookDeviceTest, UnsubscribedObserverHearsNothingMoreWhileTheDownloadGoesOn) {
  RookSettings settings = Settings();
  // At this speed the 256 KiB image takes a second, so the download is still running when it is
  // checked 100 ms after the unsubscribe.
  settings.linkBytesPerSecond = 256 * 1024;
  auto device = Device(settings);
  TestObserver observer;
  uint32_t cookie = 3;
  ASSERT_EQ(device->Subscribe(&observer, 0, &cookie), SABLE_S_OK);
  const uint32_t first = cookie;
  // The first call replaced the port with a cookie, so the port has to be put back. The second
  // subscription takes the place of the first.
  cookie = 3;
  ASSERT_EQ(device->Subscribe(&observer, 0, &cookie), SABLE_S_OK);
  EXPECT_NE(cookie, first);  // each subscription has a cookie of its own
  const Bytes image = RandomBytes(256 * 1024, 5);
  ASSERT_EQ(Start(*device, {Describe("Image", &image, 0)}, 3), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitFor([](const ObserverEvent& e) { return e.what == "progress"; }, 10s));

  EXPECT_EQ(device->Unsubscribe(first), 1);  // an old cookie ends nothing
  EXPECT_EQ(device->Unsubscribe(cookie), SABLE_S_OK);
  // Closing right after Unsubscribe holds it to a strict promise: once it has returned, no
  // callback may arrive, not even one that was about to be made.
  observer.Close();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(device->RequestA(0), kRookStateRunning);
  device->Stop();
  EXPECT_EQ(observer.LateCalls(), 0);
}

// Rows: where the fault strikes, and what the store and the callbacks show for it.
TEST_F(RookDeviceTest, FailSettingsFailTheDownloadWhereTheySay) {
  // The fault is at a port, a file index and a byte within that file. A byte beyond the image
  // strikes once the image is complete, so 1u << 30 still stores all 10000 bytes, and an erase
  // fails without any bytes at all.
  const struct Row {
    const char* name;
    uint32_t port;
    uint32_t file;
    uint64_t byte;
    int failedFile;         // -1: the download succeeds
    uint64_t bootReceived;  // bytes of the first image in the store
  } rows[] = {
      {"at the second file", 7, 1, 0, 1, 10000},
      {"within the first file", 7, 0, 1000, 0, 1000},
      {"at the first byte", 7, 0, 0, 0, 0},
      {"past the end of the first file", 7, 0, 1u << 30, 0, 10000},
      {"at an erase", 7, 2, 0, 2, 10000},
      {"on another port", 8, 0, 0, -1, 10000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RookSettings settings = Settings();
    settings.fail = RookFaultPoint{row.port, row.file, row.byte};
    auto device = Device(settings);
    TestObserver observer;
    Subscribe(*device, observer, 7);
    // With blocks of 3000 the fault at byte 1000 lies inside the first block. Exactly 1000 bytes
    // must be stored, so the device has to cut the block at the fault and not round to its edge.
    ASSERT_EQ(device->ResolveProperty4(SABLE_WIDE("3000")), 3000);
    const std::vector<RookFileInfo> files = {Describe("BootImg", &boot_, 0), Describe("Kernel", &kernel_, 0),
                                             Describe("Erase", nullptr, 0, 64)};
    ASSERT_EQ(Start(*device, files, 7), SABLE_S_OK);
    ASSERT_TRUE(observer.WaitForEnd());
    device->Stop();

    const std::vector<ObserverEvent> events = observer.Events();
    const std::vector<Fields> manifest = Manifest(Store(7));
    EXPECT_EQ(ReadFile(Store(7) / "00_BootImg.bin"), Text(boot_).substr(0, row.bootReceived));
    if (row.failedFile < 0) {
      EXPECT_EQ(device->RequestA(0), kRookStateSucceeded);
      EXPECT_EQ(events.back().a, kSableDownloadSucceeded);
      EXPECT_EQ(manifest.back(), (Fields{"result", "succeeded"}));
      continue;
    }
    EXPECT_EQ(device->RequestA(0), kRookStateFailed);
    // A failure ends in three callbacks in this order: a message with the reason, the file's end
    // with the error code, the download's end. The size is checked first because they are found by
    // counting back from the last event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back().what, "end");
    EXPECT_EQ(events.back().a, kSableDownloadFailed);
    const ObserverEvent& fileEnd = events[events.size() - 2];
    EXPECT_EQ(fileEnd.what, "file-end");
    EXPECT_EQ(fileEnd.a, row.failedFile);
    EXPECT_EQ(fileEnd.b, SABLE_ROOK_E_FAULT);
    EXPECT_EQ(events[events.size() - 3].what, "message");
    EXPECT_NE(events[events.size() - 3].text.find("fault"), std::string::npos);
    ASSERT_GE(manifest.size(), 2u);
    EXPECT_EQ(manifest.back(), (Fields{"result", "failed"}));
    // The failed file's row comes right before the result, so the files after it get no row. For a
    // fault at file 1 the row for the erase, file 2, is missing.
    const Fields& failed = manifest[manifest.size() - 2];
    ASSERT_EQ(failed.size(), 10u);
    EXPECT_EQ(failed[1], std::to_string(row.failedFile));
    EXPECT_EQ(failed[9], "failed");
    // Size and checksum describe what was received, not the whole image: a fault at byte 1000
    // gives 1000 and the checksum of those bytes.
    if (row.failedFile == 0) {
      EXPECT_EQ(failed[6], std::to_string(row.bootReceived));
      EXPECT_EQ(failed[7], Hex8(Crc(boot_, row.bootReceived)));
    }
  }
}

// FailCount makes the fault transient: the device's later downloads go through, as when a host
// starts a failed port again.
TEST_F(RookDeviceTest, FailCountFailsOnlyTheFirstDownloads) {
  RookSettings settings = Settings();
  settings.fail = RookFaultPoint{7, 0, 100};
  settings.failCount = 2;
  // One device serves all four attempts, since the count is of its own downloads. Two fail and the
  // next two go through.
  auto device = Device(settings);
  const std::vector<int32_t> expected = {kSableDownloadFailed, kSableDownloadFailed, kSableDownloadSucceeded,
                                         kSableDownloadSucceeded};
  for (size_t attempt = 0; attempt < expected.size(); ++attempt) {
    SCOPED_TRACE(attempt);
    // Each attempt has an observer of its own, so its last event belongs to that attempt. The
    // device keeps pointing at the old one until the next Subscribe replaces it, which is harmless
    // because Stop has ended the download before the observer goes.
    TestObserver observer;
    Subscribe(*device, observer, 7);
    ASSERT_EQ(Start(*device, {Describe("BootImg", &boot_, 0)}, 7), SABLE_S_OK);
    ASSERT_TRUE(observer.WaitForEnd());
    device->Stop();
    EXPECT_EQ(observer.Events().back().a, expected[attempt]);
    // A failed attempt leaves the 100 bytes before the fault, and the next one starts the file
    // over instead of adding to it.
    EXPECT_EQ(ReadFile(Store(7) / "00_BootImg.bin").size(),
              expected[attempt] == kSableDownloadSucceeded ? boot_.size() : 100u);
  }
}

TEST_F(RookDeviceTest, HangSettingStopsProgressUntilStop) {
  RookSettings settings = Settings();
  settings.hang = RookFaultPoint{4, 1, 500};
  auto device = Device(settings);
  TestObserver observer;
  Subscribe(*device, observer, 4);
  ASSERT_EQ(Start(*device, {Describe("BootImg", &boot_, 0), Describe("Kernel", &kernel_, 0)}, 4), SABLE_S_OK);
  // The hang sits at byte 500 of the second file, short of its first block of 4096, so the first
  // progress of that file can only report 500.
  ASSERT_TRUE(observer.WaitFor([](const ObserverEvent& e) { return e.what == "progress" && e.a == 1; }, 10s));
  // Time in which a device that did not really hang would report more than 500 bytes.
  std::this_thread::sleep_for(200ms);
  const ObserverEvent last = observer.Events().back();
  EXPECT_EQ(last.what, "progress");
  EXPECT_EQ(last.b, 500);
  EXPECT_EQ(device->RequestA(0), kRookStateRunning);
  // Still busy: a second Start is refused and changes nothing.
  EXPECT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 4), SABLE_ROOK_E_BUSY);

  const auto before = std::chrono::steady_clock::now();
  device->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // the hang itself never ends
  EXPECT_EQ(device->RequestA(0), kRookStateStopped);
  // The stop adds neither a file-end nor an end, so the last thing the observer heard is still the
  // progress at 500.
  EXPECT_EQ(observer.Events().back().what, "progress");
  EXPECT_EQ(ReadFile(Store(4) / "01_Kernel.bin"), Text(kernel_).substr(0, 500));
}

TEST_F(RookDeviceTest, RefuseSubscribeSettingRefusesItsPortOnly) {
  RookSettings settings = Settings();
  settings.refuseSubscribePort = 9u;
  auto device = Device(settings);
  TestObserver observer;
  // The port to subscribe for is passed in the cookie. A refusal leaves it unchanged, and the same
  // device then accepts port 10.
  uint32_t cookie = 9;
  EXPECT_EQ(device->Subscribe(&observer, 0, &cookie), SABLE_ROOK_E_REFUSED);
  EXPECT_EQ(cookie, 9u);
  cookie = 10;
  EXPECT_EQ(device->Subscribe(&observer, 0, &cookie), SABLE_S_OK);
}

TEST_F(RookDeviceTest, MalformedDescriptorSetsAreRefusedAndStartNothing) {
  const Bytes image = RandomBytes(100, 6);
  // Each of these takes a valid description and spoils one thing, so the expected code can come
  // from nothing else.
  const auto sizeWithoutImage = [&] {
    RookFileInfo info = Describe("A", &image, 0);
    info.image = nullptr;
    return info;
  };
  const auto imageWithoutSize = [&] {
    RookFileInfo info = Describe("A", &image, 0);
    info.imageSize = 0;
    return info;
  };
  const auto unterminatedId = [&] {
    RookFileInfo info = Describe("A", &image, 0);
    // Fills the whole field, so there is no terminator anywhere in it. A plain copy of the text
    // would run on into the next field.
    for (SableWChar& c : info.id) c = u'x';
    return info;
  };
  const auto unterminatedBlock = [&] {
    RookFileInfo info = Describe("A", &image, 0);
    for (SableWChar& c : info.blockId) c = u'x';
    return info;
  };
  const auto viewTooSmall = [&] {
    RookFileInfo info = Describe("A", &image, 0);
    // The image is 100 bytes long but the view claims 50, and there are no handles through which
    // the rest could be read.
    info.mappedSize = 50;  // a mapped file larger than its view
    return info;
  };
  const struct {
    const char* name;
    RookFileInfo info;
    int32_t result;
  } rows[] = {
      {"image size without image", sizeWithoutImage(), SABLE_ROOK_E_INVALID_FILES},
      {"image without size", imageWithoutSize(), SABLE_ROOK_E_INVALID_FILES},
      {"ID without terminator", unterminatedId(), SABLE_ROOK_E_INVALID_FILES},
      {"block id without terminator", unterminatedBlock(), SABLE_ROOK_E_INVALID_FILES},
      {"mapped view smaller than the image", viewTooSmall(), SABLE_ROOK_E_VIEW_TOO_SMALL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto device = Device(Settings());
    TestObserver observer;
    Subscribe(*device, observer, 1);
    // The bad description comes second, behind a good one. No callback at all may follow, so the
    // set has to be checked as a whole before the first file begins.
    const std::vector<RookFileInfo> files = {Describe("Good", &image, 0), row.info};
    EXPECT_EQ(Start(*device, files, 1), row.result);
    EXPECT_EQ(device->RequestA(0), kRookStateIdle);
    device->Stop();
    EXPECT_EQ(observer.Calls(), 0);
  }
  // A private copy is readable as a whole, whatever its first view was.
  RookFileInfo copy = Describe("Boot", &image, 0);
  copy.mappedSize = 50;
  // The same 50 bytes of view that were refused above are accepted here, because the mark says the
  // image is complete in memory.
  copy.privateCopy = 1;
  auto device = Device(Settings());
  // Nobody is subscribed to this device, and a download starts all the same.
  EXPECT_EQ(device->Start(&copy, 1, 0, 0, 1, 0, 0, 0), SABLE_S_OK);
  // A count of 2 without an array gives the pointer error, whether or not the download just
  // started is still running.
  EXPECT_EQ(device->Start(nullptr, 2, 0, 0, 1, 0, 0, 0), SABLE_E_POINTER);
}

TEST_F(RookDeviceTest, CallbacksMayStopOrRestartTheirDevice) {
  auto device = Device(Settings());
  TestObserver observer;
  Subscribe(*device, observer, 5);
  // Atomic because the device's thread sets it and the test's thread reads it.
  std::atomic<int32_t> startFromCallback{0};
  observer.OnEachCall([&](const ObserverEvent& e) {
    if (e.what == "progress" && e.b == 4096) {
      // Called on the thread that carries the download, so Start has to refuse at once. Waiting
      // for the running download here would be waiting for itself.
      startFromCallback = Start(*device, {}, 5);
      device->Stop();  // cancels; the thread ends once this callback has returned
    }
  });
  ASSERT_EQ(Start(*device, {Describe("BootImg", &boot_, 0)}, 5), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitFor([](const ObserverEvent& e) { return e.what == "progress"; }, 10s));
  // The Stop inside the callback could not wait for its own thread. This one can, and it makes the
  // checks below and the end of the lambda's captured variables safe from a late callback.
  device->Stop();
  EXPECT_EQ(startFromCallback.load(), SABLE_ROOK_E_BUSY);
  EXPECT_EQ(device->RequestA(0), kRookStateStopped);
  EXPECT_EQ(observer.Calls(), 4);  // begin, identity, message, one progress, then nothing
}

TEST_F(RookDeviceTest, ANewDownloadReplacesTheStoreFilesAndLeavesOthers) {
  // Files are replaced by the form of their name, not by what is in them: two digits and an
  // underscore, as in 07_Old.bin, mark a store file. A single digit does not, so 7_Short.bin
  // stays.
  const fs::path store = Store(1);
  sable::testing::WriteFile(store / "07_Old.bin", "stale");
  sable::testing::WriteFile(store / "notes.txt", "the host's");
  sable::testing::WriteFile(store / "7_Short.bin", "not a store name");
  auto device = Device(Settings());
  TestObserver observer;
  Subscribe(*device, observer, 1);
  ASSERT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 1), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitForEnd());
  device->Stop();
  EXPECT_FALSE(fs::exists(store / "07_Old.bin"));
  EXPECT_TRUE(fs::exists(store / "notes.txt"));
  EXPECT_TRUE(fs::exists(store / "7_Short.bin"));
  EXPECT_EQ(ReadFile(store / "00_Tiny.bin"), Text(tiny_));
}

TEST_F(RookDeviceTest, StoreThatCannotBeMadeFailsTheDownloadWithAMessage) {
  // With a plain file at the store's path the folder cannot be created.
  sable::testing::WriteFile(root_.path() / "port_3", "a file where the folder should be");
  auto device = Device(Settings());
  TestObserver observer;
  Subscribe(*device, observer, 3);
  // Start still succeeds, because the store is made by the download and not by Start. The failure
  // arrives through the callbacks.
  ASSERT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 3), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitForEnd());
  device->Stop();
  const std::vector<ObserverEvent> events = observer.Events();
  // Begin, the identity, the reason and the end. No file was begun, so there is no file-end among
  // them.
  ASSERT_EQ(events.size(), 4u);
  // rfind with position 0 looks at the start of the text and nowhere else, which makes this a test
  // for a prefix. The serial after it is left open.
  EXPECT_EQ(events[1].text.rfind("identity: simulator port=3 serial=", 0), 0u);
  EXPECT_EQ(events[2].what, "message");
  EXPECT_NE(events[2].text.find("store folder"), std::string::npos);
  EXPECT_EQ(events[3].a, kSableDownloadFailed);
  EXPECT_EQ(device->RequestA(0), kRookStateFailed);
}

TEST_F(RookDeviceTest, ASettingThatDoesNotReadFailsStartNamingIt) {
  RookSettings settings = Settings();
  // Returns true although the value does not read: the name is known, and the bad value is kept
  // for Start to report. The last argument is the name under which the message speaks of the
  // setting.
  ASSERT_TRUE(ApplyRookSetting(settings, SABLE_WIDE("LinkSpeed"), SABLE_WIDE("fast"), SABLE_WIDE("ROOK_LINK_SPEED")));
  auto device = Device(settings);
  TestObserver observer;
  Subscribe(*device, observer, 1);
  EXPECT_EQ(Start(*device, {}, 1), SABLE_ROOK_E_SETTING);
  EXPECT_EQ(device->RequestA(0), kRookStateIdle);
  const std::vector<ObserverEvent> events = observer.Events();
  // Begin is missing, so the message comes from the refused Start and not from a download. That is
  // also why it can be read without waiting.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text.rfind("ROOK_LINK_SPEED=\"fast\" does not read: give bytes per second", 0), 0u)
      << events[0].text;
}

// A device is one physical thing: a second holder of the same port is refused until the first
// lets go, as a serial port held open refuses another open.
TEST_F(RookDeviceTest, APortIsHeldByOneDeviceAtATime) {
  // The observers outlive the devices, whose downloads call them.
  TestObserver firstObserver;
  TestObserver secondObserver;
  auto first = Device(Settings());
  auto second = Device(Settings());
  Subscribe(*first, firstObserver, 3);
  Subscribe(*second, secondObserver, 3);
  ASSERT_EQ(Start(*first, {}, 3), SABLE_S_OK);
  ASSERT_TRUE(firstObserver.WaitForEnd());
  // The first device has finished its download but still exists, and that is enough to hold the
  // port. The hold ends with the device, not with the download.
  EXPECT_EQ(Start(*second, {}, 3), SABLE_ROOK_E_PORT_IN_USE);
  const std::vector<ObserverEvent> events = secondObserver.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "port 3 is in use by another process");
  EXPECT_EQ(Start(*second, {}, 4), SABLE_S_OK);  // another port is free
  ASSERT_TRUE(secondObserver.WaitForEnd());
  first.reset();
  // The second device has used port 4 in the meantime and can still come back to port 3 once its
  // holder is gone.
  EXPECT_EQ(Start(*second, {}, 3), SABLE_S_OK);
  second->Stop();
}

TEST_F(RookDeviceTest, DeviceSettingPicksTheBackendAndAnUnknownNameFailsEveryDownload) {
  // No name at all and "Simulator" choose the same backend.
  for (const char* name : {"", "Simulator"}) {
    RookSettings settings = Settings();
    settings.device = AsciiToWide(name);
    auto device = Device(settings);
    TestObserver observer;
    Subscribe(*device, observer, 2);
    ASSERT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 2), SABLE_S_OK);
    ASSERT_TRUE(observer.WaitForEnd());
    device->Stop();
    EXPECT_EQ(device->RequestA(0), kRookStateSucceeded) << name;
    EXPECT_EQ(ReadFile(Store(2) / "00_Tiny.bin"), Text(tiny_)) << name;
  }
  RookSettings settings = Settings();
  settings.device = SABLE_WIDE("stm33-uart");
  auto device = Device(settings);
  TestObserver observer;
  Subscribe(*device, observer, 4);
  // An unknown name is no reason for Start to fail. The download begins and then ends with a
  // message, so a host hears of it the way it hears of other failures.
  ASSERT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 4), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitForEnd());
  device->Stop();
  const std::vector<ObserverEvent> events = observer.Events();
  // Begin, the reason and the end: without a backend there is no part to identify, so the identity
  // message is missing.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events[1].text.find("unknown device \"stm33-uart\""), std::string::npos) << events[1].text;
  EXPECT_NE(events[1].text.find("[Device] Device"), std::string::npos);
  EXPECT_EQ(events[2].a, kSableDownloadFailed);
  // The simulator makes the port's folder, so its absence shows that the unknown name did not fall
  // back to the simulator.
  EXPECT_FALSE(fs::exists(Store(4)));
}

// A file mapped as the framework maps it: the open file, its mapping and a first view of at most
// viewLength bytes, given back at the end.
class MappedInput {
 public:
  // A mapping's name holds no separator on Windows.
  MappedInput(const fs::path& path, uint64_t viewLength)
      : image_(MapFileImage(ToWide(path), ToWide(path.filename()), viewLength, UINT32_MAX)),
        viewLength_(static_cast<uint32_t>(std::min(viewLength, image_.FileSize()))) {}
  bool ok() const { return image_.IsMapped(); }
  // Takes the handles out of image_ and keeps them in kept_ for the destructor, so it is meant to
  // be called once. The description only borrows them: this object has to outlive the download
  // that uses it.
  RookFileInfo Describe(const std::string& id, uint32_t size, const fs::path& path) {
    const FileImageHandles handles = image_.Release();
    kept_ = handles;
    // The qualified name is needed because this method hides the free function of the same name.
    // The null image makes that function describe an erase, so size, image and type are set again
    // below.
    RookFileInfo info = sable::Describe(id, nullptr, 0x1000);
    info.imageSize = size;
    info.image = handles.view;
    info.fileHandle = handles.file;
    info.mappingHandle = handles.mapping;
    // May be smaller than imageSize. The device then has to reach the bytes beyond the view
    // through the file and mapping handles.
    info.mappedSize = viewLength_;
    CopyToField(info.type, 260, SABLE_WIDE("CODE"));
    CopyToField(info.filePath, 260, ToWide(path));
    return info;
  }
  ~MappedInput() { UnmapFileImage(kept_); }
  // A copy would hold the same handles, and the two destructors would give them back twice.
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

 private:
  FileImage image_;
  // Has to stay below image_: members are initialized in the order they are declared, and this
  // one's value is computed from image_'s file size.
  uint32_t viewLength_;
  FileImageHandles kept_;
};

// The framework maps at most the first 64 MiB of an image; the device reads the rest through the
// descriptor's handles. A first view of 64 KiB stands for it here.
TEST_F(RookDeviceTest, MappedImagesAreReadThroughTheirHandlesPastTheFirstView) {
  // 3145745 bytes, 48 times the first view of 65536 and 17 more, so the last piece read is a short
  // one.
  const Bytes image = RandomBytes(3 * 1024 * 1024 + 17, 7);
  const fs::path input = root_.path() / "large.img";
  sable::testing::WriteFile(input, Text(image));
  // Declared before the device, so it is destroyed after it and the handles stay open as long as
  // the device could read through them.
  MappedInput mapped(input, 65536);
  ASSERT_TRUE(mapped.ok());
  TestObserver observer;
  auto device = Device(Settings());
  Subscribe(*device, observer, 1);
  ASSERT_EQ(Start(*device, {mapped.Describe("System", static_cast<uint32_t>(image.size()), input)}, 1), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitForEnd());
  device->Stop();
  EXPECT_EQ(device->RequestA(0), kRookStateSucceeded);
  EXPECT_EQ(ReadFile(Store(1) / "00_System.bin"), Text(image));
}

// An input file cut shorter under a download fails the port that reads it, with a message that
// blames the input; a device reading another file is not disturbed, and nothing faults.
TEST_F(RookDeviceTest, AnInputFileCutShorterFailsItsPortAndTheOthersCarryOn) {
  const Bytes image = RandomBytes(4 * 1024 * 1024, 8);
  const fs::path cut = root_.path() / "cut.img";
  const fs::path kept = root_.path() / "kept.img";
  sable::testing::WriteFile(cut, Text(image));
  sable::testing::WriteFile(kept, Text(image));
  MappedInput cutMapping(cut, image.size());
  MappedInput keptMapping(kept, image.size());
  ASSERT_TRUE(cutMapping.ok() && keptMapping.ok());
  RookSettings settings = Settings();
  settings.linkBytesPerSecond = 8 * 1024 * 1024;  // half a second a download
  TestObserver firstObserver;  // outlives the devices, whose downloads call it
  TestObserver secondObserver;
  auto first = Device(settings);
  auto second = Device(settings);
  Subscribe(*first, firstObserver, 1);
  Subscribe(*second, secondObserver, 2);
  const uint32_t size = static_cast<uint32_t>(image.size());
  ASSERT_EQ(Start(*first, {cutMapping.Describe("System", size, cut)}, 1), SABLE_S_OK);
  ASSERT_EQ(Start(*second, {keptMapping.Describe("System", size, kept)}, 2), SABLE_S_OK);
  // Cutting the file before any progress could let the download fail while it is still being
  // opened. After the first block the change hits a download that is reading.
  ASSERT_TRUE(firstObserver.WaitFor([](const ObserverEvent& e) { return e.what == "progress"; }, 10s));
  std::error_code error;
  // 1000 bytes are less than one block, so whatever the device reads next lies beyond the new end
  // of the file.
  fs::resize_file(cut, 1000, error);
  if (error) {
    // The skip leaves the test from here, so both downloads are ended first instead of running on
    // to their ends.
    first->Stop();
    second->Stop();
    GTEST_SKIP() << "this system does not cut a mapped file shorter: " << error.message();
  }
  ASSERT_TRUE(firstObserver.WaitForEnd());
  ASSERT_TRUE(secondObserver.WaitForEnd());
  first->Stop();
  second->Stop();
  EXPECT_EQ(first->RequestA(0), kRookStateFailed);
  EXPECT_EQ(second->RequestA(0), kRookStateSucceeded);
  const std::vector<ObserverEvent> events = firstObserver.Events();
  const std::string expected = "the input file " + cut.u8string() + " changed during the download";
  // Searched for anywhere in the events, because the number of progress reports before it depends
  // on how far the download was when the file was cut.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const ObserverEvent& e) { return e.text == expected; }))
      << expected;
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ObserverEvent& e) {
    return e.what == "file-end" && e.b == SABLE_ROOK_E_INPUT_CHANGED;
  }));
  // The second device read its own input at the same time, and all of its 4 MiB must have arrived
  // unchanged.
  EXPECT_EQ(ReadFile(Store(2) / "00_System.bin"), Text(image));
}

// Part presence: a download waits for its part, the probe tells whether one is there, and each
// part's identity and result are what the device reports and records.
class RookPartTest : public RookDeviceTest {
 protected:
  // Renamed into place, so that the device never reads half a file.
  void Control(uint32_t port, const std::string& text) {
    // Control is used before the first Start too, when the device has not made the port's folder
    // yet.
    fs::create_directories(Store(port));
    sable::testing::WriteFile(Store(port) / "presence.new", text);
    // The rename replaces an earlier presence file in one step, so the device finds either the old
    // text or the new one.
    fs::rename(Store(port) / "presence.new", Store(port) / "presence");
  }
  static std::string Identity(const TestObserver& observer) {
    // Gives the first identity among the messages, or an empty text when there is none. Messages
    // of other kinds are passed over.
    for (const ObserverEvent& e : observer.Events()) {
      if (e.what == "message" && e.text.rfind("identity: ", 0) == 0) return e.text;
    }
    return "";
  }
};

TEST_F(RookPartTest, ControlFileHoldsTheDownloadUntilThePartAnswers) {
  RookSettings settings = Settings();
  settings.partWaitSeconds = 30;
  auto device = Device(settings);
  TestObserver observer;
  Subscribe(*device, observer, 2);
  // Written before Start, so the worker finds no part from the first moment. Afterwards it would
  // race with the download.
  Control(2, "absent\n");
  ASSERT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 2), SABLE_S_OK);
  ASSERT_TRUE(WaitForState(*device, kRookStateWaiting));
  // RequestA(1) tells whether a part is there, 1 or 0, independently of the download's state in
  // RequestA(0).
  EXPECT_EQ(device->RequestA(1), 0);
  ASSERT_EQ(observer.Events().size(), 1u);  // OnDownloadBegin, and nothing more until the part answers
  EXPECT_EQ(observer.Events()[0].what, "begin");
  EXPECT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 2), SABLE_ROOK_E_BUSY);
  // The word after "present" becomes the part's serial, which then appears in the identity message
  // and in parts.txt.
  Control(2, "present SN-42\n");
  ASSERT_TRUE(observer.WaitForEnd());
  EXPECT_EQ(observer.Events().back().a, kSableDownloadSucceeded);
  EXPECT_EQ(Identity(observer), "identity: simulator port=2 serial=SN-42");
  EXPECT_EQ(device->RequestA(1), 1);  // the part stays while the file says so
  Control(2, "absent");
  EXPECT_EQ(device->RequestA(1), 0);
  // One line for each part with a result: the serial, a tab and how it went. Taking the part away
  // afterwards does not change it.
  EXPECT_EQ(ReadFile(Store(2) / "parts.txt"), "SN-42\tsucceeded\n");
  device->Stop();
}

TEST_F(RookPartTest, StopEndsTheWaitAtOnceAndAnUnansweredWaitFails) {
  // The long wait is there to be cut short by Stop, the short one to run out by itself.
  for (const double wait : {30.0, 0.05}) {
    SCOPED_TRACE(wait);
    RookSettings settings = Settings();
    settings.partWaitSeconds = wait;
    auto device = Device(settings);
    TestObserver observer;
    Subscribe(*device, observer, 3);
    Control(3, "absent");
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 3), SABLE_S_OK);
    if (wait > 1) {
      ASSERT_TRUE(WaitForState(*device, kRookStateWaiting));
      device->Stop();
      EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);  // far short of the 30 s wait
      EXPECT_EQ(device->RequestA(0), kRookStateStopped);
      ASSERT_EQ(observer.Events().size(), 1u);  // begin, and no end after a stop
      EXPECT_EQ(observer.Events()[0].what, "begin");
    } else {
      ASSERT_TRUE(observer.WaitForEnd());
      const std::vector<ObserverEvent> events = observer.Events();
      ASSERT_EQ(events.size(), 3u);  // begin, a message and the end, no file
      EXPECT_EQ(events[1].text, "no part answered on port 3 within 0.05 s");
      EXPECT_EQ(events[2].a, kSableDownloadFailed);
      EXPECT_EQ(device->RequestA(0), kRookStateFailed);
    }
    // Neither case had a part, so there is no result to record and the file is not created at all.
    EXPECT_FALSE(fs::exists(Store(3) / "parts.txt"));
    device->Stop();  // before the observer goes: the last callback may still be returning
  }
}

TEST_F(RookPartTest, WithoutScheduleOrControlEachDownloadGetsANewPartThatLeavesAfterIt) {
  auto device = Device(Settings());
  std::vector<std::string> identities;
  for (int i = 0; i < 2; ++i) {
    // A new observer for each round, so Identity finds this round's part and not the one before
    // it.
    TestObserver observer;
    Subscribe(*device, observer, 4);
    ASSERT_EQ(Start(*device, {Describe("Tiny", &tiny_, 0)}, 4), SABLE_S_OK);
    ASSERT_TRUE(observer.WaitForEnd());
    device->Stop();
    identities.push_back(Identity(observer));
    EXPECT_EQ(device->RequestA(1), 0);  // gone once its result is known
  }
  EXPECT_NE(identities[0], identities[1]);
  // Serials made up by the device carry the port: P4- here, P5- in the schedule test.
  EXPECT_EQ(identities[0].rfind("identity: simulator port=4 serial=P4-", 0), 0u);
}

TEST_F(RookPartTest, ScheduleBringsPartsLateAndFaultyPartsFailEveryTime) {
  RookSettings settings = Settings();
  settings.partWaitSeconds = 10;
  settings.partArrival = {true, 0.1, 0.1};
  settings.partDwell = {true, 0, 0};
  // A rate of 1 makes each part faulty, so the failure does not depend on chance. The fixed seed
  // makes the run repeatable.
  settings.partFaultRate = 1;
  settings.partSeed = 7u;
  auto device = Device(settings);
  TestObserver observer;
  Subscribe(*device, observer, 5);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(device->RequestA(1), 0);  // the first part arrives after the gap
  ASSERT_EQ(Start(*device, {Describe("Boot", &boot_, 0), Describe("Kernel", &kernel_, 0x1000)}, 5), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitForEnd());
  // The gap is 0.1 s. The bound of 90 ms leaves some slack between the device's timing and the
  // test's own.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 90ms);
  EXPECT_EQ(observer.Events().back().a, kSableDownloadFailed);
  bool faultReported = false;
  for (const ObserverEvent& e : observer.Events()) {
    faultReported = faultReported || e.text.find("fault injected: part P5-") != std::string::npos;
    // The fault may lie in either file, so an earlier file-end with 0 is allowed. One that does
    // report an error has to give the fault code.
    if (e.what == "file-end" && e.b != 0) {
      EXPECT_EQ(e.b, SABLE_ROOK_E_FAULT);
    }
  }
  EXPECT_TRUE(faultReported);
  const std::string parts = ReadFile(Store(5) / "parts.txt");
  // Looks for the result alone, since the serial before the tab is the device's own choice.
  EXPECT_NE(parts.find("\tfailed\n"), std::string::npos);
  device->Stop();
}

}  // namespace
}  // namespace sable
