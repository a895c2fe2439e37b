// Environment variables: set, read back with wide text, removed.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "platform/text_codec.h"

namespace sable {
namespace {

// Takes one variable through removal, setting, reading back and removal again, where a null value
// pointer means remove. The accented letter takes the value beyond ASCII.
TEST(EnvironmentTest, VariablesAreSetReadAndRemoved) {
  const WString name = SABLE_WIDE("SABLE_TEST_VARIABLE");
  const WString value = Utf8ToWide("caf\xC3\xA9 au lait");
  // Starts non-empty to show that a failed read clears it.
  WString read = SABLE_WIDE("stale");
  ASSERT_TRUE(WriteEnvironmentText(name, nullptr));
  EXPECT_FALSE(ReadEnvironmentText(name, read));
  EXPECT_TRUE(read.empty());
  ASSERT_TRUE(WriteEnvironmentText(name, &value));
  ASSERT_TRUE(ReadEnvironmentText(name, read));
  EXPECT_EQ(read, value);
  ASSERT_TRUE(WriteEnvironmentText(name, nullptr));
  EXPECT_FALSE(ReadEnvironmentText(name, read));
}

}  // namespace
}  // namespace sable
