/*
 * Parses one small document end to end; the comment counts as a child beside the element.
 */
#include <gtest/gtest.h>
#include "xml/xml_node.h"
#include "xml/xml_parse_context.h"
TEST(Smoke, Parses) {
  sable::XmlNode root; sable::XmlParseContext ctx;
  const char16_t* t = u"<?xml?><a x='1'>hi<b/><!--c--></a>";
  EXPECT_NE(root.ParseElement(t, ctx), nullptr);
  EXPECT_EQ(root.Name(), u"a");
  EXPECT_EQ(root.ChildCount(), 2u);
}
