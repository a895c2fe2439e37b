// A million nested elements are parsed, cleared and destroyed on a thread whose stack is 1 MiB:
// nothing recurses per level. The test program is started so that its threads get 1 MiB stacks
// (see CMakeLists.txt); the work runs on a std::thread of that size.
#include <gtest/gtest.h>

#include <thread>

#include "xml/xml_node.h"
#include "xml/xml_parse_context.h"
#include "xml_test_text.h"

namespace sable {
namespace {

using testing::U8;
using testing::W;

constexpr size_t kDepth = 1000000;

WString Nested(size_t depth, bool closed) {
  WString text;
  text.reserve(depth * 8);
  for (size_t i = 0; i < depth; ++i) text += SABLE_WIDE("<e a='1'>");
  text += SABLE_WIDE("leaf");
  if (closed) {
    for (size_t i = 0; i < depth; ++i) text += SABLE_WIDE("</e>");
  }
  return text;
}

// Depth of the chain of first children, walked without recursion; 0 when a link is wrong.
size_t ChainDepth(const XmlNode& root, const char* leafText) {
  size_t depth = 1;
  const XmlNode* node = &root;
  while (node->ChildCount() != 0) {
    const XmlNode* child = &node->ChildAt(0);
    if (child->Parent() != node) return 0;
    node = child;
    ++depth;
  }
  return U8(node->Text()) == leafText && node->AttributeCount() == 1 ? depth : 0;
}

template <typename Work>
void OnSmallStack(Work work) {
  std::thread thread(work);
  thread.join();
}

TEST(XmlDeepNestingTest, ParsesAndDestroysAMillionLevels) {
  const WString text = Nested(kDepth, true);
  size_t depth = 0;
  bool parsed = false;
  OnSmallStack([&] {
    XmlParseContext context;
    auto* root = new XmlNode();
    const SableWChar* end = root->ParseElement(text.c_str(), context);
    parsed = end == text.c_str() + text.size() && !context.errorSet;
    depth = ChainDepth(*root, "leaf");
    delete root;
  });
  EXPECT_TRUE(parsed);
  EXPECT_EQ(depth, kDepth);
}

TEST(XmlDeepNestingTest, FailsAMillionOpenLevelsAndClearsThem) {
  const WString text = Nested(kDepth, false);
  size_t depth = 0;
  bool failed = false;
  OnSmallStack([&] {
    XmlParseContext context;
    XmlNode root;
    failed = root.ParseElement(text.c_str(), context) == nullptr &&
             context.errorCode == XmlParseError::kElementNotClosed;
    // The innermost element fails on its character data, which is then not stored.
    depth = ChainDepth(root, "");
    root.Clear();
  });
  EXPECT_TRUE(failed);
  EXPECT_EQ(depth, kDepth);
}

}  // namespace
}  // namespace sable
