// The built library seen as a host sees it: the export, and operations by raw vtable slot.
#include <gtest/gtest.h>

#include "support/interface_slots.h"
#include "support/vtable_call.h"
#include "sableframe/sable_framework.h"

namespace {

using sable::testing::CallSlot;
namespace framework_slot = sable::testing::framework_slot;


// Checks the built library through its exported factory, which gives 1 and fills the pointer on
// success and gives 0 for a null argument. One test then drives the object by slot number alone,
// so a virtual method that moved in the table shows here even where typed calls still compile.
// Another uses the typed interface to show that two objects share no property values. Each object
// created must be released once, at the end of its test.
TEST(FrameworkContractTest, FactoryRefusesANullArgument) { EXPECT_EQ(CreateSableFramework(nullptr), 0); }

TEST(FrameworkContractTest, PropertiesAndReleaseThroughRawSlots) {
  SableFramework* framework = nullptr;
  ASSERT_EQ(CreateSableFramework(&framework), 1);
  ASSERT_NE(framework, nullptr);
  void* object = framework;

  void* property1 = nullptr;
  // Operations give 0 for success, the reverse of the factory's 1. The extra parentheses keep the
  // commas of the template arguments from splitting the macro's arguments.
  ASSERT_EQ((CallSlot<int32_t, uint32_t, void**>(object, framework_slot::kGetProperty, 1u, &property1)), 0);
  ASSERT_NE(property1, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(property1), 1);

  const int32_t value = 31;
  EXPECT_EQ((CallSlot<int32_t, uint32_t, const void*>(object, framework_slot::kSetProperty, 1u, &value)), 0);
  // The pointer was fetched before the set, so reading 31 through it shows that GetProperty hands
  // out the object's own storage and not a copy.
  EXPECT_EQ(*static_cast<int32_t*>(property1), 31);

  int32_t marker = 0;
  void* untouched = &marker;
  // Property 4 is refused with 1. The out pointer starts at marker, a known non-null address, so a
  // refusal that wrote null would also be noticed.
  EXPECT_EQ((CallSlot<int32_t, uint32_t, void**>(object, framework_slot::kGetProperty, 4u, &untouched)), 1);
  EXPECT_EQ(untouched, &marker);

  void* property5 = nullptr;
  ASSERT_EQ((CallSlot<int32_t, uint32_t, void**>(object, framework_slot::kGetProperty, 5u, &property5)), 0);
  EXPECT_EQ(*static_cast<int32_t*>(property5), 4096);

  EXPECT_EQ((CallSlot<int32_t, int32_t>(object, framework_slot::kReserved1, 0x1234)), 0);
  EXPECT_EQ((CallSlot<int32_t>(object, framework_slot::kRelease)), 0);
}

TEST(FrameworkContractTest, TwoObjectsAreDistinct) {
  SableFramework* first = nullptr;
  SableFramework* second = nullptr;
  ASSERT_EQ(CreateSableFramework(&first), 1);
  ASSERT_EQ(CreateSableFramework(&second), 1);
  EXPECT_NE(first, second);
  const int32_t value = 5;
  EXPECT_EQ(first->SetProperty(0, &value), 0);
  void* out = nullptr;
  ASSERT_EQ(second->GetProperty(0, &out), 0);
  // The 5 went into the first object only, so the second must still hold 0.
  EXPECT_EQ(*static_cast<int32_t*>(out), 0);
  first->Release();
  second->Release();
}

}  // namespace
