// The port registry: observers per port, records with their boot-mode objects, and log lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_files.h"
#include "support/test_files.h"
#include "framework/framework_object.h"
#include "platform/local_time.h"
#include "doubles/rook_recorder.h"
#include "support/test_observer.h"

namespace sable {

// The private steps that StartOperation runs, reached by the tests alone.
struct FrameworkObjectSteps {
  // This type has to stay in namespace sable: in the unnamed namespace below it would be a
  // different type without access to the private steps. Register finds the port's record or
  // creates one with a new object, and returns false when the object can't be created.
  static bool Register(FrameworkObject& framework, uint32_t port) { return framework.RegisterPortObject(port); }
  // Needs a registered port. A port without an observer also gives true, so false means that the
  // object refused the subscription.
  static bool Subscribe(FrameworkObject& framework, uint32_t port) { return framework.SubscribePortObserver(port); }
  // Passes the cookie stored in the record to the object, and returns false for a port without a
  // record.
  static bool Unsubscribe(FrameworkObject& framework, uint32_t port) {
    return framework.UnsubscribePortObserver(port);
  }
};

namespace {

namespace fs = std::filesystem;
using sable::testing::LogIniPath;
using sable::testing::TodaysLogPath;
using sable::testing::WriteLogIni;
using sable::testing::ModuleFolder;
using Steps = FrameworkObjectSteps;

// As a signed number this is -2147467259, the form in which the journal prints it; the log prints
// the same bits as 0x80004005.
constexpr SableResult kRefused = static_cast<SableResult>(0x80004005u);

// In unit tests the ini file and the log both live beside the test executable.
class PortRegistryTest : public ::testing::Test {
 protected:
  // A leftover ini file would turn logging on in tests that expect it off, and a leftover log
  // would add its lines to those expected.
  void SetUp() override {
    RemoveLogFiles();
    RookRecorderReset(nullptr);
  }
  // The framework is destroyed while the recorder still knows its objects, and before the log file
  // it may hold open is removed.
  void TearDown() override {
    framework_.reset();
    RookRecorderReset(nullptr);
    RemoveLogFiles();
  }

  // The ini file must be written before the constructor runs; creating it later would not turn
  // logging on.
  void CreateFramework(bool logging) {
    if (logging) {
      WriteLogIni();
    }
    framework_ = std::make_unique<FrameworkObject>();
    ASSERT_EQ(framework_->LoggingEnabled(), logging);
  }
  FrameworkObject& framework() { return *framework_; }

  // Sets what the next Subscribe calls do, while creating and starting succeed. With writeCookie 0
  // the object leaves the cookie variable alone, so it keeps the port number it was passed with.
  static void Script(int32_t subscribeResult, int32_t writeCookie = 0, uint32_t cookieValue = 0) {
    const RookRecorderScript script{0, subscribeResult, writeCookie, cookieValue, 0};
    RookRecorderSetScript(&script);
  }

  // The pointer starts out non-null, so a null result proves that GetPortRecord wrote it and did
  // not just leave the variable untouched. The starting value must not be dereferenced.
  PortRecord* Record(uint32_t port) {
    PortRecord* record = reinterpret_cast<PortRecord*>(&record_);  // any non-null value
    EXPECT_EQ(framework_->GetPortRecord(port, &record), SABLE_S_OK);
    return record;
  }

  // The messages of the log (time stamps and banners dropped), read once the object is gone.
  std::vector<std::string> LogMessages() {
    // Closes the log so that it can be read completely. It also frees the port records, so
    // pointers from Record are invalid afterwards.
    framework_.reset();
    std::vector<std::string> messages;
    std::ifstream in(TodaysLogPath());
    // Skipping banners means that these messages do not show how often the log was opened; a test
    // that counts openings has to read the file itself.
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("=====", 0) == 0) continue;
      messages.push_back(line.size() > 10 ? line.substr(10) : line);
    }
    return messages;
  }

  static void RemoveLogFiles() {
    std::error_code ignored;
    fs::remove(LogIniPath(), ignored);
    fs::remove(TodaysLogPath(), ignored);
  }

  // Declared before the observers and so destroyed after them. TearDown's explicit reset keeps the
  // framework from outliving the observers it was given.
  std::unique_ptr<FrameworkObject> framework_;
  TestObserver observer_;
  TestObserver otherObserver_;
  int record_ = 0;
};

// The 0x55 passed when subscribing does not reach the boot-mode object: Subscribe receives 0 and a
// cookie variable preset to the port number.
TEST_F(PortRegistryTest, FirstStartCreatesTheObjectAndSubscribesWithThePortInTheCookie) {
  CreateFramework(true);
  ASSERT_EQ(framework().SubscribeOperationObserver(7, &observer_, 0x55), SABLE_S_OK);
  ASSERT_TRUE(Steps::Register(framework(), 7));
  ASSERT_TRUE(Steps::Subscribe(framework(), 7));

  EXPECT_EQ(RookRecorderLines(), (std::vector<std::string>{
                                     "CreateRookObject -> #1",
                                     "#1 Subscribe(" + RookRecorderObserverName(&observer_) + ", 0, cookie=7) -> 0, cookie=7",
                                 }));
  const PortRecord* record = Record(7);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->bootModeObject, nullptr);
  for (uint32_t reserved : record->reserved) EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(record->observerCookie, 7u);
  EXPECT_EQ(record->stopped, 0u);
  // A new record has created set to 1 and stopped at 0; registering the same port again turns both
  // around.
  EXPECT_EQ(record->created, 1u);
  // Has to follow the checks on the record, because LogMessages destroys the framework that owns
  // it.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "[PORT:7] Subscribe Operation Observer succeed.",
                               "[PORT:7] Register BootModeObj succeed.",
                           }));
}

// Registering a known port reuses its record and object, so just one CreateRookObject appears,
// while the subscription is made again. The two cookies differ to show which one is kept.
TEST_F(PortRegistryTest, SecondStartFindsTheRecordAndSubscribesAgain) {
  CreateFramework(true);
  ASSERT_EQ(framework().SubscribeOperationObserver(3, &observer_, 0), SABLE_S_OK);
  Script(0, 1, 100);
  ASSERT_TRUE(Steps::Register(framework(), 3));
  ASSERT_TRUE(Steps::Subscribe(framework(), 3));
  PortRecord* first = Record(3);
  ASSERT_NE(first, nullptr);
  RookObject* object = first->bootModeObject;

  Script(0, 1, 200);
  ASSERT_TRUE(Steps::Register(framework(), 3));
  ASSERT_TRUE(Steps::Subscribe(framework(), 3));

  // The same address is expected, so a record pointer stays valid across further starts of its
  // port.
  EXPECT_EQ(Record(3), first);
  EXPECT_EQ(first->bootModeObject, object);
  EXPECT_EQ(first->created, 0u);
  EXPECT_EQ(first->stopped, 1u);
  EXPECT_EQ(first->observerCookie, 200u);  // the latest subscription's cookie
  const std::string name = RookRecorderObserverName(&observer_);
  EXPECT_EQ(RookRecorderLines(), (std::vector<std::string>{
                                     "CreateRookObject -> #1",
                                     "#1 Subscribe(" + name + ", 0, cookie=3) -> 0, cookie=100",
                                     "#1 Subscribe(" + name + ", 0, cookie=3) -> 0, cookie=200",
                                 }));
  // Registering is logged on both rounds, but the observer's line appears once: it comes from
  // SubscribeOperationObserver and not from the subscription to the object.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "[PORT:3] Subscribe Operation Observer succeed.",
                               "[PORT:3] Register BootModeObj succeed.",
                               "[PORT:3] Register BootModeObj succeed.",
                           }));
}

TEST_F(PortRegistryTest, StoredCookieIsWhatSubscribeLeftInTheVariable) {
  struct Row {
    int32_t write;
    uint32_t value;
    uint32_t stored;
  };
  // If the object writes nothing, the port number 12 stays as the cookie. If it writes 0, then 0
  // is stored, so zero does not mean "not written" and does not fall back to the port.
  const Row rows[] = {{0, 0, 12}, {1, 0xC0FFEE, 0xC0FFEE}, {1, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    RookRecorderReset(nullptr);
    CreateFramework(false);
    ASSERT_EQ(framework().SubscribeOperationObserver(12, &observer_, 0), SABLE_S_OK);
    Script(0, row.write, row.value);
    ASSERT_TRUE(Steps::Register(framework(), 12));
    ASSERT_TRUE(Steps::Subscribe(framework(), 12));
    ASSERT_NE(Record(12), nullptr);
    EXPECT_EQ(Record(12)->observerCookie, row.stored);
    // Destroyed within the loop so that the recorder reset at the top of the next row finds no
    // live objects.
    framework_.reset();
  }
}

// The refusing object even writes the cookie variable: the record must keep the earlier one.
TEST_F(PortRegistryTest, RefusedSubscribeFailsTheStepAndKeepsTheCookie) {
  CreateFramework(true);
  ASSERT_EQ(framework().SubscribeOperationObserver(5, &observer_, 0), SABLE_S_OK);
  Script(0, 1, 77);
  ASSERT_TRUE(Steps::Register(framework(), 5));
  ASSERT_TRUE(Steps::Subscribe(framework(), 5));
  // Subscribing now fails although it writes 99 to the variable. The record must keep 77, which
  // belongs to the subscription that succeeded and is what a later Unsubscribe has to pass.
  Script(kRefused, 1, 99);
  ASSERT_TRUE(Steps::Register(framework(), 5));
  EXPECT_FALSE(Steps::Subscribe(framework(), 5));

  EXPECT_EQ(Record(5)->observerCookie, 77u);
  EXPECT_NE(Record(5)->bootModeObject, nullptr);  // record and object stay
  EXPECT_EQ(RookRecorderLines().back(),
            "#1 Subscribe(" + RookRecorderObserverName(&observer_) + ", 0, cookie=5) -> -2147467259, cookie=99");
  EXPECT_EQ(LogMessages().back(), "Subscribe operation observer failed.[ErrorCode:0x80004005]");
}

TEST_F(PortRegistryTest, FailedCreateLeavesNoRecordAndLogsIt) {
  CreateFramework(true);
  const RookRecorderScript failing{1, 0, 0, 0, 0};
  RookRecorderSetScript(&failing);
  EXPECT_FALSE(Steps::Register(framework(), 9));
  EXPECT_EQ(Record(9), nullptr);
  // A port whose object could not be created behaves like one that was never registered:
  // forwarding gives 1, the unsubscribe step fails, and neither adds a line to the journal.
  EXPECT_EQ(framework().ForwardToPortA(9, 1), 1);
  EXPECT_FALSE(Steps::Unsubscribe(framework(), 9));
  EXPECT_EQ(RookRecorderLines(), std::vector<std::string>{"CreateRookObject -> 0"});

  // The next registration of the port tries again.
  RookRecorderSetScript(nullptr);
  // The failure left nothing behind, so this counts as the port's first registration and created
  // is 1.
  EXPECT_TRUE(Steps::Register(framework(), 9));
  ASSERT_NE(Record(9), nullptr);
  EXPECT_EQ(Record(9)->created, 1u);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "Create RookObject failed.",
                               "[PORT:9] Register BootModeObj succeed.",
                           }));
}

// With no observer there is nothing to subscribe, which counts as success. The cookie stays 0 and
// not the port number, because that is preset just for a Subscribe call.
TEST_F(PortRegistryTest, PortWithoutObserverIsRegisteredWithoutSubscribe) {
  CreateFramework(false);
  ASSERT_TRUE(Steps::Register(framework(), 4));
  ASSERT_TRUE(Steps::Subscribe(framework(), 4));
  EXPECT_EQ(RookRecorderLines(), std::vector<std::string>{"CreateRookObject -> #1"});
  EXPECT_EQ(Record(4)->observerCookie, 0u);
}

// A port without a record gives 1 and reaches no object, even when other ports are registered. The
// two registered ports get different requests, so a call sent to the wrong object or the wrong
// request shows in the journal.
TEST_F(PortRegistryTest, ForwardingReachesThePortsObjectOrGivesOne) {
  CreateFramework(false);
  EXPECT_EQ(framework().ForwardToPortA(2, 5), 1);
  EXPECT_EQ(framework().ForwardToPortB(2, 5), 1);
  EXPECT_TRUE(RookRecorderLines().empty());

  ASSERT_TRUE(Steps::Register(framework(), 2));
  ASSERT_TRUE(Steps::Register(framework(), 6));
  // The object's answer is returned unchanged. The expected values fit 1000 + 5 for the first
  // request and 2000 - 7 for the second.
  EXPECT_EQ(framework().ForwardToPortA(2, 5), 1005);
  EXPECT_EQ(framework().ForwardToPortB(6, -7), 1993);
  EXPECT_EQ(framework().ForwardToPortA(8, 5), 1);
  EXPECT_EQ(RookRecorderLines(), (std::vector<std::string>{
                                     "CreateRookObject -> #1",
                                     "CreateRookObject -> #2",
                                     "#1 RequestA(5) -> 1005",
                                     "#2 RequestB(-7) -> 1993",
                                 }));
}

// Unsubscribing a port that has no observer is an error with its own code, both before the first
// subscription and after it has been removed.
TEST_F(PortRegistryTest, UnsubscribingTwiceGivesNotSubscribedTheSecondTime) {
  CreateFramework(false);
  EXPECT_EQ(framework().UnsubscribeOperationObserver(1), SABLE_ERROR_PORT_NOT_SUBSCRIBED);
  ASSERT_EQ(framework().SubscribeOperationObserver(1, &observer_, 0), SABLE_S_OK);
  EXPECT_EQ(framework().UnsubscribeOperationObserver(1), SABLE_S_OK);
  EXPECT_EQ(framework().UnsubscribeOperationObserver(1), SABLE_ERROR_PORT_NOT_SUBSCRIBED);
  // Forgotten: the next start of the port subscribes nobody.
  ASSERT_TRUE(Steps::Register(framework(), 1));
  ASSERT_TRUE(Steps::Subscribe(framework(), 1));
  EXPECT_EQ(RookRecorderLines(), std::vector<std::string>{"CreateRookObject -> #1"});
  EXPECT_EQ(observer_.Calls(), 0);
}

// The second call returns success but changes nothing: the first observer stays and is the one
// passed to the object. To replace an observer, the caller has to unsubscribe the port first.
TEST_F(PortRegistryTest, SecondObserverForAPortIsIgnoredWithoutLogLine) {
  CreateFramework(true);
  EXPECT_EQ(framework().SubscribeOperationObserver(8, &observer_, 0), SABLE_S_OK);
  EXPECT_EQ(framework().SubscribeOperationObserver(8, &otherObserver_, 0), SABLE_S_OK);
  ASSERT_TRUE(Steps::Register(framework(), 8));
  ASSERT_TRUE(Steps::Subscribe(framework(), 8));
  EXPECT_EQ(RookRecorderLines().back(),
            "#1 Subscribe(" + RookRecorderObserverName(&observer_) + ", 0, cookie=8) -> 0, cookie=8");
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "[PORT:8] Subscribe Operation Observer succeed.",
                               "[PORT:8] Register BootModeObj succeed.",
                           }));
}

// A refused null must not occupy the port. Otherwise the later subscription of a real observer
// would be ignored as a second one.
TEST_F(PortRegistryTest, NullObserverIsRefusedAndRecordsNothing) {
  CreateFramework(true);
  EXPECT_EQ(framework().SubscribeOperationObserver(8, nullptr, 0), SABLE_E_POINTER);
  EXPECT_EQ(framework().UnsubscribeOperationObserver(8), SABLE_ERROR_PORT_NOT_SUBSCRIBED);
  ASSERT_TRUE(Steps::Register(framework(), 8));
  ASSERT_TRUE(Steps::Subscribe(framework(), 8));
  EXPECT_EQ(RookRecorderLines(), std::vector<std::string>{"CreateRookObject -> #1"});
  // A real observer can still take the port.
  EXPECT_EQ(framework().SubscribeOperationObserver(8, &observer_, 0), SABLE_S_OK);
  // The order is reversed compared with the usual start, since here the port was registered before
  // its observer came.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "[PORT:8] Register BootModeObj succeed.",
                               "[PORT:8] Subscribe Operation Observer succeed.",
                           }));
}

TEST_F(PortRegistryTest, UnsubscribeStepNeedsARecordAndUsesItsCookie) {
  CreateFramework(false);
  EXPECT_FALSE(Steps::Unsubscribe(framework(), 10));
  EXPECT_TRUE(RookRecorderLines().empty());

  ASSERT_EQ(framework().SubscribeOperationObserver(10, &observer_, 0), SABLE_S_OK);
  // A cookie that differs from the port number shows that the step passes the stored cookie, 4242,
  // and not the port, 10.
  Script(0, 1, 4242);
  ASSERT_TRUE(Steps::Register(framework(), 10));
  ASSERT_TRUE(Steps::Subscribe(framework(), 10));
  EXPECT_TRUE(Steps::Unsubscribe(framework(), 10));
  EXPECT_EQ(RookRecorderLines().back(), "#1 Unsubscribe(4242)");
}

// An unknown port is not an error: the call succeeds and writes null, so callers must check the
// record and not just the result. A null out pointer is refused.
TEST_F(PortRegistryTest, GetPortRecordWritesNullForAnUnknownPortAndRefusesNullOut) {
  CreateFramework(false);
  EXPECT_EQ(Record(123), nullptr);
  EXPECT_EQ(framework().GetPortRecord(123, nullptr), SABLE_E_POINTER);
}

TEST_F(PortRegistryTest, SubscribeOpensTheClosedLogAgain) {
  CreateFramework(true);
  // Works without a single registered port, so closing the log does not depend on there being
  // something to release.
  framework().EndOperations();  // closes the log
  ASSERT_EQ(framework().SubscribeOperationObserver(0xFFFFFFFFu, &observer_, 0), SABLE_S_OK);
  framework_.reset();
  std::ifstream in(TodaysLogPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two banners and one message: creating the framework opened the log once, and the subscription
  // opened it again. The file is read directly because LogMessages would drop the banners.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("=====", 0), 0u);
  EXPECT_EQ(lines[1].rfind("=====", 0), 0u);
  EXPECT_EQ(lines[2].substr(10), "[PORT:-1] Subscribe Operation Observer succeed.");  // "%d" of the port
}

// Runs a failed creation, a successful subscription, a registration and a refused Subscribe, which
// are all logged when logging is on. Not even an empty log file may appear.
TEST_F(PortRegistryTest, NothingIsLoggedWhileLoggingIsOff) {
  CreateFramework(false);
  const RookRecorderScript failing{1, 0, 0, 0, 0};
  RookRecorderSetScript(&failing);
  EXPECT_FALSE(Steps::Register(framework(), 1));
  RookRecorderSetScript(nullptr);
  ASSERT_EQ(framework().SubscribeOperationObserver(1, &observer_, 0), SABLE_S_OK);
  Script(kRefused);
  ASSERT_TRUE(Steps::Register(framework(), 1));
  EXPECT_FALSE(Steps::Subscribe(framework(), 1));
  // Destroyed before the check, so that nothing written on closing could be missed.
  framework_.reset();
  EXPECT_FALSE(fs::exists(TodaysLogPath()));
}

}  // namespace
}  // namespace sable
