// The element parser. Each open element is a frame on an explicit stack; a child's outcome is
// "delivered" to its parent's content loop exactly where a recursive parser would return to it.
#include "xml/xml_element_parser.h"

#include <cstring>
#include <memory>
#include <new>
#include "platform/cpu_features.h"
#if SABLE_SSE2_PATH
#include <emmintrin.h>
#endif

#include "xml/xml_char_class.h"
#include "xml/xml_scan_mode.h"
#include "xml/xml_scanner.h"

namespace sable {
namespace {

const SableWChar kCommentName[] = SABLE_WIDE("#COMMENT");
const SableWChar kCDataName[] = SABLE_WIDE("#CDATA");
const SableWChar kPiEnd[] = SABLE_WIDE("?>");
const SableWChar kCommentStart[] = SABLE_WIDE("<!--");
const SableWChar kCommentEnd[] = SABLE_WIDE("-->");
const SableWChar kCDataStart[] = SABLE_WIDE("<![CDATA[");
const SableWChar kCDataEnd[] = SABLE_WIDE("]]>");

// The error messages are the system's own, which callers may match on: "wel-formed" and the
// trailing space stay as they have always been written.
const SableWChar kEmptyTagNotClosedText[] = SABLE_WIDE("Element must be closed.");
const SableWChar kElementNotClosedText[] = SABLE_WIDE("%s must be closed with </%s>");
const SableWChar kChildNotClosedText[] = SABLE_WIDE("it must be closed with </%s>");
const SableWChar kEndTagMismatchText[] = SABLE_WIDE("'<%s> ... </%s>' is not wel-formed.");
const SableWChar kAttributeErrorText[] = SABLE_WIDE("<%s> attribute has error ");

// A zero in the text differs from every pattern character, so this never passes the end.
bool StartsWithNoCase(const SableWChar* p, const SableWChar* pattern, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (FoldAsciiCase(p[i]) != FoldAsciiCase(pattern[i])) return false;
  }
  return true;
}

// The parser owns the text it walks; the shared scanners take it as const.
SableWChar* Mutable(const SableWChar* p) { return const_cast<SableWChar*>(p); }

uint32_t Length(const SableWChar* start, const SableWChar* end) { return static_cast<uint32_t>(end - start); }

// Exact equality of n units at a and b, four at a time (the last four may overlap the ones
// before): names are short, but most are longer than four, and many are compared.
inline bool SameUnits(const SableWChar* a, const SableWChar* b, size_t n) {
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  uint64_t x;
  uint64_t y;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 4, 8);
  std::memcpy(&y, b + n - 4, 8);
  return x == y;
}

// Exact equality of two names.
bool SameText(WStringView a, WStringView b) { return a.size() == b.size() && SameUnits(a.data(), b.data(), a.size()); }

// The end of an end tag's name at s when that name is name, else nullptr; textEnd is the
// terminator's position. Names come from start tags, which end at " >" and the terminator too,
// so equal units followed by a space or ">" are the name a scan would find. Compared four units at
// a time: most end tags close the element just opened.
inline SableWChar* MatchEndName(SableWChar* s, WStringView name, const SableWChar* textEnd) {
  const size_t n = name.size();
  if (static_cast<size_t>(textEnd - s) < n) return nullptr;
  if (!SameUnits(s, name.data(), n)) return nullptr;
  const SableWChar after = s[n];
  if (after != u' ' && after != u'>') return nullptr;
  return s + n;
}

// The first character from p in class Mask; unrolled, since names are short but many. Every class
// holds the terminator, so no character after it is read.
template <uint8_t Mask, typename Char>
Char* ScanUntil(Char* p) {
  for (;;) {
    if (XmlCharClass(p[0]) & Mask) return p;
    if (XmlCharClass(p[1]) & Mask) return p + 1;
    if (XmlCharClass(p[2]) & Mask) return p + 2;
    if (XmlCharClass(p[3]) & Mask) return p + 3;
    p += 4;
  }
}

// Taken as uint64_t so that 32-bit builds see no comparison that is always true.
bool FitsIn32Bits(uint64_t n) { return n <= 0xFFFFFFFFull; }


#if SABLE_SSE2_PATH
// Character data eight units at a time while they lie before end: finds the first "<", backslash
// or zero, and notes an "&" or a character that is not ASCII white space before it. True when the
// stretch ends at p; false when p is where the unit-at-a-time scan goes on (anything that is not
// ASCII goes there, since that scan knows the wide white space).
SABLE_TARGET_SSE2 bool BlockScanText(SableWChar*& p, const SableWChar* end, bool& special, bool& blank) {
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'<')),
                                                   _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\'))),
                                      _mm_cmpeq_epi16(v, zero));
    const int stopMask = _mm_movemask_epi8(stop);
    const int before = stopMask != 0 ? (stopMask & -stopMask) - 1 : 0xFFFF;
    const int ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(v, 7), zero));
    if (~ascii & before) return false;
    const __m128i controls = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(9)), _mm_set1_epi16(4)), zero);
    const __m128i space = _mm_or_si128(controls, _mm_cmpeq_epi16(v, _mm_set1_epi16(u' ')));
    if (~_mm_movemask_epi8(space) & before) blank = false;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'&'))) & before) special = true;
    if (stopMask == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctz(static_cast<unsigned>(stopMask)) / 2;
    if (*p != u'\\') return true;
    // A backslash steps over itself and the character after it, both part of the stretch.
    special = true;
    blank = false;
    if (p[1] == 0) {
      ++p;
      return true;
    }
    special |= (XmlCharClass(p[1]) & kXmlMaybeSpecial) != 0;
    p += 2;
  }
  return false;
}

// A quoted value eight units at a time while they lie before end: finds the first quote,
// backslash or zero, and notes an "&" before it. True when the value ends at p.
SABLE_TARGET_SSE2 bool BlockScanQuoted(SableWChar*& p, const SableWChar* end, SableWChar quote, bool& special) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i quotes = _mm_set1_epi16(static_cast<int16_t>(quote));
  while (end - p >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(v, quotes), _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\'))), _mm_cmpeq_epi16(v, zero));
    const int stopMask = _mm_movemask_epi8(stop);
    const int before = stopMask != 0 ? (stopMask & -stopMask) - 1 : 0xFFFF;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'&'))) & before) special = true;
    if (stopMask == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctz(static_cast<unsigned>(stopMask)) / 2;
    if (*p != u'\\') return true;
    // A backslash steps over itself and the character after it, both part of the value.
    special = true;
    if (p[1] == 0) {
      ++p;
      return true;
    }
    p += 2;
  }
  return false;
}
#endif

}  // namespace

XmlElementParser::XmlElementParser(XmlNode& root, XmlParseContext& context, XmlArena& arena, SableWChar* text,
                                   size_t length, const SableWChar* reportBase)
    : root_(root),
      context_(context),
      arena_(arena),
      text_(text),
      length_(length),
      end_(text + length),
      switchAt_(end_ + 1),
      reportBase_(reportBase),
      trim_(context.trimText),
      escape_(context.escapeCharacter),
      entities_(context.decodeEntities ? context.entityTable : nullptr),
      sse2_(XmlUsesSse2()) {
  allSpecial_ = false;
  for (unsigned c = 0; c < 256; ++c) {
    special_[c] = (escape_ != 0 && static_cast<uint16_t>(escape_) == c) ||
                  (entities_ != nullptr && entities_->MayStartReference(static_cast<SableWChar>(c)));
    if (special_[c] && !(XmlCharClass(static_cast<SableWChar>(c)) & kXmlMaybeSpecial)) allSpecial_ = true;
  }
  wideSpecial_ = static_cast<uint16_t>(escape_) >= 256 || (entities_ != nullptr && entities_->HasWideFirstChar());
  if (wideSpecial_) allSpecial_ = true;
  arena_.Expect(length * sizeof(SableWChar));
}

void XmlElementParser::TakeStream(XmlTextSource& source, bool last, XmlArena& strings) {
  source_ = &source;
  strings_ = &strings;
  overlap_ = source.Overlap();
  switchAt_ = last ? end_ + 1 : end_ - overlap_;
}

void XmlElementParser::SwitchBlock(SableWChar*& cur) {
  // An item that ran to the block's end may not have ended there: cur stays on the block's end,
  // so this parse fails and the text is parsed again in one block.
  if (cur >= end_) return;
  for (Frame& frame : frames_) KeepOpenText(frame);
  const size_t offset = static_cast<size_t>(cur - switchAt_);
  size_t length = 0;
  bool last = true;
  text_ = source_->NextBlock(&length, &last);
  length_ = length;
  end_ = text_ + length_;
  cur = text_ + offset;
  switchAt_ = last ? end_ + 1 : end_ - overlap_;
}

SableWChar* XmlElementParser::Run(bool* rootClosed) {
  *rootClosed = false;
  // Lengths are held in 32 bits; only a 64-bit process could be handed a longer text.
  if (!FitsIn32Bits(length_)) return nullptr;

  SableWChar* p = text_;
  const Located where = Locate(p, nullptr);
  if (where == Located::kNone) return nullptr;
  if (where == Located::kEndTag) return p;
  if (*p == 0) return nullptr;
  const Opened opened = OpenStartTag(&root_, p);
  if (opened == Opened::kFailed) return nullptr;
  if (opened == Opened::kClosed) {
    *rootClosed = true;
    return p;
  }

  SableWChar* cur = p;
  SableWChar* result = nullptr;
  bool delivered = false;  // result holds the outcome of a child of the top frame
  for (;;) {
    if (!delivered) {
      FollowBlocks(cur);
      if (*cur == 0) {
        if (!CloseTop(false)) break;
        result = cur;
        delivered = true;
        continue;
      }
      SableWChar* q = cur;
      XmlNode* parent = frames_.back().node;
      const Located located = Locate(q, parent);
      if (located == Located::kNone) {
        result = nullptr;
      } else if (located != Located::kStartTag) {
        result = q;
      } else if (*q == 0) {
        result = nullptr;
      } else {
        XmlNode* child = NewNode(parent, XmlNodeKind::kElement);
        const Opened childOpened = OpenStartTag(child, q);
        if (childOpened == Opened::kContent) {
          cur = q;
          continue;
        }
        AppendChild(child);
        result = childOpened == Opened::kClosed ? q : nullptr;
      }
    }
    delivered = false;
    if (result == nullptr) {
      FailAll();
      return nullptr;
    }
    cur = result;
    FollowBlocks(cur);
    Frame& top = frames_.back();
    if (cur[0] == u'<' && cur[1] == u'/') {
      SableWChar* nameStart = Mutable(SkipSpace(cur + 2));
      if (SableWChar* matched = MatchEndName(nameStart, top.node->Name(), end_)) {
        cur = matched + 1;
        if (!CloseTop(true)) break;
        result = cur;
        delivered = true;
        continue;
      }
      SableWChar* nameEnd = nameStart;
      nameEnd = ScanUntil<kXmlEndNameEnd>(nameEnd);
      if (*nameEnd == 0) {
        Error(XmlParseError::kElementNotClosed, nameStart, kChildNotClosedText, top.node->Name());
        FailAll();
        return nullptr;
      }
      cur = nameEnd + 1;
      const WStringView endName(nameStart, Length(nameStart, nameEnd));
      if (SameText(endName, top.node->Name())) {
        if (!CloseTop(true)) break;
        result = cur;
        delivered = true;
        continue;
      }
      if (context_.tolerateMismatchedEndTags) continue;
      Error(XmlParseError::kEndTagMismatch, cur, kEndTagMismatchText, top.node->Name(), endName);
      FailAll();
      return nullptr;
    }
    if (top.textBlank && *cur != u'<') {
      const Stretch stretch = ScanCharacterData(cur);
      if (*stretch.end != u'<') {
        Error(XmlParseError::kElementNotClosed, cur, kChildNotClosedText, top.node->Name());
        FailAll();
        return nullptr;
      }
      StoreOpenText(top, cur, stretch);
      cur = stretch.end;
    }
  }
  *rootClosed = rootClosed_;
  return cur;
}

inline XmlElementParser::Located XmlElementParser::Locate(SableWChar*& p, XmlNode* parent) {
  while (*p != u'<') {
    if (*p == 0) return Located::kNone;
    ++p;
  }
  if (p[1] == u'/') return Located::kEndTag;
  // Only "<?" and "<!" can start markup that is passed over; anything else is a start tag.
  if (p[1] == u'?' || p[1] == u'!') {
    bool consumed = false;
    p = ParseSpecialNodes(parent, p, &consumed);
    if (consumed) return Located::kConsumed;
  }
  return Located::kStartTag;
}

inline SableWChar* XmlElementParser::ParseSpecialNodes(XmlNode* parent, SableWChar* p, bool* consumed) {
  // A comment or CDATA section: a child of parent (and the pass ends), or dropped before the root.
  const auto section = [&](size_t startLength, const SableWChar* end, size_t endLength, XmlNodeKind kind,
                           const SableWChar* name, uint32_t nameLength) {
    const SableWChar* after = nullptr;
    SableWChar* at = Mutable(FindNoCaseUnescaped(p, end, endLength, escape_, &after));
    // A missing terminator: the section runs to the end of the text.
    SableWChar* next = *at != 0 ? Mutable(after) : at;
    if (parent != nullptr) {
      XmlNode* node = NewNode(parent, kind);
      node->name_ = name;
      node->nameLength_ = nameLength;
      SableWChar* contentStart = p + startLength;
      if (at > contentStart) {
        node->textLength_ = Length(contentStart, at);
        node->text_ = Keep(contentStart, node->textLength_);
      }
      children_.push_back(node);
      *consumed = true;
    }
    p = next;
  };

  *consumed = false;
  for (;;) {
    bool any = false;
    p = Mutable(SkipSpace(p));
    if (p[0] == u'<' && p[1] == u'?') {
      const SableWChar* after = nullptr;
      SableWChar* at = Mutable(FindNoCaseUnescaped(p, kPiEnd, 2, escape_, &after));
      p = *at != 0 ? Mutable(after) : at;
      any = true;
    }
    p = Mutable(SkipSpace(p));
    if (StartsWithNoCase(p, kCommentStart, 4)) {
      section(4, kCommentEnd, 3, XmlNodeKind::kComment, kCommentName, 8);
      if (*consumed) return p;
      any = true;
    }
    p = Mutable(SkipSpace(p));
    if (StartsWithNoCase(p, kCDataStart, 9)) {
      section(9, kCDataEnd, 3, XmlNodeKind::kCData, kCDataName, 6);
      if (*consumed) return p;
      any = true;
    }
    if (!any) return p;
  }
}

// Inlined into the content loop by force: it runs once per element, and the saves and restores
// of a call cost more than most of its steps.
__attribute__((always_inline)) inline XmlElementParser::Opened XmlElementParser::OpenStartTag(XmlNode* node,
                                                                                             SableWChar*& p) {
  SableWChar* nameStart = p + 1;
  SableWChar* q = nameStart;
  q = ScanUntil<kXmlStartNameEnd>(q);
  const uint32_t attributeStart = static_cast<uint32_t>(attributes_.size());
  const uint32_t childStart = static_cast<uint32_t>(children_.size());
  if (*q == 0) {
    Finish(node, attributeStart, childStart);
    return Opened::kFailed;
  }
  if (q > nameStart) {
    node->nameLength_ = Length(nameStart, q);
    node->name_ = KeepShared(nameStart, node->nameLength_);
  }
  SableWChar* r = (*q == u'>' || *q == u'/') ? q : ParseAttributes(node, q);
  if (r == nullptr) {
    Finish(node, attributeStart, childStart);
    return Opened::kFailed;
  }
  if (*r == u'/') {
    Finish(node, attributeStart, childStart);
    if (r[1] == u'>') {
      p = r + 2;
      return Opened::kClosed;
    }
    Error(XmlParseError::kEmptyTagNotClosed, r + 1, kEmptyTagNotClosedText, WStringView());
    return Opened::kFailed;
  }
  bool blank = node->textLength_ == 0 || IsWhiteSpaceOnly(node->Text());
  SableWChar* cur = r;
  if (blank) {
    const Stretch stretch = ScanCharacterData(r + 1);
    if (*stretch.end != u'<') {
      Error(XmlParseError::kElementNotClosed, r + 1, kElementNotClosedText, node->Name(), node->Name());
      Finish(node, attributeStart, childStart);
      return Opened::kFailed;
    }
    StoreElementText(node, r + 1, stretch, blank);
    cur = stretch.end;
    // Most elements hold only text: when their own end tag follows, close them here. The content
    // loop would find that end tag as its first step and end the element the same way; anything
    // else goes to the loop, which starts again at the same "<".
    if (cur[1] == u'/') {
      if (SableWChar* endEnd = MatchEndName(Mutable(SkipSpace(cur + 2)), node->Name(), end_)) {
        Finish(node, attributeStart, childStart);
        p = endEnd + 1;
        return Opened::kClosed;
      }
    }
  }
  // A root that kept text from an earlier parse does not read its first character data.
  frames_.emplace_back(node, attributeStart, childStart, blank);
  p = cur;
  return Opened::kContent;
}

inline SableWChar* XmlElementParser::ParseAttributes(XmlNode* node, SableWChar* p) {
  for (;;) {
    if (*p == 0) return nullptr;
    p = Mutable(SkipSpace(p));
    if (*p == u'/' || *p == u'>') return p;
    SableWChar* nameStart = p;
    // Only a space or "=" ends an attribute name, wherever it is.
    p = ScanUntil<kXmlAttrNameEnd>(p);
    if (*p == 0) {
      Error(XmlParseError::kAttributeError, nameStart, kAttributeErrorText, node->Name());
      return nullptr;
    }
    attributes_.emplace_back();
    XmlAttribute& attribute = attributes_.back();
    attribute.nameLength_ = Length(nameStart, p);
    attribute.name_ = KeepShared(nameStart, attribute.nameLength_);
    attribute.value_ = nullptr;
    attribute.valueLength_ = 0;
    attribute.owner_ = node;
    p = Mutable(SkipSpace(p));
    if (*p != u'=') continue;
    p = Mutable(SkipSpace(p + 1));
    if (*p == u'"' || *p == u'\'') {
      SableWChar* start = p + 1;
      const Stretch value = ScanQuoted(start, *p);
      StoreValue(start, value, attribute);
      if (*value.end == 0) return nullptr;
      p = value.end + 1;
    } else {
      // The set " >" holds no backslash, so escapes play no part in finding its end.
      SableWChar* end = p;
      unsigned any = 0;
      for (uint8_t bits; !((bits = XmlCharClass(*end)) & kXmlEndNameEnd); ++end) any |= bits;
      StoreValue(p, Stretch{end, allSpecial_ || (any & kXmlMaybeSpecial) != 0, false}, attribute);
      p = end;
    }
  }
}

inline XmlElementParser::Stretch XmlElementParser::ScanCharacterData(SableWChar* p) const {
  bool special = allSpecial_;
  bool blank = true;
  // Most stretches are the line end and indentation between two tags: passed over one unit at a
  // time, which costs less than setting up the block scan. ASCII white space is never special
  // unless every character is.
  while (IsAsciiSpace(*p)) ++p;
  if (*p == u'<') return Stretch{p, special, blank};
#if SABLE_SSE2_PATH
  if (sse2_ && BlockScanText(p, end_, special, blank)) return Stretch{p, special, blank};
#endif
  // The OR of the classes tells whether anything special was seen, the AND whether all was blank.
  unsigned any = 0;
  unsigned all = kXmlWideSpace;
  for (;;) {
    const uint8_t bits = XmlCharClass(*p);
    if (bits & kXmlTextStop) {
      if (*p != u'\\') break;
      any |= bits;
      all &= bits;
      if (p[1] == 0) {
        ++p;
        break;
      }
      const uint8_t next = XmlCharClass(p[1]);
      any |= next;
      all &= next;
      p += 2;
      continue;
    }
    any |= bits;
    all &= bits;
    ++p;
  }
  return Stretch{p, special || (any & kXmlMaybeSpecial) != 0, blank && (all & kXmlWideSpace) != 0};
}

inline bool XmlElementParser::StoreStretch(SableWChar* start, SableWChar* end, const SableWChar*& target,
                                    uint32_t& targetLength) {
  if (trim_) {
    while (start < end && IsWideSpace(*start)) ++start;
    while (end > start && IsWideSpace(end[-1])) --end;
  }
  if (start >= end) {
    // The target stays, and is decoded again like a freshly stored text. The parser's texts
    // are all writable: views into its own text, or the root's kept copy.
    if (entities_ != nullptr && targetLength != 0) {
      // A copy may be shared, so it is decoded as a copy of its own.
      SableWChar* t = strings_ != nullptr ? CopyOut(target, targetLength) : Mutable(target);
      targetLength = Length(t, entities_->DecodeInPlace(t, t + targetLength));
      target = t;
    }
    return false;
  }
  bool work = false;
  for (const SableWChar* c = start; c < end; ++c) {
    const uint16_t u = static_cast<uint16_t>(*c);
    if (u < 256 ? special_[u] : wideSpecial_) {
      work = true;
      break;
    }
  }
  if (work) {
    if (escape_ != 0) end = CopyUnescaped(start, end, escape_, start);
    if (entities_ != nullptr) end = entities_->DecodeInPlace(start, end);
  }
  targetLength = Length(start, end);
  target = Keep(start, targetLength);
  return true;
}

inline XmlElementParser::Stretch XmlElementParser::ScanQuoted(SableWChar* p, SableWChar quote) const {
  bool special = allSpecial_;
#if SABLE_SSE2_PATH
  if (sse2_ && BlockScanQuoted(p, end_, quote, special)) return Stretch{p, special, false};
#endif
  unsigned any = 0;
  for (;;) {
    const SableWChar c = *p;
    if (c == quote || c == 0) break;
    any |= XmlCharClass(c);
    if (c == u'\\') {
      if (p[1] == 0) {
        ++p;
        break;
      }
      any |= XmlCharClass(p[1]);
      p += 2;
    } else {
      ++p;
    }
  }
  return Stretch{p, special || (any & kXmlMaybeSpecial) != 0, false};
}

inline void XmlElementParser::StoreValue(SableWChar* start, const Stretch& stretch, XmlAttribute& attribute) {
  if (!stretch.special && !trim_) {
    // Stored as it stands; an empty stretch leaves the empty value.
    if (stretch.end > start) {
      attribute.valueLength_ = Length(start, stretch.end);
      attribute.value_ = Keep(start, attribute.valueLength_);
    }
    return;
  }
  StoreStretch(start, stretch.end, attribute.value_, attribute.valueLength_);
}

inline void XmlElementParser::StoreElementText(XmlNode* node, SableWChar* start, const Stretch& stretch, bool& textBlank) {
  if (!stretch.special && !trim_ && stretch.end > start) {
    // Stored as it stands: no escape to remove, nothing to decode.
    node->textLength_ = Length(start, stretch.end);
    node->text_ = stretch.blank ? KeepShared(start, node->textLength_) : Keep(start, node->textLength_);
    textBlank = stretch.blank;
    return;
  }
  StoreStretch(start, stretch.end, node->text_, node->textLength_);
  textBlank = IsWhiteSpaceOnly(node->Text());
}

// The white space between an open element's children is stored again after each child: with a
// source it stays a view into the block, copied once when the element ends or the block goes.
inline void XmlElementParser::StoreOpenText(Frame& frame, SableWChar* start, const Stretch& stretch) {
  if (strings_ != nullptr && stretch.blank && !stretch.special && !trim_ && stretch.end > start) {
    frame.node->text_ = start;
    frame.node->textLength_ = Length(start, stretch.end);
    frame.textInBlock = true;
    return;
  }
  frame.textInBlock = false;
  StoreElementText(frame.node, start, stretch, frame.textBlank);
}

inline void XmlElementParser::KeepOpenText(Frame& frame) {
  if (!frame.textInBlock) return;
  frame.node->text_ = KeepShared(frame.node->text_, frame.node->textLength_);
  frame.textInBlock = false;
}

void XmlElementParser::DropBlockTexts() noexcept {
  for (Frame& frame : frames_) {
    if (!frame.textInBlock) continue;
    frame.node->text_ = nullptr;
    frame.node->textLength_ = 0;
    frame.textInBlock = false;
  }
}

inline const SableWChar* XmlElementParser::Keep(const SableWChar* start, uint32_t length) {
  return strings_ == nullptr ? start : CopyOut(start, length);
}

inline const SableWChar* XmlElementParser::KeepShared(const SableWChar* start, uint32_t length) {
  if (strings_ == nullptr) return start;
  if (length == 0 || length > kLongestShared) return CopyOut(start, length);
  // Length and the two ends tell most names apart; a collision only costs a copy.
  const size_t slot = ((length << 3) ^ static_cast<uint16_t>(start[0]) ^
                       (static_cast<uint16_t>(start[length - 1]) << 2)) & (kSharedSlots - 1);
  SharedCopy& copy = shared_[slot];
  if (copy.length == length && SameUnits(copy.units, start, length)) {
    return copy.units;
  }
  copy.units = CopyOut(start, length);
  copy.length = length;
  return copy.units;
}

SableWChar* XmlElementParser::CopyOut(const SableWChar* start, uint32_t length) {
  auto* copy = static_cast<SableWChar*>(strings_->AllocateUnits((static_cast<size_t>(length) + 1) * sizeof(SableWChar)));
  // Most strings are a few units: copied here with two loads that may overlap, which costs less
  // than a loop or a call.
  if (length >= 4) {
    uint64_t first;
    uint64_t last;
    for (uint32_t i = 0; i + 8 < length; i += 4) {
      std::memcpy(&first, start + i, sizeof(first));
      std::memcpy(copy + i, &first, sizeof(first));
    }
    const uint32_t from = length > 8 ? length - 8 : 0;
    std::memcpy(&first, start + from, sizeof(first));
    std::memcpy(&last, start + length - 4, sizeof(last));
    std::memcpy(copy + from, &first, sizeof(first));
    std::memcpy(copy + length - 4, &last, sizeof(last));
  } else if (length >= 2) {
    uint32_t first;
    uint32_t last;
    std::memcpy(&first, start, sizeof(first));
    std::memcpy(&last, start + length - 2, sizeof(last));
    std::memcpy(copy, &first, sizeof(first));
    std::memcpy(copy + length - 2, &last, sizeof(last));
  } else if (length == 1) {
    copy[0] = start[0];
  }
  copy[length] = 0;
  return copy;
}

inline XmlNode* XmlElementParser::NewNode(XmlNode* parent, XmlNodeKind kind) {
  return new (arena_.Allocate(sizeof(XmlNode))) XmlNode(parent, kind);
}

inline void XmlElementParser::Finish(XmlNode* node, uint32_t attributeStart, uint32_t childStart) {
  const size_t attributeCount = attributes_.size() - attributeStart;
  const size_t childCount = children_.size() - childStart;
  if (attributeCount + childCount == 0) return;
  // Only a text of more than 2^32 units could hold more: refused as memory that is not there.
  if (attributeCount > XmlNode::kMostAttributes || childCount > XmlNode::kMostChildren) throw std::bad_alloc();
  {
    char* block = static_cast<char*>(
        arena_.Allocate(attributeCount * sizeof(XmlAttribute) + childCount * sizeof(XmlNode*)));
    // Plain loops: the lists are short, and a library copy costs more in calling than in copying.
    auto* attributes = reinterpret_cast<XmlAttribute*>(block);
    for (size_t i = 0; i < attributeCount; ++i) new (attributes + i) XmlAttribute(attributes_[attributeStart + i]);
    auto* children = reinterpret_cast<XmlNode**>(block + attributeCount * sizeof(XmlAttribute));
    for (size_t i = 0; i < childCount; ++i) children[i] = children_[childStart + i];
    node->block_ = block;
  }
  node->attributeCount_ = static_cast<uint32_t>(attributeCount);
  node->childCount_ = static_cast<uint32_t>(childCount);
  attributes_.resize(attributeStart);
  children_.resize(childStart);
}

inline bool XmlElementParser::CloseTop(bool closedProperly) {
  Frame& top = frames_.back();
  KeepOpenText(top);
  // The fields are read one by one: a copy of the whole frame would wait on the store above.
  XmlNode* node = top.node;
  const uint32_t attributeStart = top.attributeStart;
  const uint32_t childStart = top.childStart;
  frames_.pop_back();
  Finish(node, attributeStart, childStart);
  if (frames_.empty()) {
    rootClosed_ = closedProperly;
    return false;
  }
  AppendChild(node);
  return true;
}

inline void XmlElementParser::AppendChild(XmlNode* node) {
  // A child with an empty name is parsed with its content and then dropped.
  if (node->nameLength_ != 0) children_.push_back(node);
}

void XmlElementParser::FailAll() {
  while (!frames_.empty()) {
    KeepOpenText(frames_.back());
    const Frame frame = frames_.back();
    frames_.pop_back();
    Finish(frame.node, frame.attributeStart, frame.childStart);
    if (!frames_.empty()) AppendChild(frame.node);
  }
}

void XmlElementParser::Error(XmlParseError code, const SableWChar* at, WStringView pattern, WStringView first,
                             WStringView second) {
  if (context_.errorSet) return;
  const SableWChar* reported = reportBase_ != nullptr ? reportBase_ + (at - text_) : at;
  context_.RecordError(code, reported, FormatXmlErrorText(pattern, first, second));
}

}  // namespace sable
