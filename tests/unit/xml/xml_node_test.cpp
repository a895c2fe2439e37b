// The node tree's queries and clearing.
#include "xml/xml_node.h"

#include <gtest/gtest.h>

#include "xml/xml_parse_context.h"
#include "xml_test_text.h"

namespace sable {
namespace {

using testing::Dump;
using testing::U8;
using testing::W;

// Checks lookups by name on a parsed tree, and what Clear leaves behind. The fixture parses one
// small document into root_ before each test, so a test may clear or change the tree without
// affecting the others. Lookups return either the first match or all matches in document order,
// and they tell a missing item from an empty one. The tests without the fixture cover a node that
// was never parsed and a node that is parsed repeatedly.
class XmlNodeQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This text is gone once SetUp returns, so the queries pass only if the tree does not depend
    // on the parsed buffer.
    const WString text = W(
        "<Product name='P1' Name='upper' empty=''>"
        "<Item id='1'>first</Item><!-- note --><Item>second</Item><Item id='3'/>"
        "<Blank></Blank><Item id='4'/></Product>");
    ASSERT_NE(root_.ParseElement(text.c_str(), context_), nullptr);
  }
  XmlParseContext context_;
  XmlNode root_;
};

TEST_F(XmlNodeQueryTest, FindsTheFirstChildOfAName) {
  const XmlNode* item = root_.FindChild(W("Item"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(U8(item->Text()), "first");
  EXPECT_EQ(item->Parent(), &root_);
  EXPECT_EQ(root_.FindChild(W("item")), nullptr);
  EXPECT_EQ(root_.FindChild(W("Missing")), nullptr);
  // A comment has no name of its own in the markup; it is found under "#COMMENT", with its text
  // kept untrimmed.
  const XmlNode* comment = root_.FindChild(W("#COMMENT"));
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->Kind(), XmlNodeKind::kComment);
  EXPECT_EQ(U8(comment->Text()), " note ");
}

TEST_F(XmlNodeQueryTest, FindsEveryChildOfANameInOrder) {
  const std::vector<const XmlNode*> items = root_.FindChildren(W("Item"));
  // The comment and Blank between the items are skipped, so index 3 is the item with id 4. The
  // second item has no id.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(U8(items[1]->Text()), "second");
  EXPECT_EQ(U8(*items[3]->AttributeValue(W("id"))), "4");
  EXPECT_TRUE(root_.FindChildren(W("Missing")).empty());
}

TEST_F(XmlNodeQueryTest, TellsNoneFromEmpty) {
  // Blank exists without text and gives an empty value, whereas a missing child gives no value.
  // Attributes follow the same rule.
  ASSERT_TRUE(root_.ChildText(W("Blank")).has_value());
  EXPECT_TRUE(root_.ChildText(W("Blank"))->empty());
  EXPECT_FALSE(root_.ChildText(W("Missing")).has_value());
  ASSERT_TRUE(root_.AttributeValue(W("empty")).has_value());
  EXPECT_TRUE(root_.AttributeValue(W("empty"))->empty());
  EXPECT_FALSE(root_.AttributeValue(W("missing")).has_value());
  EXPECT_EQ(U8(*root_.AttributeValue(W("name"))), "P1");
  EXPECT_EQ(U8(*root_.AttributeValue(W("Name"))), "upper");
  EXPECT_EQ(root_.FindAttribute(W("NAME")), nullptr);
  EXPECT_EQ(root_.FindAttribute(W("name"))->Owner(), &root_);
}

TEST_F(XmlNodeQueryTest, ChildAttributeLooksOnlyAtTheFirstChildOfTheName) {
  EXPECT_EQ(U8(*root_.ChildAttributeValue(W("Item"), W("id"))), "1");
  EXPECT_NE(root_.ChildAttribute(W("Item"), W("id")), nullptr);
  // The first Item has no id, and the search does not move on to the second one, so the result is
  // none rather than "2".
  const WString text = W("<r><Item>no id</Item><Item id='2'/></r>");
  XmlNode other;
  ASSERT_NE(other.ParseElement(text.c_str(), context_), nullptr);
  EXPECT_FALSE(other.ChildAttributeValue(W("Item"), W("id")).has_value());
  EXPECT_EQ(other.ChildAttribute(W("Item"), W("id")), nullptr);
  EXPECT_FALSE(other.ChildAttributeValue(W("Missing"), W("id")).has_value());
}

TEST_F(XmlNodeQueryTest, ClearKeepsNameAndTextOnly) {
  root_.Clear();
  EXPECT_EQ(root_.ChildCount(), 0u);
  EXPECT_EQ(root_.AttributeCount(), 0u);
  EXPECT_EQ(U8(root_.Name()), "Product");
  EXPECT_EQ(root_.Kind(), XmlNodeKind::kElement);
  EXPECT_EQ(root_.Parent(), nullptr);
  EXPECT_EQ(root_.FindChild(W("Item")), nullptr);
  // Clearing an already cleared node must change nothing more.
  root_.Clear();
  EXPECT_EQ(U8(root_.Name()), "Product");
}

TEST(XmlNodeTest, NewNodeIsEmpty) {
  XmlNode node;
  EXPECT_TRUE(node.Name().empty());
  EXPECT_TRUE(node.Text().empty());
  EXPECT_EQ(node.Parent(), nullptr);
  EXPECT_EQ(node.ChildCount(), 0u);
  EXPECT_EQ(node.AttributeCount(), 0u);
  EXPECT_EQ(node.Kind(), XmlNodeKind::kElement);
  EXPECT_EQ(node.FindChild(W("a")), nullptr);
  node.Clear();
  EXPECT_EQ(Dump(node), "");
}

TEST(XmlNodeTest, ClearKeepsAKeptTextThroughRepeatedParses) {
  XmlParseContext context;
  XmlNode root;
  for (int i = 0; i < 3; ++i) {
    const WString text = W("<r>value" + std::to_string(i) + "<c/></r>");
    ASSERT_NE(root.ParseElement(text.c_str(), context), nullptr);
    root.Clear();
    // The passes parse value0, value1 and value2, yet each ends with value0: Clear keeps the text
    // of the first pass, and the later parses do not replace it.
    EXPECT_EQ(U8(root.Text()), "value0");
    EXPECT_EQ(U8(root.Name()), "r");
  }
}

}  // namespace
}  // namespace sable
