// What a root node owns for its tree: the text the strings live in, and the arena of nodes.
#ifndef SABLE_XML_XML_NODE_STORAGE_H
#define SABLE_XML_XML_NODE_STORAGE_H

#include <memory>

#include "platform/wide_text.h"
#include "xml/xml_arena.h"
#include "xml/xml_node.h"

namespace sable {

class XmlNodeStorage {
 public:
  std::unique_ptr<SableWChar[]> text;  // the text parsed in one piece; names, texts and values are views into it
  XmlArena strings;  // or, for a text parsed as a stream, copies of them
  XmlArena arena;    // every node but the root, every attribute and child list
  WString keptName;  // the root's name and text, copied out when the text is released
  WString keptText;
};

}  // namespace sable

#endif  // SABLE_XML_XML_NODE_STORAGE_H
