// Walks of a parsed tree for tests, with a list of pending nodes: a tree may be deeper than the stack.
#ifndef SABLE_TESTS_SUPPORT_XML_TREE_H
#define SABLE_TESTS_SUPPORT_XML_TREE_H

#include <cstddef>
#include <vector>

#include "xml/xml_node.h"

namespace sable::testing {

// The nodes of the tree at root, root included.
inline size_t CountNodes(const XmlNode& root) {
  size_t count = 0;
  std::vector<const XmlNode*> pending{&root};
  while (!pending.empty()) {
    const XmlNode* node = pending.back();
    pending.pop_back();
    ++count;
    for (size_t i = 0; i < node->ChildCount(); ++i) pending.push_back(&node->ChildAt(i));
  }
  return count;
}

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_XML_TREE_H
