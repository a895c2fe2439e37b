// Subscribing and unsubscribing observers from many threads at once on one framework object.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "support/log_files.h"
#include "support/test_files.h"
#include "support/test_observer.h"
#include "framework/framework_object.h"
#include "platform/local_time.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using sable::testing::TodaysLogPath;
using sable::testing::ModuleFolder;

constexpr int kThreads = 16;
constexpr int kRounds = 10000;
constexpr uint32_t kPorts = 4;  // four threads share each port, so they race for its entry

// Every entry that a subscription made is removed by exactly one successful unsubscribe (during
// the run or in the sweep after it), and each entry made writes exactly one whole log line.
TEST(ObserverSubscriptionTest, SixteenThreadsKeepTheMapAndTheLogWhole) {
  const fs::path ini = ModuleFolder() / "SableF_log.ini";
  std::error_code ignored;
  fs::remove(TodaysLogPath(), ignored);
  sable::testing::WriteFile(ini, "[Setting]\nLog_Mode=1\n");
  sable::testing::SetWriteTime(ini, std::chrono::seconds(20));
  auto framework = std::make_unique<FrameworkObject>();
  ASSERT_TRUE(framework->LoggingEnabled());

  std::vector<TestObserver> observers(kThreads);
  std::atomic<long> removed{0};
  std::atomic<long> unexpected{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      const uint32_t port = static_cast<uint32_t>(t) % kPorts;
      for (int round = 0; round < kRounds; ++round) {
        if (framework->SubscribeOperationObserver(port, &observers[t], 0) != SABLE_S_OK) ++unexpected;
        const SableResult result = framework->UnsubscribeOperationObserver(port);
        if (result == SABLE_S_OK) {
          ++removed;
        } else if (result != SABLE_ERROR_PORT_NOT_SUBSCRIBED) {
          ++unexpected;
        }
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (uint32_t port = 0; port < kPorts; ++port) {
    if (framework->UnsubscribeOperationObserver(port) == SABLE_S_OK) ++removed;
    EXPECT_EQ(framework->UnsubscribeOperationObserver(port), SABLE_ERROR_PORT_NOT_SUBSCRIBED);
  }
  framework.reset();
  fs::remove(ini, ignored);

  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GE(removed.load(), static_cast<long>(kThreads) * kRounds / 4);  // at least each port's own turn
  std::ifstream in(TodaysLogPath());
  const std::regex whole(R"(\d\d:\d\d:\d\d  \[PORT:[0-3]\] Subscribe Operation Observer succeed\.)");
  long lines = 0;
  long broken = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("=====", 0) == 0) continue;
    ++lines;
    if (!std::regex_match(line, whole)) ++broken;
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(lines, removed.load());
  for (const TestObserver& observer : observers) EXPECT_EQ(observer.Calls(), 0);
  in.close();
  fs::remove(TodaysLogPath(), ignored);
}

}  // namespace
}  // namespace sable
