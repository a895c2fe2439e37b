// Fuzz target: the reading of a configuration file's bytes, in either encoding, into a root; the
// same bytes taken in small blocks, and scanned without SSE2, must give the same outcome and tree,
// and a success the tree of the whole text parsed in one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "config/parse_config_file.h"
#include "xml/xml_node.h"
#include "xml/xml_parse_context.h"
#include "xml/xml_scan_mode.h"

namespace {

// The two trees hold the same kinds, names, texts and attributes in the same order; walked with
// a list of pairs, since a tree may be deeper than the stack.
bool SameTree(const sable::XmlNode& a, const sable::XmlNode& b) {
  std::vector<std::pair<const sable::XmlNode*, const sable::XmlNode*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->Kind() != y->Kind() || x->Name() != y->Name() || x->Text() != y->Text() ||
        x->AttributeCount() != y->AttributeCount() || x->ChildCount() != y->ChildCount()) {
      return false;
    }
    for (size_t i = 0; i < x->AttributeCount(); ++i) {
      const sable::XmlAttribute& p = x->AttributeAt(i);
      const sable::XmlAttribute& q = y->AttributeAt(i);
      if (p.Name() != q.Name() || p.Value() != q.Value()) return false;
    }
    for (size_t i = 0; i < x->ChildCount(); ++i) pending.emplace_back(&x->ChildAt(i), &y->ChildAt(i));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  sable::XmlNode root;
  const int32_t outcome = sable::ParseConfigBytes(bytes.get(), size, root);
  if (outcome != 0 && outcome != 1) std::abort();
  // Read again into a root that holds a tree: it must end cleanly, but need not give a fresh
  // parse's outcome, since a root that kept a text from the parse before does not read its first
  // character data.
  sable::XmlNode reused;
  sable::ParseConfigBytes(bytes.get(), size, reused);
  const int32_t again = sable::ParseConfigBytes(bytes.get(), size, reused);
  if (again != 0 && again != 1) std::abort();

  sable::XmlNode blocks;
  if (sable::ParseConfigBytesInBlocks(bytes.get(), size, blocks, 256, 64) != outcome) std::abort();
  sable::AllowXmlSse2(false);
  sable::XmlNode scalar;
  const int32_t scalarResult = sable::ParseConfigBytes(bytes.get(), size, scalar);
  sable::AllowXmlSse2(true);
  if (scalarResult != outcome) std::abort();
  // A failed parse leaves what it built; only successful trees are compared, also with the tree
  // of the whole text parsed in one piece, whose strings are views into that text.
  if (outcome == 1 && (!SameTree(root, blocks) || !SameTree(root, scalar))) std::abort();
  if (outcome == 1) {
    const sable::WString text = sable::DecodeConfigText(bytes.get(), size);
    sable::XmlParseContext context;
    sable::XmlNode onePiece;
    if (onePiece.ParseElement(text.c_str(), context) == nullptr || !SameTree(root, onePiece)) std::abort();
  }
  return 0;
}
