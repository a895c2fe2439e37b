// Fuzz target: ParseElement on arbitrary wide text with arbitrary settings. The first byte picks
// the settings and whether the rest is read as bytes (one unit each) or as UTF-16LE units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "xml/xml_node.h"
#include "xml/xml_parse_context.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every node is reachable without recursion, with consistent links, and every view is readable.
void Walk(const sable::XmlNode& root) {
  std::vector<const sable::XmlNode*> pending{&root};
  size_t sum = 0;
  while (!pending.empty()) {
    const sable::XmlNode* node = pending.back();
    pending.pop_back();
    for (SableWChar c : node->Name()) sum += static_cast<size_t>(c);
    for (SableWChar c : node->Text()) sum += static_cast<size_t>(c);
    for (size_t i = 0; i < node->AttributeCount(); ++i) {
      const sable::XmlAttribute& attribute = node->AttributeAt(i);
      Check(attribute.Owner() == node);
      for (SableWChar c : attribute.Value()) sum += static_cast<size_t>(c);
      Check(node->FindAttribute(attribute.Name()) != nullptr);
    }
    for (size_t i = 0; i < node->ChildCount(); ++i) {
      const sable::XmlNode& child = node->ChildAt(i);
      Check(child.Parent() == node);
      Check(!child.Name().empty());
      pending.push_back(&child);
    }
  }
  volatile size_t sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  sable::XmlParseContext context;
  context.trimText = (mode & 1) != 0;
  context.decodeEntities = (mode & 2) == 0;
  context.tolerateMismatchedEndTags = (mode & 4) != 0;
  context.escapeCharacter = (mode & 8) != 0 ? u'^' : ((mode & 16) != 0 ? 0 : u'\\');
  const bool units = (mode & 32) != 0;
  const size_t length = units ? size / 2 : size;
  // An exact-size heap copy, so that a read past the terminator is caught.
  std::unique_ptr<SableWChar[]> text(new SableWChar[length + 1]);
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<SableWChar>(units ? (data[2 * i] | (data[2 * i + 1] << 8)) : data[i]);
  }
  text[length] = 0;
  const SableWChar* begin = text.get();

  sable::XmlNode root;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass carries the root's name and text over
    const SableWChar* end = root.ParseElement(begin, context);
    Check(end == nullptr || (end >= begin && end <= begin + length));
    if (context.errorSet) {
      Check(context.errorPosition >= begin && context.errorPosition <= begin + length);
      Check(!context.errorText.empty());
    }
    Walk(root);
  }
  root.Clear();
  Walk(root);
  return 0;
}
