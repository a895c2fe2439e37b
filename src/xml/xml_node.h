// The in-memory XML tree: nodes with their attributes and child nodes, and name-based queries.
#ifndef SABLE_XML_XML_NODE_H
#define SABLE_XML_XML_NODE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wide_text.h"

namespace sable {

enum class XmlNodeKind : int32_t { kElement = 0, kProcessingInstruction = 1, kComment = 2, kCData = 3 };

class XmlNode;
class XmlNodeStorage;
class XmlParseContext;

// A text that the parser takes a block at a time, so that a large file's text is never held
// whole: see XmlNode::ParseStream.
class XmlTextSource {
 public:
  // The units at the start of every block but the first that repeat the end of the block before.
  virtual size_t Overlap() const = 0;
  // The next block (the first on the first call): units[0, *length) with units[*length] zero.
  // The block before is given up. *last tells whether the text ends with this block; a block that
  // is not the last is longer than Overlap(). Throws std::bad_alloc only.
  virtual SableWChar* NextBlock(size_t* length, bool* last) = 0;

 protected:
  ~XmlTextSource() = default;
};

// One attribute of a start tag. Owned by its node's tree.
class XmlAttribute {
 public:
  WStringView Name() const { return WStringView(name_, nameLength_); }
  // Empty when the start tag gave no value.
  WStringView Value() const { return WStringView(value_, valueLength_); }
  const XmlNode* Owner() const { return owner_; }

 private:
  friend class XmlElementParser;
  const SableWChar* name_;
  const SableWChar* value_;
  const XmlNode* owner_;
  uint32_t nameLength_;
  uint32_t valueLength_;
};

// A node of the tree. A node made with the public constructor is a root: it owns the whole tree
// that ParseElement builds into it (nodes, attributes and strings live in storage that the root
// owns), so clearing or destroying it never recurses, however deep the tree. Texts, names and
// links returned by the queries stay valid until the root is cleared, parsed again or destroyed.
// Queries compare names exactly and case-sensitively, and the first match wins; "none" (nullptr,
// std::nullopt) is distinct from an empty text. A tree may be queried from several threads;
// parsing and clearing need the node to themselves.
class XmlNode {
 public:
  XmlNode() noexcept;
  ~XmlNode();
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // Deletes every child and attribute; keeps the name, text, parent link and kind.
  void Clear() noexcept;

  // Clear, and a root forgets its name and text too: it parses as a node never parsed before.
  void Reset() noexcept;

  // Clears the node and parses one element of the zero-terminated text at position into it.
  // Returns nullptr for "none" (the parse failed; what was built stays in the tree and the first
  // error of the context may have been recorded), or a position in the caller's text: after the
  // element, at a "</" when the first tag is an end tag, or at the terminator when the text ends
  // right after a child while the node already holds text. The tree does not refer to the
  // caller's text afterwards. Throws std::bad_alloc only, leaving a tree that can be cleared.
  const SableWChar* ParseElement(const SableWChar* position, XmlParseContext& context);

  // The same on text[0, length), with text[length] zero, that the node takes over and edits in
  // place to hold the tree's strings, saving a copy. The returned position (and a recorded error
  // position) points into that text, valid until the node is cleared; *rootClosed (when given)
  // tells whether the element ended with its end tag or "/>".
  const SableWChar* ParseOwnedText(std::unique_ptr<SableWChar[]> text, size_t length, XmlParseContext& context,
                                   bool* rootClosed = nullptr);

  // The same on a text taken from source a block at a time. The tree's strings are copies, zero
  // terminated, in storage that the node owns. The parser moves to the next block only between
  // markup items, while it is within the overlap; an item that would run past a block's end makes
  // the parse fail (the text seems to end there), so a caller that gets "none" after more than one
  // block parses the text again in one piece to know the real outcome. The returned position (and
  // a recorded error position) points into source's last block, valid while that block is.
  const SableWChar* ParseStream(XmlTextSource& source, XmlParseContext& context, bool* rootClosed = nullptr);

  WStringView Name() const { return WStringView(name_, nameLength_); }
  WStringView Text() const { return WStringView(text_, textLength_); }
  XmlNodeKind Kind() const { return static_cast<XmlNodeKind>(kind_); }
  const XmlNode* Parent() const { return isRoot_ ? nullptr : link_.parent; }
  size_t ChildCount() const { return childCount_; }
  const XmlNode& ChildAt(size_t i) const { return *Children()[i]; }
  size_t AttributeCount() const { return attributeCount_; }
  // What a node can hold; a text of at most 2^32 units never holds more.
  static constexpr size_t kMostAttributes = (size_t{1} << 31) - 1;
  static constexpr size_t kMostChildren = (size_t{1} << 30) - 1;
  const XmlAttribute& AttributeAt(size_t i) const { return Attributes()[i]; }

  const XmlNode* FindChild(WStringView name) const;
  std::optional<WStringView> ChildText(WStringView name) const;
  // A new list of every child of that name, in document order; throws std::bad_alloc only.
  std::vector<const XmlNode*> FindChildren(WStringView name) const;
  const XmlAttribute* FindAttribute(WStringView name) const;
  std::optional<WStringView> AttributeValue(WStringView name) const;
  // Looks only at the first child of that name.
  const XmlAttribute* ChildAttribute(WStringView child, WStringView attribute) const;
  std::optional<WStringView> ChildAttributeValue(WStringView child, WStringView attribute) const;

 private:
  friend class XmlElementParser;
  XmlNode(XmlNode* parent, XmlNodeKind kind) noexcept
      : attributeCount_(0), isRoot_(0), childCount_(0), kind_(static_cast<uint32_t>(kind)) {
    link_.parent = parent;
  }

  const XmlAttribute* Attributes() const { return static_cast<const XmlAttribute*>(block_); }
  XmlNode* const* Children() const {
    return reinterpret_cast<XmlNode* const*>(static_cast<const char*>(block_) +
                                             attributeCount_ * sizeof(XmlAttribute));
  }
  XmlNodeStorage& Storage();
  void KeepNameAndText();
  // Positions are reported into reportBase's text when it is given, else into the node's copy.
  const SableWChar* ParseText(std::unique_ptr<SableWChar[]> text, size_t length, XmlParseContext& context,
                              bool* rootClosed, const SableWChar* reportBase);

  // Kept small: a large tree is mostly nodes.
  const SableWChar* name_ = nullptr;
  const SableWChar* text_ = nullptr;
  union Link {
    XmlNode* parent;         // a child's parent
    XmlNodeStorage* storage;  // a root's storage, made on its first parse
  } link_;
  const void* block_ = nullptr;  // the attributes, then the child links
  uint32_t nameLength_ = 0;
  uint32_t textLength_ = 0;
  // The flags share the counts' words, which keeps a node at four pointers and four words.
  uint32_t attributeCount_ : 31;
  uint32_t isRoot_ : 1;
  uint32_t childCount_ : 30;
  uint32_t kind_ : 2;
};

}  // namespace sable

#endif  // SABLE_XML_XML_NODE_H
