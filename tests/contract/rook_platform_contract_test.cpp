// The shipped simulator library through its two exports and raw slots, with its settings file
// beside it and environment variables over it.
#include <gtest/gtest.h>

#include <cstring>

#include "support/interface_slots.h"
#include "support/vtable_call.h"
#include "support/test_files.h"
#include "support/test_observer.h"
#include "platform/environment.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/rook_object.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using sable::testing::CallSlot;
namespace rook_slot = sable::testing::rook_slot;
using sable::testing::ReadFile;


// The copy of the library under test sits beside this executable, and so does its ini file.
class RookPlatformContractTest : public ::testing::Test {
 protected:
  // Clears what an earlier run stored, so old files cannot satisfy a check, and writes the
  // settings before the test creates a device. Cleanup uses the error_code overloads, so a failure
  // there does not throw.
  void SetUp() override {
    folder_ = sable::testing::ModuleFolder();
    std::error_code ignored;
    fs::remove_all(folder_ / "store", ignored);
    sable::testing::WriteFile(folder_ / "RookPlatform.ini",
                              "[Device]\r\nDeviceRoot=store\r\n[Faults]\r\nFailPort=5\r\nFailAtFile=1\r\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(folder_ / "RookPlatform.ini", ignored);
    fs::remove_all(folder_ / "store", ignored);
    // The environment belongs to the process and not to the test; values left here would override
    // the settings file in later tests.
    WriteEnvironmentText(SABLE_WIDE("ROOK_FAIL_PORT"), nullptr);
    WriteEnvironmentText(SABLE_WIDE("ROOK_REFUSE_SUBSCRIBE_PORT"), nullptr);
  }

  // Builds a record that borrows its image: info.image points into bytes, so the string must
  // outlive the download. first_ and second_ are fixture members and meet this.
  static RookFileInfo Describe(const char* id, const std::string& bytes) {
    RookFileInfo info;
    // Fields not set below must read as zero and not as stack leftovers.
    std::memset(&info, 0, sizeof(info));
    info.imageSize = static_cast<uint32_t>(bytes.size());
    info.image = bytes.data();
    CopyToField(info.id, 260, AsciiToWide(id));
    return info;
  }

  // One download on port through raw slots; gives the device's final state.
  int32_t Download(uint32_t port, TestObserver& observer) {
    RookObject* device = nullptr;
    // Success is tested as nonzero, while the operations called through slots below give 0 for it.
    EXPECT_NE(CreateRookObject(&device), 0);
    if (device == nullptr) return -1;
    // The cookie goes in holding the port and may come back changed, so the later Unsubscribe uses
    // this variable and not port.
    uint32_t cookie = port;
    EXPECT_EQ((CallSlot<int32_t, OperationObserver*, int32_t, uint32_t*>(device, rook_slot::kSubscribe, &observer, 0, &cookie)),
              0);
    EXPECT_EQ((CallSlot<int32_t, const SableWChar*>(device, rook_slot::kResolveProperty4, SABLE_WIDE("2048"))), 2048);
    EXPECT_EQ((CallSlot<int32_t, int32_t, const SableWChar*, const SableWChar*>(device, rook_slot::kSetTextValue, 0,
                                                                               SABLE_WIDE("PRODUCT"), SABLE_WIDE("P1"))),
              0);
    const RookFileInfo files[] = {Describe("First", first_), Describe("Second", second_)};
    EXPECT_EQ((CallSlot<int32_t, const RookFileInfo*, uint32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t>(
                  device, rook_slot::kStart, files, 2u, 0, 0, port, 0, 0, 0)),
              0);
    // Waiting here keeps the files array, the image bytes and the observer in place while the
    // transfer may still be running after Start has returned.
    EXPECT_TRUE(observer.WaitForEnd());
    EXPECT_EQ((CallSlot<int32_t>(device, rook_slot::kStop)), 0);
    const int32_t state = CallSlot<int32_t, int32_t>(device, rook_slot::kRequestA, 0);
    // The return value already carries the state, so the percentage is left in percent_ for the
    // test to read.
    percent_ = CallSlot<int32_t, int32_t>(device, rook_slot::kRequestB, 0);
    // Comes before the release so that the device gives up its pointer to the caller's observer
    // first.
    EXPECT_EQ((CallSlot<int32_t, uint32_t>(device, rook_slot::kUnsubscribe, cookie)), 0);
    EXPECT_EQ(ReleaseRookObject(device), 1);
    return state;
  }

  fs::path folder_;
  // The images are 5005 and 3006 bytes long, with different letters and endings, so swapped, cut
  // or mixed files do not compare equal.
  const std::string first_ = std::string(5000, 'a') + "first";
  const std::string second_ = std::string(3000, 'b') + "second";
  // -1 is no percentage, so a download that ended early cannot pass for a finished one.
  int32_t percent_ = -1;
};

TEST_F(RookPlatformContractTest, FactoryRefusesANullArgument) {
  EXPECT_EQ(CreateRookObject(nullptr), 0);
  EXPECT_EQ(ReleaseRookObject(nullptr), 0);
}

TEST_F(RookPlatformContractTest, IniBesideTheLibraryPlacesTheStoreAndFailsItsPort) {
  TestObserver good;
  // Port 7 is not the FailPort of the settings, so both files are stored, each named by its
  // two-digit index and its id.
  EXPECT_EQ(Download(7, good), kRookStateSucceeded);
  EXPECT_EQ(percent_, 100);
  EXPECT_EQ(ReadFile(folder_ / "store" / "port_7" / "00_First.bin"), first_);
  EXPECT_EQ(ReadFile(folder_ / "store" / "port_7" / "01_Second.bin"), second_);

  TestObserver failing;
  EXPECT_EQ(Download(5, failing), kRookStateFailed);
  EXPECT_EQ(failing.Events().back().a, kSableDownloadFailed);
  // With FailAtFile=1 the first file must still be stored whole, which fits an index counted from
  // zero: file 0 passes and file 1 fails.
  EXPECT_EQ(ReadFile(folder_ / "store" / "port_5" / "00_First.bin"), first_);
}

TEST_F(RookPlatformContractTest, EnvironmentOverridesTheIni) {
  const WString none = SABLE_WIDE("none");
  const WString six = SABLE_WIDE("6");
  ASSERT_TRUE(WriteEnvironmentText(SABLE_WIDE("ROOK_FAIL_PORT"), &none));
  ASSERT_TRUE(WriteEnvironmentText(SABLE_WIDE("ROOK_REFUSE_SUBSCRIBE_PORT"), &six));
  TestObserver observer;
  // The settings file still says FailPort=5, so success on port 5 shows that "none" in the
  // environment replaced it.
  EXPECT_EQ(Download(5, observer), kRookStateSucceeded);

  RookObject* device = nullptr;
  ASSERT_NE(CreateRookObject(&device), 0);
  // 6 is the port named in the refusing variable, and the cookie is how Subscribe learns it. The
  // device exists although the subscription is refused, so it still has to be released.
  uint32_t cookie = 6;
  EXPECT_EQ((CallSlot<int32_t, OperationObserver*, int32_t, uint32_t*>(device, rook_slot::kSubscribe, &observer, 0, &cookie)),
            SABLE_ROOK_E_REFUSED);
  ReleaseRookObject(device);
}

}  // namespace
}  // namespace sable
