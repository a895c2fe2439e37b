// Boot-mode objects on the serial bootloader backend against the emulator's ptys: Stop in the
// middle of one port's write while the other ports finish, and a part that comes and goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "support/test_files.h"
#include "support/test_observer.h"
#include "platform/serial_line.h"
#include "rook/rook_device.h"
#include "rook/stm32/stm32_parts.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// The emulator as a background process of a shell: started with its pid in a file, stopped by
// SIGTERM, so that the test itself needs no process calls.
class Emulator {
 public:
  Emulator(const fs::path& dir, const std::string& arguments) : dir_(dir) {
    const std::string command = "exec " + std::string(STM32_EMULATOR_PATH) + " --dir '" + dir.string() + "' " +
                                arguments + " >'" + (dir / "emulator.out").string() + "' 2>&1 & echo $! >'" +
                                (dir / "emulator.pid").string() + "'";
    started_ = std::system(command.c_str()) == 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (started_ && std::chrono::steady_clock::now() < until) {
      if (sable::testing::ReadFile(dir / "emulator.out").find("ready\n") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Emulator() {
    const std::string command = "kill -TERM $(cat '" + (dir_ / "emulator.pid").string() + "') 2>/dev/null";
    if (started_) std::system(command.c_str());
    std::this_thread::sleep_for(100ms);
  }
  bool Ready() const { return ready_; }
  std::string Output() const { return sable::testing::ReadFile(dir_ / "emulator.out"); }

 private:
  fs::path dir_;
  bool started_ = false;
  bool ready_ = false;
};

Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator());
  return bytes;
}

RookFileInfo Describe(const Bytes& image, uint32_t base) {
  RookFileInfo info;
  std::memset(&info, 0, sizeof(info));
  info.imageSize = static_cast<uint32_t>(image.size());
  info.image = image.data();
  info.baseAddress = base;
  info.privateCopy = 1;
  CopyToField(info.id, 260, AsciiToWide("Application"));
  CopyToField(info.type, 260, AsciiToWide("CODE"));
  return info;
}

RookSettings SerialSettings(const fs::path& dir, int ports) {
  RookSettings settings;
  settings.device = SABLE_WIDE("stm32-uart");
  settings.serial.evenParity = false;  // a pty carries no parity
  for (int k = 1; k <= ports; ++k) settings.ports[k] = sable::testing::ToWide(dir / ("tty" + std::to_string(k)));
  return settings;
}

Bytes FlashOf(const fs::path& dir, int part) {
  const std::string text = sable::testing::ReadFile(dir / ("flash" + std::to_string(part) + ".bin"));
  return Bytes(text.begin(), text.end());
}

TEST(Stm32EmulatorTest, StopInTheMiddleOfOnePortsWriteLeavesTheOtherPortsToFinish) {
  sable::testing::TempDir dir;
  constexpr int kPorts = 16;
  constexpr int kStopped = 6;
  // Paced, so that a download takes long enough to be stopped in its middle.
  Emulator emulator(dir.path(), "--parts 16 --baud 230400");
  ASSERT_TRUE(emulator.Ready()) << emulator.Output();
  const Bytes image = RandomBytes(24 * 1024, 1);
  const std::vector<RookFileInfo> files = {Describe(image, kStm32FlashBase)};
  std::vector<std::unique_ptr<TestObserver>> observers;  // outlive the devices
  std::vector<std::unique_ptr<RookDevice>> devices;
  for (int k = 1; k <= kPorts; ++k) {
    devices.push_back(std::make_unique<RookDevice>(SerialSettings(dir.path(), kPorts)));
    observers.push_back(std::make_unique<TestObserver>());
    uint32_t cookie = static_cast<uint32_t>(k);
    ASSERT_EQ(devices.back()->Subscribe(observers.back().get(), 0, &cookie), SABLE_S_OK);
    ASSERT_EQ(devices.back()->Start(files.data(), 1, 0, 0, static_cast<uint32_t>(k), 0, 0, 0), SABLE_S_OK);
  }
  TestObserver& stopped = *observers[kStopped - 1];
  ASSERT_TRUE(stopped.WaitFor([](const ObserverEvent& e) { return e.what == "progress" && e.b >= 4096; }, 20s));
  // Silent from now on: the port waits for a write's ACK when it is stopped.
  std::ofstream(dir.path() / ("absent" + std::to_string(kStopped))).put('x');
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(devices[kStopped - 1]->RequestA(0), kRookStateRunning);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(devices[kStopped - 1]->Stop(), SABLE_S_OK);
  const auto took = std::chrono::steady_clock::now() - before;
  stopped.Close();
  EXPECT_LT(took, 100ms);
  EXPECT_EQ(devices[kStopped - 1]->RequestA(0), kRookStateStopped);

  for (int k = 1; k <= kPorts; ++k) {
    if (k == kStopped) continue;
    ASSERT_TRUE(observers[k - 1]->WaitForEnd(60s)) << "port " << k;
    EXPECT_EQ(devices[k - 1]->RequestA(0), kRookStateSucceeded) << "port " << k;
    const Bytes flash = FlashOf(dir.path(), k);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "part " << k;
  }
  EXPECT_EQ(stopped.LateCalls(), 0);
  for (const ObserverEvent& e : stopped.Events()) EXPECT_NE(e.what, "end");
  devices.clear();

  // The stopped part stays in its bootloader: once it answers again, a new download finishes.
  fs::remove(dir.path() / ("absent" + std::to_string(kStopped)));
  std::this_thread::sleep_for(100ms);
  TestObserver observer;  // outlives the device, whose last callback may still be returning
  RookDevice again(SerialSettings(dir.path(), kPorts));
  uint32_t cookie = kStopped;
  ASSERT_EQ(again.Subscribe(&observer, 0, &cookie), SABLE_S_OK);
  ASSERT_EQ(again.Start(files.data(), 1, 0, 0, kStopped, 0, 0, 0), SABLE_S_OK);
  ASSERT_TRUE(observer.WaitForEnd(60s));
  EXPECT_EQ(again.RequestA(0), kRookStateSucceeded);
}

TEST(Stm32EmulatorTest, APresenceProbeAndPartWaitFollowAPartThatComesAndGoes) {
  sable::testing::TempDir dir;
  Emulator emulator(dir.path(), "--parts 2 --part 2:absent=1");
  ASSERT_TRUE(emulator.Ready()) << emulator.Output();
  RookSettings settings = SerialSettings(dir.path(), 2);
  settings.partWaitSeconds = 30;
  TestObserver presentObserver;
  RookDevice present(settings);
  uint32_t cookie = 1;
  ASSERT_EQ(present.Subscribe(&presentObserver, 0, &cookie), SABLE_S_OK);
  EXPECT_EQ(present.RequestA(1), 1);

  // Part 2 is silent until its absent file goes away.
  std::ofstream(dir.path() / "absent2").put('x');
  TestObserver observer;
  RookDevice waiting(settings);
  cookie = 2;
  ASSERT_EQ(waiting.Subscribe(&observer, 0, &cookie), SABLE_S_OK);
  const auto probeStart = std::chrono::steady_clock::now();
  EXPECT_EQ(waiting.RequestA(1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - probeStart, 1s);
  {
    // A probe of a silent part waits for an answer that does not come; a Stop meanwhile does not
    // wait for it.
    TestObserver probedObserver;
    RookDevice probed(settings);
    cookie = 2;
    ASSERT_EQ(probed.Subscribe(&probedObserver, 0, &cookie), SABLE_S_OK);
    std::atomic<bool> probing{false};
    std::thread probe([&] {
      probing = true;
      EXPECT_EQ(probed.RequestA(1), 0);
    });
    while (!probing) std::this_thread::yield();
    std::this_thread::sleep_for(30ms);
    const auto stopStart = std::chrono::steady_clock::now();
    EXPECT_EQ(probed.Stop(), SABLE_S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 100ms);
    probe.join();
  }
  const Bytes image = RandomBytes(2048, 2);
  const std::vector<RookFileInfo> files = {Describe(image, kStm32FlashBase)};
  ASSERT_EQ(waiting.Start(files.data(), 1, 0, 0, 2, 0, 0, 0), SABLE_S_OK);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (waiting.RequestA(0) != kRookStateWaiting && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(waiting.RequestA(0), kRookStateWaiting);
  fs::remove(dir.path() / "absent2");
  ASSERT_TRUE(observer.WaitForEnd(30s));
  EXPECT_EQ(waiting.RequestA(0), kRookStateSucceeded);
  const Bytes flash = FlashOf(dir.path(), 2);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST(Stm32EmulatorTest, APartThatLosesBytesOfItsAnswersIsResynchronisedAndProgrammed) {
  // Each drop lands elsewhere: in read-back data (far enough apart for a 256-byte read to get
  // through between two); and, for today's sequence of commands, on the ACK after a Write
  // Memory's address (drop=40) or its command (41), in place of Get Checksum's second ACK (45)
  // and on the ACK after Extended Erase's command (49): the part is then inside a frame until it
  // is resynchronised. A drop that lands nowhere fails the test, which then needs new numbers.
  const std::vector<std::string> parts = {"id=0x410,drop=530", "id=0x413,checksum=1,drop=40",
                                          "id=0x413,checksum=1,drop=41", "id=0x413,checksum=1,drop=45",
                                          "id=0x413,checksum=1,drop=49"};
  sable::testing::TempDir dir;
  std::string arguments = "--parts " + std::to_string(parts.size());
  for (size_t k = 1; k <= parts.size(); ++k) arguments += " --part " + std::to_string(k) + ":" + parts[k - 1];
  Emulator emulator(dir.path(), arguments);
  ASSERT_TRUE(emulator.Ready()) << emulator.Output();
  const int count = static_cast<int>(parts.size());
  const Bytes image = RandomBytes(1024, 3);
  const std::vector<RookFileInfo> files = {Describe(image, kStm32FlashBase)};
  std::vector<std::unique_ptr<TestObserver>> observers;  // outlive the devices
  std::vector<std::unique_ptr<RookDevice>> devices;
  for (int k = 1; k <= count; ++k) {
    devices.push_back(std::make_unique<RookDevice>(SerialSettings(dir.path(), count)));
    observers.push_back(std::make_unique<TestObserver>());
    uint32_t cookie = static_cast<uint32_t>(k);
    ASSERT_EQ(devices.back()->Subscribe(observers.back().get(), 0, &cookie), SABLE_S_OK);
    ASSERT_EQ(devices.back()->Start(files.data(), 1, 0, 0, static_cast<uint32_t>(k), 0, 0, 0), SABLE_S_OK);
  }
  for (int k = 1; k <= count; ++k) {
    TestObserver& observer = *observers[k - 1];
    ASSERT_TRUE(observer.WaitForEnd(60s)) << parts[k - 1];
    std::string messages;
    for (const ObserverEvent& e : observer.Events()) {
      if (e.what == "message") messages += e.text + "\n";
    }
    EXPECT_EQ(devices[k - 1]->RequestA(0), kRookStateSucceeded) << parts[k - 1] << "\n" << messages;
    EXPECT_NE(messages.find("trying again"), std::string::npos) << parts[k - 1] << ": no byte was lost\n" << messages;
    const Bytes flash = FlashOf(dir.path(), k);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << parts[k - 1];
  }
}

TEST(Stm32EmulatorTest, ASerialLineOnAPtyIsExclusiveWarnsOfParityAndBoundsItsReads) {
  sable::testing::TempDir dir;
  Emulator emulator(dir.path(), "--parts 1");
  ASSERT_TRUE(emulator.Ready()) << emulator.Output();
  const WString name = sable::testing::ToWide(dir.path() / "tty1");
  SerialLine line;
  std::string problem, warning;
  ASSERT_EQ(line.Open(name, &problem), SerialOpen::kOpened) << problem;
  SerialLine second;
  EXPECT_EQ(second.Open(name, &problem), SerialOpen::kInUse);
  EXPECT_EQ(second.Open(SABLE_WIDE("/nonexistent/tty"), &problem), SerialOpen::kNotFound);

  ASSERT_TRUE(line.SetLine(115200, SerialParity::kEven, &warning, &problem)) << problem;
  EXPECT_NE(warning.find("cannot carry parity"), std::string::npos) << warning;
  unsigned char byte = 0;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(line.Read(&byte, 1, 50, &problem), 0);  // nothing was asked
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  const unsigned char sync = 0x7F;
  ASSERT_TRUE(line.Write(&sync, 1, 1000, &problem)) << problem;
  EXPECT_EQ(line.Read(&byte, 1, 2000, &problem), 1) << problem;
  EXPECT_EQ(byte, 0x79);
  line.Close();
  EXPECT_EQ(second.Open(name, &problem), SerialOpen::kOpened) << problem;
  EXPECT_TRUE(second.SetLine(57600, SerialParity::kNone, &warning, &problem)) << problem;
  EXPECT_FALSE(second.SetLine(12345, SerialParity::kNone, &warning, &problem));
}

}  // namespace
}  // namespace sable
