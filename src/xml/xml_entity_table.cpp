// Entity references: matching and one-pass decoding.
#include "xml/xml_entity_table.h"

namespace sable {

// Builds the list that both MatchAt forms search in order and, beside it, the filter that
// MayStartReference reads. The limit of 9 leaves the last unit of the zeroed reference array as
// its terminator. First characters from 256 up share a single flag.
bool XmlEntityTable::Append(SableWChar character, WStringView reference) {
  if (reference.empty() || reference.size() > 9) return false;
  XmlEntity entity{};
  entity.character = character;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] == 0) return false;
    entity.reference[i] = reference[i];
  }
  entity.referenceLength = static_cast<int32_t>(reference.size());
  entries_.push_back(entity);
  const uint16_t first = static_cast<uint16_t>(reference[0]);
  if (first < 256) {
    // One bit per character, 32 to a word: "&" is 38, so it sets bit 6 of word 1.
    firstChars_[first >> 5] |= 1u << (first & 31);
  } else {
    hasWideFirstChar_ = true;
  }
  return true;
}

const XmlEntity* XmlEntityTable::MatchAt(const SableWChar* position) const {
  if (position == nullptr) return nullptr;
  for (const XmlEntity& entity : entries_) {
    int32_t i = 0;
    // A zero in the text differs from every reference character, so this stops at the end.
    while (i < entity.referenceLength && position[i] == entity.reference[i]) ++i;
    if (i == entity.referenceLength) return &entity;
  }
  return nullptr;
}

// The length is checked before any unit is compared, so no terminator is needed. position must not
// lie after end, or the subtraction would wrap to a huge count.
const XmlEntity* XmlEntityTable::MatchAt(const SableWChar* position, const SableWChar* end) const {
  const size_t available = static_cast<size_t>(end - position);
  for (const XmlEntity& entity : entries_) {
    const size_t length = static_cast<size_t>(entity.referenceLength);
    if (length > available) continue;
    size_t i = 0;
    while (i < length && position[i] == entity.reference[i]) ++i;
    if (i == length) return &entity;
  }
  return nullptr;
}

WString XmlEntityTable::Decode(const SableWChar* text) const {
  if (text == nullptr) return WString();
  return Decode(WStringView(text));
}

WString XmlEntityTable::Decode(WStringView text) const {
  WString out(text);
  SableWChar* begin = &out[0];
  out.resize(static_cast<size_t>(DecodeInPlace(begin, begin + out.size()) - begin));
  return out;
}

// A decoded character is not read again: "&amp;lt;" gives "&lt;", because read jumps 5 units past
// "&amp;" and "lt;" is then copied as it stands. Each reference has at least one unit, so write
// cannot overtake read. No terminator is written at the new end.
SableWChar* XmlEntityTable::DecodeInPlace(SableWChar* begin, SableWChar* end) const {
  SableWChar* read = begin;
  // Nothing moves until the first reference.
  while (read < end && !(MayStartReference(*read) && MatchAt(read, end))) ++read;
  SableWChar* write = read;
  while (read < end) {
    const XmlEntity* entity = MayStartReference(*read) ? MatchAt(read, end) : nullptr;
    if (entity != nullptr) {
      *write++ = entity->character;
      read += entity->referenceLength;
    } else {
      *write++ = *read++;
    }
  }
  return write;
}

const XmlEntityTable& DefaultEntityTable() {
  // A function-local static is built once, by whichever call comes first, so another file's static
  // initializer may use the table too.
  static const XmlEntityTable table = [] {
    XmlEntityTable t;
    t.Append(u'&', SABLE_WIDE("&amp;"));
    t.Append(u'"', SABLE_WIDE("&quot;"));
    t.Append(u'\'', SABLE_WIDE("&apos;"));
    t.Append(u'<', SABLE_WIDE("&lt;"));
    t.Append(u'>', SABLE_WIDE("&gt;"));
    return t;
  }();
  return table;
}

// Built at load, as the rest of the library expects, rather than on first use.
static const XmlEntityTable& kDefaultEntityTableAtLoad = DefaultEntityTable();

}  // namespace sable
