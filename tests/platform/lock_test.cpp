// The lock serialises threads.
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sable {
namespace {

// Eight threads add to one plain counter under a shared lock, and the exact total of 160000 shows
// that no increment was lost.
TEST(LockTest, SerialisesIncrementsFromManyThreads) {
  Lock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopedLock hold(lock);
        // Read and write are separate steps, so without the lock two threads could store the same
        // sum.
        counter = counter + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
}  // namespace sable
