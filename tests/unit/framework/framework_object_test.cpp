// The framework object's properties, boot append data and independence of objects.
#include "framework/framework_object.h"

#include <gtest/gtest.h>

namespace sable {
namespace {

// GetProperty hands out the address of the value, not the value itself. If it gives none, the
// result is -99999, which no test here expects, so a failed read cannot pass for a default.
int32_t ReadInt(FrameworkObject& framework, uint32_t id) {
  void* out = nullptr;
  EXPECT_EQ(framework.GetProperty(id, &out), SABLE_S_OK);
  return out ? *static_cast<int32_t*>(out) : -99999;
}

TEST(FrameworkPropertiesTest, DefaultsOfANewObject) {
  FrameworkObject framework;
  EXPECT_EQ(ReadInt(framework, 0), 0);
  EXPECT_EQ(ReadInt(framework, 1), 1);
  EXPECT_EQ(ReadInt(framework, 3), 0);
  EXPECT_EQ(ReadInt(framework, 5), 4096);
  void* text = nullptr;
  ASSERT_EQ(framework.GetProperty(2, &text), SABLE_S_OK);
  EXPECT_EQ(WString(static_cast<const SableWChar*>(text)), WString());
  EXPECT_FALSE(framework.LoggingEnabled());
  EXPECT_FALSE(framework.FilesPrepared());
}

TEST(FrameworkPropertiesTest, RefusedIdsChangeAndWriteNothing) {
  FrameworkObject framework;
  // The object's own address serves as a mark that is not null, so a refused call that wrote
  // anything to out, even a null, would show.
  void* sentinel = &framework;
  void* out = sentinel;
  // Id 4 is refused here although SetProperty accepts it, and id 5 is the reverse: it can be read
  // but not set.
  for (uint32_t id : {4u, 6u, 0xFFFFFFFFu}) {
    EXPECT_EQ(framework.GetProperty(id, &out), 1) << id;
    EXPECT_EQ(out, sentinel) << id;
  }
  const int32_t value = 77;
  EXPECT_EQ(framework.SetProperty(5, &value), 1);
  EXPECT_EQ(framework.SetProperty(6, &value), 1);
  EXPECT_EQ(ReadInt(framework, 5), 4096);
  EXPECT_EQ(framework.GetProperty(0, nullptr), 1);
  EXPECT_EQ(framework.SetProperty(0, nullptr), 1);
  EXPECT_EQ(ReadInt(framework, 0), 0);
}

TEST(FrameworkPropertiesTest, AddressesFromGetPropertyFollowLaterSets) {
  FrameworkObject framework;
  void* p0 = nullptr;
  void* p1 = nullptr;
  void* p3 = nullptr;
  ASSERT_EQ(framework.GetProperty(0, &p0), SABLE_S_OK);
  ASSERT_EQ(framework.GetProperty(1, &p1), SABLE_S_OK);
  ASSERT_EQ(framework.GetProperty(3, &p3), SABLE_S_OK);
  // A negative number, the largest int32_t and a small one, so a value that was clamped, narrowed
  // or stored under another id would show.
  const int32_t a = -5, b = 0x7FFFFFFF, c = 12;
  EXPECT_EQ(framework.SetProperty(0, &a), SABLE_S_OK);
  EXPECT_EQ(framework.SetProperty(1, &b), SABLE_S_OK);
  EXPECT_EQ(framework.SetProperty(3, &c), SABLE_S_OK);
  // The pointers were fetched before the sets, so each set must write into the same storage.
  // Moving a value elsewhere would leave callers with a stale address.
  EXPECT_EQ(*static_cast<int32_t*>(p0), a);
  EXPECT_EQ(*static_cast<int32_t*>(p1), b);
  EXPECT_EQ(*static_cast<int32_t*>(p3), c);

  SableWChar pac[] = SABLE_WIDE("C:\\pac\\product.xml");
  EXPECT_EQ(framework.SetProperty(2, pac), SABLE_S_OK);
  pac[0] = u'X';  // the text was copied, not borrowed
  void* text = nullptr;
  // The text is fetched again after the set; unlike the numbers, nothing here relies on an address
  // from before it.
  ASSERT_EQ(framework.GetProperty(2, &text), SABLE_S_OK);
  EXPECT_EQ(WString(static_cast<const SableWChar*>(text)), WString(SABLE_WIDE("C:\\pac\\product.xml")));
  EXPECT_EQ(framework.SetProperty(4, SABLE_WIDE("8192")), SABLE_S_OK);
}

TEST(FrameworkPropertiesTest, TwoObjectsAreIndependent) {
  FrameworkObject first;
  FrameworkObject second;
  const int32_t value = 9;
  EXPECT_EQ(first.SetProperty(1, &value), SABLE_S_OK);
  EXPECT_EQ(ReadInt(first, 1), 9);
  // Still the default, so the values belong to each object and are not shared through a static.
  EXPECT_EQ(ReadInt(second, 1), 1);
}

TEST(FrameworkPropertiesTest, ReservedSlotsAndBootAppendData) {
  FrameworkObject framework;
  EXPECT_EQ(framework.Reserved1(123), SABLE_S_OK);
  EXPECT_EQ(framework.Reserved2(-1), SABLE_S_OK);
  const int32_t control[4] = {0, 0, 0, 1};
  const char data[] = "append";
  // Here 1 is the normal result, given for real data and for null pointers with length 0 alike,
  // whereas the property calls return 1 to refuse. The length is 7, as sizeof counts the
  // terminating zero.
  EXPECT_EQ(framework.SetBootAppendData(control, data, sizeof(data)), 1);
  EXPECT_EQ(framework.SetBootAppendData(nullptr, nullptr, 0), 1);
}

}  // namespace
}  // namespace sable
