// End to end: the built library beside the shipped simulator, 64 ports on one framework object,
// byte-exact images in every device's store, and nothing left behind after EndOperations.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/test_observer.h"
#include "platform/environment.h"
#include "platform/resource_probe.h"
#include "platform/text_codec.h"
#include "sableframe/sable_framework.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using sable::testing::ToWide;

// Runs one download on 64 ports at once and compares what each simulated device stored with the
// bytes that were sent. The test writes a configuration and patterned image files, points the
// devices at a temporary folder through the environment, and only then creates the framework. Each
// port gets an observer before its operation starts, and the results are read after every observer
// has seen its end. Open files and mapped regions are listed before the framework exists and
// compared again once the operations, and later the framework, are gone.
constexpr uint32_t kPorts = 64;

// The File entries stand in the same order as the names the test passes: the four images, then the
// erase entry.
const char kConfiguration[] =
    "<?xml version=\"1.0\"?>\r\n<Config>\r\n<ProductList>\r\n"
    "<Product name=\"Demo\"><SchemeName>Demo</SchemeName></Product>\r\n"
    "</ProductList>\r\n<SchemeList>\r\n<Scheme name=\"Demo\">\r\n"
    "<File><ID>FDL</ID><Type>FDL</Type><Flag>1</Flag><Block id=\"fdl\"><Base>0x5000</Base><Size>0x1000</Size></Block></File>\r\n"
    "<File><ID>BootImg</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"boot\"><Base>0x80000</Base><Size>0x1</Size></Block></File>\r\n"
    "<File><ID>Kernel</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"kernel\"><Base>0x100000</Base><Size>0x1</Size></Block></File>\r\n"
    "<File><ID>NV</ID><Type>NV</Type><Flag>1</Flag><Block id=\"nv\"><Base>0x200000</Base><Size>0x1</Size></Block></File>\r\n"
    "<File><ID>Cache</ID><Type>EraseFlash</Type><Flag>0</Flag><Block id=\"cache\"><Base>0x300000</Base><Size>0x1000</Size></Block></File>\r\n"
    "</Scheme>\r\n</SchemeList>\r\n</Config>\r\n";

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // 31 * 256 is a multiple of 256, so without the i >> 8 term the bytes would repeat every 256 and
  // a misplaced block could go unnoticed. With seed 1, byte 0 is 7 and byte 256 is 8.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31u + seed * 7u + (i >> 8)) & 0xFF);
  return bytes;
}

// The bytes a device stored for the file with that ID ("<index>_<ID>.bin").
std::string Received(const fs::path& portFolder, const std::string& id) {
  for (const auto& entry : fs::directory_iterator(portFolder)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = "_" + id + ".bin";
    // The name has to be longer than the suffix, so at least one character of the index stands
    // before the underscore.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return sable::testing::ReadFile(entry.path());
    }
  }
  // No image has this content, so a file that was not stored shows up as a failed comparison.
  return "(missing)";
}

TEST(DownloadEndToEndTest, SixtyFourPortsReceiveByteExactImages) {
  sable::testing::TempDir work;
  const fs::path config = sable::testing::ModuleFolder() / "config" / "SableConfig.xml";
  sable::testing::WriteFile(config, kConfiguration);
  const WString deviceRoot = ToWide(work / "devices");
  ASSERT_TRUE(WriteEnvironmentText(SABLE_WIDE("ROOK_DEVICE_ROOT"), &deviceRoot));

  const std::vector<std::pair<std::string, std::string>> images{
      {"FDL", Pattern(4096, 1)}, {"BootImg", Pattern(70000, 2)}, {"Kernel", Pattern(300000, 3)}, {"NV", Pattern(5000, 4)}};
  std::vector<WString> files;
  for (const auto& [id, bytes] : images) {
    sable::testing::WriteFile(work / (id + ".bin"), bytes);
    files.push_back(ToWide(work / (id + ".bin")));
  }
  files.push_back(SABLE_WIDE("erase-cache"));
  std::vector<const SableWChar*> names;
  // Taken only after the last push_back: these pointers lead into the strings of files, which must
  // not move or change while names is in use.
  for (const WString& file : files) names.push_back(file.c_str());

  const std::vector<std::string> openBefore = ListOpenFiles();
  const std::vector<std::string> mappedBefore = ListMappedFileRegions();
  {
    SableFramework* framework = nullptr;
    ASSERT_EQ(CreateSableFramework(&framework), 1);
    std::vector<std::unique_ptr<TestObserver>> observers;
    for (uint32_t port = 1; port <= kPorts; ++port) {
      // Held by pointer, so the address given to the framework stays the same when the vector
      // grows.
      observers.push_back(std::make_unique<TestObserver>());
      ASSERT_EQ(framework->SubscribeOperationObserver(port, observers.back().get(), 0), SABLE_S_OK);
    }
    // All ports are started before the first wait, so that the operations can overlap.
    for (uint32_t port = 1; port <= kPorts; ++port) {
      ASSERT_EQ(framework->StartOperation(SABLE_WIDE("Demo"), names.data(), static_cast<uint32_t>(names.size()), 0, 0,
                                          port, 0, 0, 0),
                SABLE_S_OK)
          << port;
    }
    for (uint32_t port = 1; port <= kPorts; ++port) {
      ASSERT_TRUE(observers[port - 1]->WaitForEnd()) << port;
    }
    for (uint32_t port = 1; port <= kPorts; ++port) {
      const std::vector<ObserverEvent> events = observers[port - 1]->Events();
      ASSERT_EQ(events.back().what, "end") << port;
      EXPECT_EQ(events.back().a, kSableDownloadSucceeded) << port;
      const fs::path folder = work / "devices" / ("port_" + std::to_string(port));
      for (const auto& [id, bytes] : images) {
        // A boot image travels as its private copy: the file, then the room reserved behind it.
        const std::string expected = id == "BootImg" ? bytes + std::string(4096, '\0') : bytes;
        // For BootImg that makes 70000 + 4096 = 74096 bytes. Comparing inside EXPECT_TRUE keeps a
        // mismatch from printing whole images; the port and ID name the failing one.
        EXPECT_TRUE(Received(folder, id) == expected) << port << " " << id;
      }
      const std::string manifest = sable::testing::ReadFile(folder / "manifest.txt");
      EXPECT_NE(manifest.find("erased"), std::string::npos) << port;
    }
    EXPECT_EQ(framework->EndOperations(), SABLE_S_OK);
    // Every device was stopped and released before the images went.
    for (uint32_t port = 1; port <= kPorts; ++port) {
      PortRecord* record = nullptr;
      framework->GetPortRecord(port, &record);
      EXPECT_EQ(record, nullptr);
    }
    for (const WString& file : files) EXPECT_FALSE(IsFileHeldOpen(file));
    // Checked before Release, so EndOperations alone must have unmapped the images.
    EXPECT_EQ(ListMappedFileRegions(), mappedBefore);
    framework->Release();
    // The framework was given plain pointers to the observers, so they are closed only after it is
    // released.
    for (auto& observer : observers) observer->Close();
  }
  EXPECT_EQ(ListOpenFiles(), openBefore);
  WriteEnvironmentText(SABLE_WIDE("ROOK_DEVICE_ROOT"), nullptr);
  fs::remove_all(config.parent_path());
}

}  // namespace
}  // namespace sable
