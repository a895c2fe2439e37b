// The built library beside a drop-in recording RookPlatform: the port operations by raw slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/interface_slots.h"
#include "support/vtable_call.h"
#include "doubles/rook_recorder.h"
#include "sableframe/operation_observer.h"
#include "sableframe/port_record.h"
#include "sableframe/sable_framework.h"

namespace {

using sable::testing::CallSlot;
namespace framework_slot = sable::testing::framework_slot;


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
  // Every callback ends here and answers 0, so an unexpected call does not disturb the framework
  // but shows up in the sum a test checks.
  int32_t Count() {
    ++calls;
    return 0;
  }
};

// Gives each test a fresh framework and an emptied recorder. The framework is kept as a bare void
// pointer because the tests reach it by slot number and not by its type.
class PortsContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null script means the default answers. The reset also restarts numbering, which lets a
    // test expect its first object to be "#1".
    RookRecorderReset(nullptr);
    SableFramework* framework = nullptr;
    ASSERT_EQ(CreateSableFramework(&framework), 1);
    object_ = framework;
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp has failed, so the object may not exist.
    if (object_ != nullptr) {
      EXPECT_EQ(CallSlot<int32_t>(object_, framework_slot::kRelease), 0);
    }
    // Must follow the release: the reset deletes every recorder object still alive, and the
    // framework would be left with dangling pointers to them.
    RookRecorderReset(nullptr);
  }
  // Looks up a port's record by raw slot. The out pointer starts at the address of marker_, so a
  // null result proves that the framework wrote null and did not merely leave the argument alone.
  // If the call fails, the returned pointer may be that marker and is no real record.
  PortRecord* Record(uint32_t port) {
    PortRecord* record = reinterpret_cast<PortRecord*>(&marker_);
    EXPECT_EQ((CallSlot<int32_t, uint32_t, PortRecord**>(object_, framework_slot::kGetPortRecord, port, &record)), 0);
    return record;
  }

  void* object_ = nullptr;
  SilentObserver observer_;
  int marker_ = 0;
};

TEST_F(PortsContractTest, ObserverOperationsThroughRawSlots) {
  EXPECT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, framework_slot::kSubscribeOperationObserver, 3u, nullptr, 0)),
            SABLE_E_POINTER);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, framework_slot::kSubscribeOperationObserver, 3u, &observer_, 9)),
            0);
  SilentObserver second;
  // A second observer on port 3 is accepted while the first is still there. The subscriptions do
  // not stack: one unsubscribe empties the port, and the next one reports that nothing is
  // subscribed.
  EXPECT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, framework_slot::kSubscribeOperationObserver, 3u, &second, 0)), 0);
  EXPECT_EQ((CallSlot<int32_t, uint32_t>(object_, framework_slot::kUnsubscribeOperationObserver, 3u)), 0);
  EXPECT_EQ((CallSlot<int32_t, uint32_t>(object_, framework_slot::kUnsubscribeOperationObserver, 3u)), SABLE_ERROR_PORT_NOT_SUBSCRIBED);
  EXPECT_EQ(observer_.calls + second.calls, 0);
}

TEST_F(PortsContractTest, PortWithoutRecordCallsNothing) {
  EXPECT_EQ(Record(42), nullptr);
  // 1 is the answer for a port without a record. The empty journal shows that no recorder object
  // was created or called on the way.
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, framework_slot::kForwardToPortA, 42u, 5)), 1);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, framework_slot::kForwardToPortB, 42u, 5)), 1);
  EXPECT_TRUE(RookRecorderLines().empty());
}

// A start reaches the drop-in library: its object is created and the observer subscribed
// with the port in the cookie, whatever the later steps give.
TEST_F(PortsContractTest, StartReachesTheDropInLibrary) {
  ASSERT_EQ((CallSlot<int32_t, uint32_t, OperationObserver*, int32_t>(object_, framework_slot::kSubscribeOperationObserver, 21u, &observer_, 0)),
            0);
  const SableWChar* none[] = {nullptr};
  const int32_t started =
      CallSlot<int32_t, const SableWChar*, const SableWChar* const*, uint32_t, int32_t, int32_t, uint32_t, int32_t,
               int32_t, int32_t>(object_, framework_slot::kStartOperation, SABLE_WIDE("Board"), none, 0u, 1, 2, 21u, 3, 4, 5);
  // Other results are not asserted, since the checks below need only the first two journal lines
  // and the record of port 21.
  if (started == SABLE_E_NOTIMPL) GTEST_SKIP() << "StartOperation is not built yet";

  const std::vector<std::string> lines = RookRecorderLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CreateRookObject -> #1");
  // With the default script the recorder leaves the cookie alone, so 21 stands in the line twice:
  // as passed in and as it was afterwards.
  EXPECT_EQ(lines[1], "#1 Subscribe(" + RookRecorderObserverName(&observer_) + ", 0, cookie=21) -> 0, cookie=21");
  const PortRecord* record = Record(21);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->bootModeObject, nullptr);
  EXPECT_EQ(record->observerCookie, 21u);
  // The recorder answers RequestA with 1000 plus the value and RequestB with 2000 plus the value.
  // 1005 and 2006 therefore show both which request was reached and that the argument arrived
  // unchanged.
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, framework_slot::kForwardToPortA, 21u, 5)), 1005);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, framework_slot::kForwardToPortB, 21u, 6)), 2006);
}

// A host may wrap an object's table; the port operations then look their record up through the
// wrapper's slot 4.
int gWrappedLookups = 0;
// The library's own entry for the lookup slot, to which the wrapper forwards. It must be filled
// before the wrapped table goes into the object, or the first lookup would call a null pointer.
void* gLibraryGetPortRecord = nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
// Takes the object as an explicit first parameter and must match the slot's calling convention and
// argument list exactly, since it is called through the table with no type check.
int32_t SABLE_THISCALL CountingGetPortRecord(void* self, uint32_t port, PortRecord** out) {
  ++gWrappedLookups;
  typedef int32_t(SABLE_THISCALL * Function)(void*, uint32_t, PortRecord**);
  return reinterpret_cast<Function>(gLibraryGetPortRecord)(self, port, out);
}
#pragma GCC diagnostic pop

TEST_F(PortsContractTest, PortOperationsFindTheirRecordThroughTheObjectsTable) {
  const SableWChar* none[] = {nullptr};
  ASSERT_EQ((CallSlot<int32_t, const SableWChar*, const SableWChar* const*, uint32_t, int32_t, int32_t, uint32_t,
                      int32_t, int32_t, int32_t>(object_, framework_slot::kStartOperation, SABLE_WIDE("Board"), none,
                                                 0u, 1, 2, 21u, 3, 4, 5)),
            0);
  // The object's first word points to its table. The original is kept because it must be put back
  // before the test ends: wrapped is a local array, and TearDown still calls Release through the
  // object.
  void** const libraryTable = *static_cast<void***>(object_);
  void* wrapped[framework_slot::kCount];
  // Slots that are not replaced go on reaching the library. kCount has to cover every slot used
  // while the copy is in place, as a call beyond it would read past the array.
  std::copy(libraryTable, libraryTable + framework_slot::kCount, wrapped);
  gLibraryGetPortRecord = libraryTable[framework_slot::kGetPortRecord];
  wrapped[framework_slot::kGetPortRecord] = reinterpret_cast<void*>(&CountingGetPortRecord);
  *static_cast<void***>(object_) = wrapped;
  gWrappedLookups = 0;

  // These checks are EXPECT and not ASSERT, so a mismatch still reaches the line that restores the
  // table.
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, framework_slot::kForwardToPortA, 21u, 5)), 1005);
  EXPECT_EQ((CallSlot<int32_t, uint32_t, int32_t>(object_, framework_slot::kForwardToPortB, 21u, 6)), 2006);
  EXPECT_EQ((CallSlot<int32_t, uint32_t>(object_, framework_slot::kStopOperation, 21u)), 0);
  // One lookup for each of the three operations above: the two forwards and the stop. A library
  // that called its own lookup directly would leave this at 0.
  EXPECT_EQ(gWrappedLookups, 3);

  *static_cast<void***>(object_) = libraryTable;
}

}  // namespace
