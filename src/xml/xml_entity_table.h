// The table of entity references with which element text and attribute values are decoded.
#ifndef SABLE_XML_XML_ENTITY_TABLE_H
#define SABLE_XML_XML_ENTITY_TABLE_H

#include <cstdint>
#include <vector>

#include "platform/wide_text.h"

namespace sable {

struct XmlEntity {
  SableWChar character;        // the character the reference stands for
  SableWChar reference[10];    // the reference text, at most 9 characters, zero-terminated
  int32_t referenceLength;     // characters of the reference
};

// An ordered list of entity references, copied in. Read-only once built; may then be read from
// any thread.
class XmlEntityTable {
 public:
  // Appends an entry. Refuses (false) a reference that is empty, longer than 9 characters or
  // holds a zero character: such an entry could never be matched, or would not advance a
  // decode. Throws std::bad_alloc only.
  bool Append(SableWChar character, WStringView reference);

  size_t Count() const { return entries_.size(); }
  const XmlEntity& At(size_t i) const { return entries_[i]; }

  // The first entry, in table order, whose whole reference starts at position; compared
  // exactly, never past the zero terminator. nullptr when none matches.
  const XmlEntity* MatchAt(const SableWChar* position) const;
  // The same within [position, end): a reference must lie wholly before end.
  const XmlEntity* MatchAt(const SableWChar* position, const SableWChar* end) const;

  // A new text with every reference replaced by its character, in one forward pass. A null
  // text decodes to the empty text.
  WString Decode(const SableWChar* text) const;
  WString Decode(WStringView text) const;

  // Decodes [begin, end) in place (the result is never longer) and returns its new end.
  SableWChar* DecodeInPlace(SableWChar* begin, SableWChar* end) const;

  // True when c is the first character of some reference; a cheap filter for the decoder.
  bool MayStartReference(SableWChar c) const {
    const uint16_t u = static_cast<uint16_t>(c);
    return u < 256 ? (firstChars_[u >> 5] >> (u & 31)) & 1u : hasWideFirstChar_;
  }
  bool HasWideFirstChar() const { return hasWideFirstChar_; }

 private:
  std::vector<XmlEntity> entries_;
  uint32_t firstChars_[8] = {};
  bool hasWideFirstChar_ = false;
};

// The process-wide table of the five predefined references: &amp; &quot; &apos; &lt; &gt;.
const XmlEntityTable& DefaultEntityTable();

}  // namespace sable

#endif  // SABLE_XML_XML_ENTITY_TABLE_H
