// The element parser. Each open element is a frame on an explicit stack; a child's outcome is
// "delivered" to its parent's content loop exactly where a recursive parser would return to it.
#include "xml/xml_element_parser.h"

#include <memory>
#include <new>

#include "xml/xml_char_class.h"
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

// Taken as uint64_t so that 32-bit builds see no comparison that is always true.
bool FitsIn32Bits(uint64_t n) { return n <= 0xFFFFFFFFull; }

// The parser's own class bit, beside those of kXmlCharClass.
constexpr uint8_t kSpecial = 1 << 6;

}  // namespace

XmlElementParser::XmlElementParser(XmlNode& root, XmlParseContext& context, XmlArena& arena, SableWChar* text,
                                   size_t length, const SableWChar* reportBase)
    : root_(root),
      context_(context),
      arena_(arena),
      text_(text),
      length_(length),
      reportBase_(reportBase),
      trim_(context.trimText),
      escape_(context.escapeCharacter),
      entities_(context.decodeEntities ? context.entityTable : nullptr) {
  for (unsigned c = 0; c < 256; ++c) {
    const bool special = (escape_ != 0 && static_cast<uint16_t>(escape_) == c) ||
                         (entities_ != nullptr && entities_->MayStartReference(static_cast<SableWChar>(c)));
    class_[c] = static_cast<uint8_t>(kXmlCharClass[c] | (special ? kSpecial : 0));
  }
  wideSpecial_ = static_cast<uint16_t>(escape_) >= 256 || (entities_ != nullptr && entities_->HasWideFirstChar());
  arena_.Expect(length * sizeof(SableWChar));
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
    Frame& top = frames_.back();
    if (cur[0] == u'<' && cur[1] == u'/') {
      SableWChar* nameStart = Mutable(SkipSpace(cur + 2));
      SableWChar* nameEnd = nameStart;
      while (!(XmlCharClass(*nameEnd) & kXmlEndNameEnd)) ++nameEnd;
      if (*nameEnd == 0) {
        Error(XmlParseError::kElementNotClosed, nameStart, kChildNotClosedText, top.node->Name());
        FailAll();
        return nullptr;
      }
      cur = nameEnd + 1;
      const WStringView endName(nameStart, Length(nameStart, nameEnd));
      if (endName == top.node->Name()) {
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
      StoreElementText(top.node, cur, stretch, top.textBlank);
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
        node->text_ = contentStart;
        node->textLength_ = Length(contentStart, at);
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

inline XmlElementParser::Opened XmlElementParser::OpenStartTag(XmlNode* node, SableWChar*& p) {
  SableWChar* nameStart = p + 1;
  SableWChar* q = nameStart;
  while (!(XmlCharClass(*q) & kXmlStartNameEnd)) ++q;
  const uint32_t attributeStart = static_cast<uint32_t>(attributes_.size());
  const uint32_t childStart = static_cast<uint32_t>(children_.size());
  if (*q == 0) {
    Finish(node, attributeStart, childStart);
    return Opened::kFailed;
  }
  if (q > nameStart) {
    node->name_ = nameStart;
    node->nameLength_ = Length(nameStart, q);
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
      const SableWChar* endStart = SkipSpace(cur + 2);
      const SableWChar* endEnd = endStart;
      while (!(XmlCharClass(*endEnd) & kXmlEndNameEnd)) ++endEnd;
      if (*endEnd != 0 && WStringView(endStart, Length(endStart, endEnd)) == node->Name()) {
        Finish(node, attributeStart, childStart);
        p = Mutable(endEnd) + 1;
        return Opened::kClosed;
      }
    }
  }
  // A root that kept text from an earlier parse does not read its first character data.
  frames_.push_back(Frame{node, attributeStart, childStart, blank});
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
    while (!(XmlCharClass(*p) & kXmlAttrNameEnd)) ++p;
    if (*p == 0) {
      Error(XmlParseError::kAttributeError, nameStart, kAttributeErrorText, node->Name());
      return nullptr;
    }
    attributes_.emplace_back();
    XmlAttribute& attribute = attributes_.back();
    attribute.name_ = nameStart;
    attribute.nameLength_ = Length(nameStart, p);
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
      for (uint8_t bits; !((bits = ClassOf(*end)) & kXmlEndNameEnd); ++end) any |= bits;
      StoreValue(p, Stretch{end, (any & kSpecial) != 0, false}, attribute);
      p = end;
    }
  }
}

inline uint8_t XmlElementParser::ClassOf(SableWChar c) const {
  const uint16_t u = static_cast<uint16_t>(c);
  if (u < 256) return class_[u];
  return static_cast<uint8_t>((IsWideSpace(c) ? kXmlAsciiSpace : 0) | (wideSpecial_ ? kSpecial : 0));
}

inline XmlElementParser::Stretch XmlElementParser::ScanCharacterData(SableWChar* p) const {
  // The OR of the classes tells whether anything special was seen, the AND whether all was blank.
  unsigned any = 0;
  unsigned all = kXmlAsciiSpace;
  for (;;) {
    const uint8_t bits = ClassOf(*p);
    if (bits & kXmlTextStop) {
      if (*p != u'\\') break;
      // A backslash steps over itself and the character after it, both part of the stretch.
      any |= bits;
      all &= bits;
      if (p[1] == 0) {
        ++p;
        break;
      }
      const uint8_t next = ClassOf(p[1]);
      any |= next;
      all &= next;
      p += 2;
      continue;
    }
    any |= bits;
    all &= bits;
    ++p;
  }
  return Stretch{p, (any & kSpecial) != 0, (all & kXmlAsciiSpace) != 0};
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
      SableWChar* t = Mutable(target);
      targetLength = Length(t, entities_->DecodeInPlace(t, t + targetLength));
    }
    return false;
  }
  bool work = false;
  for (const SableWChar* c = start; c < end; ++c) {
    const uint16_t u = static_cast<uint16_t>(*c);
    if (u < 256 ? (class_[u] & kSpecial) != 0 : wideSpecial_) {
      work = true;
      break;
    }
  }
  if (work) {
    if (escape_ != 0) end = CopyUnescaped(start, end, escape_, start);
    if (entities_ != nullptr) end = entities_->DecodeInPlace(start, end);
  }
  target = start;
  targetLength = Length(start, end);
  return true;
}

inline XmlElementParser::Stretch XmlElementParser::ScanQuoted(SableWChar* p, SableWChar quote) const {
  unsigned any = 0;
  for (;;) {
    const SableWChar c = *p;
    if (c == quote || c == 0) break;
    any |= ClassOf(c);
    if (c == u'\\') {
      if (p[1] == 0) {
        ++p;
        break;
      }
      any |= ClassOf(p[1]);
      p += 2;
    } else {
      ++p;
    }
  }
  return Stretch{p, (any & kSpecial) != 0, false};
}

inline void XmlElementParser::StoreValue(SableWChar* start, const Stretch& stretch, XmlAttribute& attribute) {
  if (!stretch.special && !trim_) {
    // Stored as it stands; an empty stretch leaves the empty value.
    if (stretch.end > start) {
      attribute.value_ = start;
      attribute.valueLength_ = Length(start, stretch.end);
    }
    return;
  }
  StoreStretch(start, stretch.end, attribute.value_, attribute.valueLength_);
}

inline void XmlElementParser::StoreElementText(XmlNode* node, SableWChar* start, const Stretch& stretch, bool& textBlank) {
  if (!stretch.special && !trim_ && stretch.end > start) {
    // Stored as it stands: no escape to remove, nothing to decode.
    node->text_ = start;
    node->textLength_ = Length(start, stretch.end);
    textBlank = stretch.blank;
    return;
  }
  StoreStretch(start, stretch.end, node->text_, node->textLength_);
  textBlank = IsWhiteSpaceOnly(node->Text());
}

inline XmlNode* XmlElementParser::NewNode(XmlNode* parent, XmlNodeKind kind) {
  return new (arena_.Allocate(sizeof(XmlNode))) XmlNode(parent, kind);
}

inline void XmlElementParser::Finish(XmlNode* node, uint32_t attributeStart, uint32_t childStart) {
  const size_t attributeCount = attributes_.size() - attributeStart;
  const size_t childCount = children_.size() - childStart;
  if (attributeCount + childCount == 0) return;
  if (attributeCount + childCount != 0) {
    char* block = static_cast<char*>(
        arena_.Allocate(attributeCount * sizeof(XmlAttribute) + childCount * sizeof(XmlNode*)));
    std::uninitialized_copy(attributes_.begin() + attributeStart, attributes_.end(),
                            reinterpret_cast<XmlAttribute*>(block));
    std::uninitialized_copy(children_.begin() + childStart, children_.end(),
                            reinterpret_cast<XmlNode**>(block + attributeCount * sizeof(XmlAttribute)));
    node->block_ = block;
  }
  node->attributeCount_ = static_cast<uint32_t>(attributeCount);
  node->childCount_ = static_cast<uint32_t>(childCount);
  attributes_.resize(attributeStart);
  children_.resize(childStart);
}

inline bool XmlElementParser::CloseTop(bool closedProperly) {
  const Frame frame = frames_.back();
  frames_.pop_back();
  Finish(frame.node, frame.attributeStart, frame.childStart);
  if (frames_.empty()) {
    rootClosed_ = closedProperly;
    return false;
  }
  AppendChild(frame.node);
  return true;
}

inline void XmlElementParser::AppendChild(XmlNode* node) {
  // A child with an empty name is parsed with its content and then dropped.
  if (node->nameLength_ != 0) children_.push_back(node);
}

void XmlElementParser::FailAll() {
  while (!frames_.empty()) {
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
