// Node queries, clearing and the root's storage.
#include "xml/xml_node.h"

#include <cstring>
#include <functional>
#include <new>

#include "xml/xml_element_parser.h"
#include "xml/xml_node_storage.h"

namespace sable {

// A new node is a root without storage; Storage() creates that on the first parse.
XmlNode::XmlNode() noexcept : attributeCount_(0), isRoot_(1), childCount_(0), kind_(0) {
  link_.storage = nullptr;
}

// Children live in the root's arena and own nothing, so nothing here walks the tree.
XmlNode::~XmlNode() {
  if (isRoot_) delete link_.storage;
}

XmlNodeStorage& XmlNode::Storage() {
  if (link_.storage == nullptr) link_.storage = new XmlNodeStorage();
  return *link_.storage;
}

// Clear calls this only once storage exists. It moves the root's name and text into strings that
// outlive the parsed text.
void XmlNode::KeepNameAndText() {
  XmlNodeStorage& storage = *link_.storage;
  const auto keep = [](const SableWChar*& text, uint32_t length, WString& kept) {
    if (length == 0) {
      text = nullptr;
      return;
    }
    // std::less orders pointers into unrelated buffers, which the built-in comparison does not
    // guarantee.
    const std::less<const SableWChar*> before;
    // A view already wholly inside kept stays as it is, so a second Clear in a row copies nothing.
    if (!before(text, kept.data()) && !before(kept.data() + kept.size(), text + length)) return;
    // The copy is complete before anything changes, so a failed allocation leaves both the view
    // and kept as they were. The pointer is taken after the swap because a short string may hold
    // its units inside the object.
    WString copy(text, length);
    kept.swap(copy);
    text = kept.data();
  };
  keep(name_, nameLength_, storage.keptName);
  keep(text_, textLength_, storage.keptText);
}

// Empties the node but keeps a root's name and text. The order matters: they are copied out before
// the buffer and the string copies they may point into are released.
void XmlNode::Clear() noexcept {
  block_ = nullptr;
  attributeCount_ = 0;
  childCount_ = 0;
  if (!isRoot_ || link_.storage == nullptr) return;
  link_.storage->arena.Release();
  // The copy can throw, and an exception leaving a noexcept function would end the process.
  try {
    KeepNameAndText();
  } catch (...) {
    return;  // the name or text may still point into the text or the copies: keep them
  }
  link_.storage->text.reset();
  link_.storage->strings.Release();
}

// Goes further than Clear: the name and text are dropped as well.
void XmlNode::Reset() noexcept {
  // Forgotten before Clear, which would otherwise copy them out to keep them.
  name_ = nullptr;
  text_ = nullptr;
  nameLength_ = 0;
  textLength_ = 0;
  Clear();
  if (isRoot_ && link_.storage != nullptr) {
    link_.storage->keptName.clear();
    link_.storage->keptText.clear();
  }
}

// A null position empties the node and returns null, while the name and text stay.
const SableWChar* XmlNode::ParseElement(const SableWChar* position, XmlParseContext& context) {
  if (position == nullptr) {
    Clear();
    return nullptr;
  }
  // Copied before clearing: the caller's text may be one of this tree's own strings.
  const size_t length = WideLength(position);
  // The extra unit holds the terminator that the parser needs at text[length]: "<a/>" has length
  // 4, and 5 units are copied.
  std::unique_ptr<SableWChar[]> text(new SableWChar[length + 1]);
  std::memcpy(text.get(), position, (length + 1) * sizeof(SableWChar));
  return ParseText(std::move(text), length, context, nullptr, position);
}

// With no report base, the returned position points into the buffer that the root's storage now
// owns.
const SableWChar* XmlNode::ParseOwnedText(std::unique_ptr<SableWChar[]> text, size_t length,
                                          XmlParseContext& context, bool* rootClosed) {
  return ParseText(std::move(text), length, context, rootClosed, nullptr);
}

// The blocks stay with source, so storage.text remains unset and the tree's strings go to
// storage.strings. TakeStream must come before Run, which otherwise would treat the first block as
// the whole text.
const SableWChar* XmlNode::ParseStream(XmlTextSource& source, XmlParseContext& context, bool* rootClosed) {
  Clear();
  XmlNodeStorage& storage = Storage();
  size_t length = 0;
  bool last = true;
  SableWChar* begin = source.NextBlock(&length, &last);
  XmlElementParser parser(*this, context, storage.arena, begin, length, nullptr);
  parser.TakeStream(source, last, storage.strings);
  bool closed = false;
  SableWChar* end = nullptr;
  try {
    end = parser.Run(&closed);
  } catch (...) {
    parser.DropBlockTexts();
    throw;
  }
  if (rootClosed != nullptr) *rootClosed = closed;
  return end;
}

const SableWChar* XmlNode::ParseText(std::unique_ptr<SableWChar[]> text, size_t length, XmlParseContext& context,
                                     bool* rootClosed, const SableWChar* reportBase) {
  // Must precede the assignment to storage.text, which frees the old buffer: the name and text are
  // copied out of it here.
  Clear();
  XmlNodeStorage& storage = Storage();
  storage.text = std::move(text);
  SableWChar* begin = storage.text.get();
  XmlElementParser parser(*this, context, storage.arena, begin, length, reportBase);
  bool closed = false;
  SableWChar* end = parser.Run(&closed);
  if (rootClosed != nullptr) *rootClosed = closed;
  // Tested before the subtraction, which would turn a null end into a meaningless position.
  if (end == nullptr) return nullptr;
  // The copy matches the caller's text unit for unit before parsing, so the offset carries over:
  // an end 4 units into the copy becomes reportBase + 4.
  return reportBase != nullptr ? reportBase + (end - begin) : end;
}

// Looks at direct children only and returns the first match. The node lives in the root's arena,
// so the pointer is good only until the root is cleared or parsed again.
const XmlNode* XmlNode::FindChild(WStringView name) const {
  XmlNode* const* children = Children();
  for (uint32_t i = 0; i < childCount_; ++i) {
    if (children[i]->Name() == name) return children[i];
  }
  return nullptr;
}

// No value means no such child; an empty view means the child is there without text.
std::optional<WStringView> XmlNode::ChildText(WStringView name) const {
  const XmlNode* child = FindChild(name);
  if (child == nullptr) return std::nullopt;
  return child->Text();
}

std::vector<const XmlNode*> XmlNode::FindChildren(WStringView name) const {
  std::vector<const XmlNode*> found;
  XmlNode* const* children = Children();
  for (uint32_t i = 0; i < childCount_; ++i) {
    if (children[i]->Name() == name) found.push_back(children[i]);
  }
  return found;
}

const XmlAttribute* XmlNode::FindAttribute(WStringView name) const {
  const XmlAttribute* attributes = Attributes();
  for (uint32_t i = 0; i < attributeCount_; ++i) {
    if (attributes[i].Name() == name) return &attributes[i];
  }
  return nullptr;
}

std::optional<WStringView> XmlNode::AttributeValue(WStringView name) const {
  const XmlAttribute* attribute = FindAttribute(name);
  if (attribute == nullptr) return std::nullopt;
  return attribute->Value();
}

// Only the first child of that name is asked: if it lacks the attribute, the result is null even
// when a later child of the same name has it.
const XmlAttribute* XmlNode::ChildAttribute(WStringView child, WStringView attribute) const {
  const XmlNode* node = FindChild(child);
  return node != nullptr ? node->FindAttribute(attribute) : nullptr;
}

// No value covers both a missing child and a missing attribute.
std::optional<WStringView> XmlNode::ChildAttributeValue(WStringView child, WStringView attribute) const {
  const XmlAttribute* found = ChildAttribute(child, attribute);
  if (found == nullptr) return std::nullopt;
  return found->Value();
}

}  // namespace sable
