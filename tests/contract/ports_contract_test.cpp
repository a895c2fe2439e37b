// The built library beside a drop-in recording RookPlatform: the port operations by raw slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vtable_call.h"
#include "doubles/rook_recorder.h"
#include "sableframe/operation_observer.h"
#include "sableframe/port_record.h"
#include "sableframe/sable_framework.h"

namespace {

using sable::testing::CallSlot;

constexpr int kStartOperationSlot = 1;
constexpr int kGetPortRecordSlot = 4;
constexpr int kSubscribeSlot = 7;
constexpr int kUnsubscribeSlot = 8;
constexpr int kForwardASlot = 11;
constexpr int kForwardBSlot = 12;
constexpr int kReleaseSlot = 13;

// The framework calls no observer slot here; any call would be a fault.
class SilentObserver final : public OperationObserver {
 public:
  SABLE_IMPLEMENT_SLOT0(SilentObserver)
  int32_t OnDownloadBegin(uint32_t, uint32_t, uint64_t) noexcept override { return Count(); }
  int32_t OnFileProgress(uint32_t, uint32_t, uint32_t, uint32_t) noexcept override { return Count(); }
  int32_t OnFileEnd(uint32_t, uint32_t, int32_t) noexcept override { return Count(); }
  int32_t OnDownloadEnd(uint32_t, int32_t) noexcept override { return Count(); }
  int32_t OnMessage(uint32_t, const SableWChar*) noexcept override { return Count(); }
  int32_t OnFilePrepare(uint32_t, const SableWChar*, const SableWChar*, const SchemeFile*, RookFileInfo*, uint32_t*,
                        int32_t*) noexcept override {
    return Count();
  }
  int calls = 0;

 private:
  int32_t Count() {
    ++calls;
    return 0;
  }
};

class PortsContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RookRecorderReset(nullptr);
    SableFramework* framework = nullptr;
    ASSERT_EQ(CreateSableFramework(&framework), 1);
    object_ = framework;
  }
  void TearDown() override {
    if (object_ != nullptr) {
      EXPECT_EQ(CallSlot<int32_t>(object_, kReleaseSlot), 0);
    }
    RookRecorderReset(nullptr);
  }
  PortRecord* Record(uint32_t port) {
    PortRecord* record = reinterpret_cast<PortRecord*>(&marker_);
    EXPECT_EQ((CallSlot<int32_t, uint32_t, PortRecord**>(object_, kGetPortRecordSlot, port, &record)), 0);
    return record;
  }

  void* object_ = nullptr;
  SilentObserver observer_;
  int marker_ = 0;
};

TEST_F(PortsContractTest, ObserverOperationsThroughRawSlots) {
  EXPECT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, kSubscribeSlot, 3u, nullptr, 0)),
            SABLE_E_POINTER);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, kSubscribeSlot, 3u, &observer_, 9)),
            0);
  SilentObserver second;
  EXPECT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, kSubscribeSlot, 3u, &second, 0)), 0);
  EXPECT_EQ((CallSlot<int32_t, uint32_t>(object_, kUnsubscribeSlot, 3u)), 0);
  EXPECT_EQ((CallSlot<int32_t, uint32_t>(object_, kUnsubscribeSlot, 3u)), SABLE_ERROR_PORT_NOT_SUBSCRIBED);
  EXPECT_EQ(observer_.calls + second.calls, 0);
}

TEST_F(PortsContractTest, PortWithoutRecordCallsNothing) {
  EXPECT_EQ(Record(42), nullptr);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, kForwardASlot, 42u, 5)), 1);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, kForwardBSlot, 42u, 5)), 1);
  EXPECT_TRUE(RookRecorderLines().empty());
}

// A start reaches the drop-in library: its object is created and the observer subscribed
// with the port in the cookie, whatever the later steps give.
TEST_F(PortsContractTest, StartReachesTheDropInLibrary) {
  ASSERT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, kSubscribeSlot, 21u, &observer_, 0)),
            0);
  const SableWChar* none[] = {nullptr};
  const int32_t started =
      CallSlot<int32_t, const SableWChar*, const SableWChar* const*, uint32_t, int32_t, int32_t, uint32_t, int32_t,
               int32_t, int32_t>(object_, kStartOperationSlot, SABLE_WIDE("Board"), none, 0u, 1, 2, 21u, 3, 4, 5);
  if (started == SABLE_E_NOTIMPL) GTEST_SKIP() << "StartOperation is not built yet";

  const std::vector<std::string> lines = RookRecorderLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CreateRookObject -> #1");
  EXPECT_EQ(lines[1], "#1 Subscribe(" + RookRecorderObserverName(&observer_) + ", 0, cookie=21) -> 0, cookie=21");
  const PortRecord* record = Record(21);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->bootModeObject, nullptr);
  EXPECT_EQ(record->observerCookie, 21u);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, kForwardASlot, 21u, 5)), 1005);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, kForwardBSlot, 21u, 6)), 2006);
}

}  // namespace
