// A whole first start with each of its allocations failing in turn: every run gives a documented
// result, holds no file, mapping or boot-mode object it should not, and a later start succeeds.
// The boot-mode objects are the test's own, which allocate nothing but themselves, so every
// failure is the library's (or CreateRookObject's) to handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/framework_object.h"
#include "platform/resource_probe.h"
#include "support/failing_allocator.h"
#include "support/idle_rook_object.h"
#include "support/log_files.h"
#include "support/test_files.h"

namespace {

uint32_t gStartedFiles = 0;

// Idle but for Start, which checks and counts the images handed over, and Subscribe, which hands
// out a cookie of its own.
class CountingDevice final : public sable::testing::IdleRookObject {
 public:
  int32_t Start(const RookFileInfo* files, uint32_t count, int32_t, int32_t, uint32_t, int32_t, int32_t,
                int32_t) noexcept override {
    // Every image handed over is readable.
    for (uint32_t i = 0; i < count; ++i) {
      if (files[i].imageSize != 0 && files[i].image == nullptr) return -1;
    }
    gStartedFiles = count;
    return 0;
  }
  int32_t Subscribe(OperationObserver*, int32_t, uint32_t* cookie) noexcept override {
    if (cookie != nullptr) *cookie = 7;
    return 0;
  }
};

// An observer that leaves every file to the library and allocates nothing.
class QuietObserver final : public OperationObserver {
 public:
  SABLE_IMPLEMENT_SLOT0(QuietObserver)
  int32_t OnDownloadBegin(uint32_t, uint32_t, uint64_t) noexcept override { return 0; }
  int32_t OnFileProgress(uint32_t, uint32_t, uint32_t, uint32_t) noexcept override { return 0; }
  int32_t OnFileEnd(uint32_t, uint32_t, int32_t) noexcept override { return 0; }
  int32_t OnDownloadEnd(uint32_t, int32_t) noexcept override { return 0; }
  int32_t OnMessage(uint32_t, const SableWChar*) noexcept override { return 0; }
  int32_t OnFilePrepare(uint32_t, const SableWChar*, const SableWChar*, const SchemeFile*, RookFileInfo*, uint32_t*,
                        int32_t* provided) noexcept override {
    *provided = 0;
    return 0;
  }
};

}  // namespace

extern "C" int32_t CreateRookObject(RookObject** object) {
  *object = new (std::nothrow) CountingDevice();
  return *object != nullptr ? 1 : 0;
}

extern "C" int32_t ReleaseRookObject(RookObject* object) {
  delete static_cast<CountingDevice*>(object);
  return 1;
}

namespace sable {
namespace {

namespace fs = std::filesystem;
using testing::ModuleFolder;
using testing::ToWide;
using testing::WriteFile;

// One product of four files: a mapped image, a boot image held as a copy, a second mapped image
// and an erased region.
const char kConfiguration[] =
    "<Config><ProductList><Product name=\"Alpha\"><SchemeName>Four</SchemeName></Product></ProductList>"
    "<SchemeList><Scheme name=\"Four\">"
    "<File><ID>FDL</ID><Type>FDL</Type><Flag>1</Flag><Block id=\"f\"><Base>0x1000</Base><Size>0x100</Size></Block></File>"
    "<File><ID>BootImg</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"b\"><Base>0x2000</Base><Size>0x200</Size></Block></File>"
    "<File><ID>Kernel</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"k\"><Base>0x3000</Base><Size>0x300</Size></Block></File>"
    "<File><ID>EraseUser</ID><Type>EraseFlash</Type><Flag>0</Flag><Block id=\"u\"><Base>0x4000</Base><Size>0x400</Size></Block></File>"
    "</Scheme></SchemeList></Config>";

constexpr uint32_t kPort = 3;

class StartOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveBesideLibrary();
    WriteFile(ModuleFolder() / "config" / "SableConfig.xml", kConfiguration);
    for (const char* name : {"fdl.bin", "boot.bin", "kernel.bin"}) {
      WriteFile(inputs_ / name, std::string(5000, name[0]));
      images_.push_back(inputs_ / name);
      files_.push_back(ToWide(inputs_ / name));
    }
    files_.push_back(SABLE_WIDE("erase-region"));
    for (const WString& file : files_) names_.push_back(file.c_str());
    testing::WriteLogIni();
  }
  void TearDown() override { RemoveBesideLibrary(); }

  SableResult Start(FrameworkObject& framework) {
    return framework.StartOperation(SABLE_WIDE("Alpha"), names_.data(), static_cast<uint32_t>(names_.size()), 0, 0,
                                    kPort, 0, 0, 0);
  }

  void ExpectNoImageHeld(long failing) {
    for (const fs::path& image : images_) EXPECT_FALSE(IsFileHeldOpen(ToWide(image))) << image << ", " << failing;
  }

  // The day's log, read and removed, so each run starts a log of its own.
  static std::set<std::string> TakeLogMessages() {
    std::set<std::string> messages;
    {
      std::ifstream in(testing::TodaysLogPath());
      for (std::string line; std::getline(in, line);) {
        if (line.size() > 10) messages.insert(line.substr(10));
      }
    }
    std::error_code ignored;
    fs::remove(testing::TodaysLogPath(), ignored);
    return messages;
  }

  static void RemoveBesideLibrary() {
    std::error_code ignored;
    fs::remove(testing::LogIniPath(), ignored);
    fs::remove(testing::TodaysLogPath(), ignored);
    fs::remove_all(ModuleFolder() / "config", ignored);
  }

  testing::TempDir inputs_;
  std::vector<fs::path> images_;
  std::vector<WString> files_;
  std::vector<const SableWChar*> names_;
  QuietObserver observer_;
};

TEST_F(StartOutOfMemoryTest, EveryFailedAllocationGivesADocumentedCodeAndLeavesALaterStartWorking) {
  const std::set<SableResult> documented = {SABLE_S_OK, SABLE_ERROR_CREATE_PORT_OBJECT, SABLE_ERROR_PREPARE_FILES,
                                            SABLE_ERROR_OUT_OF_MEMORY};
  std::set<SableResult> seen;
  std::set<std::string> logged;
  bool completed = false;
  long failing = 0;
  for (; failing < 20000 && !completed; ++failing) {
    gStartedFiles = 0;
    auto framework = std::make_unique<FrameworkObject>();
    ASSERT_TRUE(framework->LoggingEnabled());
    ASSERT_EQ(framework->SubscribeOperationObserver(kPort, &observer_, 0), SABLE_S_OK);
    const std::vector<std::string> openFiles = ListOpenFiles();
    const std::vector<std::string> mappedRegions = ListMappedFileRegions();

    testing::FailAllocation(failing);
    const SableResult result = Start(*framework);
    testing::StopFailingAllocations();
    completed = !testing::AllocationFailed();
    seen.insert(result);
    ASSERT_EQ(documented.count(result), 1u) << std::hex << result << " at allocation " << std::dec << failing;

    PortRecord* record = nullptr;
    ASSERT_EQ(framework->GetPortRecord(kPort, &record), SABLE_S_OK);
    if (result == SABLE_S_OK) {
      // A failure the start could do without (a log line left out) still gives the whole start.
      EXPECT_TRUE(framework->FilesPrepared()) << failing;
      EXPECT_EQ(gStartedFiles, 4u) << failing;
    } else {
      // Only the port's record and its boot-mode object stay, for the next start of the port.
      EXPECT_EQ(testing::IdleRookObject::Live(), record != nullptr ? 1 : 0) << failing;
      if (result != SABLE_ERROR_OUT_OF_MEMORY) {
        EXPECT_FALSE(framework->FilesPrepared()) << failing;
        EXPECT_TRUE(framework->Descriptors().list.empty()) << failing;
        EXPECT_EQ(ListOpenFiles(), openFiles) << failing;
        EXPECT_EQ(ListMappedFileRegions(), mappedRegions) << failing;
        ExpectNoImageHeld(failing);
      }
      ASSERT_EQ(Start(*framework), SABLE_S_OK) << "the start after a failure at allocation " << failing;
      EXPECT_EQ(gStartedFiles, 4u) << failing;
    }
    framework.reset();
    EXPECT_EQ(testing::IdleRookObject::Live(), 0) << failing;
    ExpectNoImageHeld(failing);
    const std::set<std::string> messages = TakeLogMessages();
    logged.insert(messages.begin(), messages.end());
  }
  EXPECT_TRUE(completed) << "the start still failed an allocation after " << failing;
  EXPECT_GT(failing, 50) << "a first start makes more allocations than that";
  // Each kind of failure was reached, and said so in the log where it has a line.
  EXPECT_EQ(seen, documented);
  EXPECT_EQ(logged.count("PrepareFiles: memory is not enough."), 1u);
  EXPECT_EQ(logged.count("Create RookObject failed."), 1u);
}

}  // namespace
}  // namespace sable
