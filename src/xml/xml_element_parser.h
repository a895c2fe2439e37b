// The element parser: builds a tree from wide text in one forward pass, with an explicit stack
// in place of one call level per element level.
#ifndef SABLE_XML_XML_ELEMENT_PARSER_H
#define SABLE_XML_XML_ELEMENT_PARSER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xml/xml_arena.h"
#include "xml/xml_node.h"
#include "xml/xml_parse_context.h"

namespace sable {

// One parse of text[0, length) (text[length] is zero) into root. The text is edited in place:
// element texts and attribute values are unescaped and decoded where they stand, and the tree's
// strings are views into it, so the text must live as long as the tree. Nodes, attributes and
// child lists are taken from arena. Errors go to context with positions reported relative to
// reportBase when given (the caller's original of a copied text).
class XmlElementParser {
 public:
  XmlElementParser(XmlNode& root, XmlParseContext& context, XmlArena& arena, SableWChar* text, size_t length,
                   const SableWChar* reportBase);

  // Makes text[0, length) the first block of source (last tells whether it is the only one): the
  // parse goes on through the blocks after it, and the tree's strings are copied into strings,
  // since a block is given up once the parse has moved on. See XmlNode::ParseStream.
  void TakeStream(XmlTextSource& source, bool last, XmlArena& strings);
  XmlElementParser(const XmlElementParser&) = delete;
  XmlElementParser& operator=(const XmlElementParser&) = delete;

  // The position after the root element, at its "</" when the first tag is an end tag, at the
  // terminator when the text ends after a child, or nullptr for none. *rootClosed tells whether
  // the root element ended with its end tag or "/>".
  SableWChar* Run(bool* rootClosed);

  // After Run threw: the open elements' texts that are views into the block are dropped, since
  // the block goes with the source.
  void DropBlockTexts() noexcept;

 private:
  struct Frame {
    // Built in place: a copied temporary of mixed-size fields stalls the store that follows.
    Frame(XmlNode* openNode, uint32_t attributes, uint32_t children, bool blank)
        : node(openNode), attributeStart(attributes), childStart(children), textBlank(blank) {}
    XmlNode* node;              // the open element
    uint32_t attributeStart;    // its attributes in attributes_
    uint32_t childStart;        // its children so far in children_
    bool textBlank;             // its text is white space only
    bool textInBlock = false;   // its text is still a view into the block (with a source)
  };
  enum class Located { kNone, kEndTag, kConsumed, kStartTag };
  enum class Opened { kFailed, kClosed, kContent };

  // Between two markup items: within the overlap of the next block, cur moves to its copy there.
  void FollowBlocks(SableWChar*& cur) {
    if (cur >= switchAt_) SwitchBlock(cur);
  }
  void SwitchBlock(SableWChar*& cur);
  Located Locate(SableWChar*& p, XmlNode* parent);
  SableWChar* ParseSpecialNodes(XmlNode* parent, SableWChar* p, bool* consumed);
  Opened OpenStartTag(XmlNode* node, SableWChar*& p);
  SableWChar* ParseAttributes(XmlNode* node, SableWChar* p);
  // Character data from p up to the next unescaped "<" (or the end), with what the stretch holds.
  struct Stretch {
    SableWChar* end;  // the "<", or the end of the text
    bool special;     // holds an escape character or the start of an entity reference
    bool blank;       // holds wide white space only
  };
  Stretch ScanCharacterData(SableWChar* p) const;
  // A quoted attribute value from p up to the closing quote (or the end); a backslash escapes it.
  Stretch ScanQuoted(SableWChar* p, SableWChar quote) const;
  void StoreValue(SableWChar* start, const Stretch& stretch, XmlAttribute& attribute);
  bool StoreStretch(SableWChar* start, SableWChar* end, const SableWChar*& target, uint32_t& targetLength);
  void StoreElementText(XmlNode* node, SableWChar* start, const Stretch& stretch, bool& textBlank);
  void StoreOpenText(Frame& frame, SableWChar* start, const Stretch& stretch);
  void KeepOpenText(Frame& frame);
  // Where a string of the tree is kept: where it stands in a text parsed in one piece, else a copy.
  const SableWChar* Keep(const SableWChar* start, uint32_t length);
  // The same for a string that recurs (a name, the white space between tags): copies are shared.
  const SableWChar* KeepShared(const SableWChar* start, uint32_t length);
  SableWChar* CopyOut(const SableWChar* start, uint32_t length);
  XmlNode* NewNode(XmlNode* parent, XmlNodeKind kind);
  void Finish(XmlNode* node, uint32_t attributeStart, uint32_t childStart);
  bool CloseTop(bool closedProperly);
  void AppendChild(XmlNode* node);
  void FailAll();
  void Error(XmlParseError code, const SableWChar* at, WStringView pattern, WStringView first,
             WStringView second = WStringView());

  XmlNode& root_;
  XmlParseContext& context_;
  XmlArena& arena_;
  SableWChar* text_;
  size_t length_;
  SableWChar* end_;                           // the terminator of the block being parsed
  XmlTextSource* source_ = nullptr;           // the blocks after this one, or null
  XmlArena* strings_ = nullptr;               // where strings are copied to, with a source
  size_t overlap_ = 0;                        // units that the next block repeats
  SableWChar* switchAt_;                      // where they start in this block
  const SableWChar* reportBase_;
  bool trim_;
  SableWChar escape_;
  const XmlEntityTable* entities_;  // null when decoding is off
  bool sse2_;                       // the block scans run
  bool rootClosed_ = false;
  bool special_[256];  // the escape character and the first characters of entity references
  bool wideSpecial_;   // some such character lies above U+00FF
  bool allSpecial_;    // some such character is not marked kXmlMaybeSpecial: every stretch is checked
  std::vector<Frame> frames_;
  std::vector<XmlAttribute> attributes_;  // attributes of the open elements, innermost last
  std::vector<XmlNode*> children_;        // finished children of the open elements, innermost last
  // The copies that KeepShared last made, by a hash of their units.
  struct SharedCopy {
    const SableWChar* units = nullptr;
    uint32_t length = 0;
  };
  static constexpr size_t kSharedSlots = 256;
  static constexpr uint32_t kLongestShared = 64;
  SharedCopy shared_[kSharedSlots];
};

}  // namespace sable

#endif  // SABLE_XML_XML_ELEMENT_PARSER_H
