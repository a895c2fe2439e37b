// sable check: parses configuration files with the library's own parser, reports the first
// error of each as file:line:column: message, then what a careful reader would warn about.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/config_reading.h"
#include "host/commands.h"
#include "host/host_paths.h"
#include "host/host_text.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace sable::host {
namespace {

// Blocks past this count draw one warning in CheckSchemes and their Base and Size go unchecked.
// That warning spells out the number 5 in its text, so the constant and the text change together.
constexpr size_t kBlocksRead = 5;

struct Location {
  int line = 0;    // 1-based; 0 when unknown
  int column = 0;  // 1-based, in characters
};

std::string Where(const std::string& file, Location at) {
  if (at.line == 0) return file;
  return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// What check reports, in the order of the file: an error (at most one a file), the notes that
// point at its likely cause, and warnings.
struct Finding {
  enum class Kind { kError, kNote, kWarning };
  Kind kind;
  // Empty for a folder's missing main file, which belongs to no file that was read; the text
  // output then prints the message by itself.
  std::string file;  // as shown
  Location at;
  std::string message;
};

// An error carries no label: "a.xml:3:5: message" is an error, while "a.xml:3:5: warning: message"
// is a warning.
std::string FindingText(const Finding& finding) {
  const char* label = finding.kind == Finding::Kind::kNote ? "note: "
                      : finding.kind == Finding::Kind::kWarning ? "warning: " : "";
  return Where(finding.file, finding.at) + ": " + label + finding.message;
}

// Line and column (1-based, in characters; a byte-order mark and carriage returns take none)
// of an offset into text.
Location LocationIn(const WString& text, size_t offset) {
  Location at{1, 1};
  // An offset past the end counts as the end of the text, so callers may pass text.size() to point
  // there.
  offset = std::min(offset, text.size());
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == u'\n') {
      ++at.line;
      lineStart = i + 1;
    }
  }
  for (size_t i = lineStart; i < offset; ++i) {
    const SableWChar c = text[i];
    // A character outside the basic plane takes two UTF-16 units. The high surrogate has already
    // added its column, so the low one adds none.
    const bool lowSurrogate = c >= 0xDC00 && c <= 0xDFFF;
    if (!lowSurrogate && c != 0xFEFF && c != u'\r') ++at.column;
  }
  return at;
}

// ---- What the bytes and the raw text show, before and beside the parse. These look only at
// the text, never at the tree, so they read the same whatever parser built it.

struct EncodingProblem {
  // Decides how CheckText goes on: true ends the check with this message as the file's error,
  // false makes it a warning and the parse still runs.
  bool error = false;  // the library cannot read the file as meant
  size_t byte = 0;     // offset of the byte at fault
  std::string message;
};

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of a valid UTF-8 sequence at bytes[i], or 0.
size_t Utf8SequenceLength(const std::string& bytes, size_t i) {
  const auto c = static_cast<unsigned char>(bytes[i]);
  // The lead byte gives the length. C0 and C1 could only begin overlong forms, F5 and above would
  // pass U+10FFFF, and 80 to BF only continue a sequence, so these give 0.
  const size_t need = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  // A sequence cut off by the end of the file is as invalid as a bad lead byte. For E2 82 AC need
  // is 3 and all three bytes must be there; E2 82 at the very end gives 0.
  if (need == 0 || i + need > bytes.size()) return 0;
  for (size_t k = 1; k < need; ++k) {
    if (!IsUtf8Continuation(static_cast<unsigned char>(bytes[i + k]))) return 0;
  }
  return need;
}

// The library reads UTF-16 little-endian after its byte-order mark and anything else as 8-bit
// text of the ANSI code page, up to the first zero: a file in another encoding gets a parse
// error that says nothing of the cause.
std::optional<EncodingProblem> FindEncodingProblem(const std::string& bytes) {
  // Past the end this gives 0x100, a value no byte can have, so the comparisons below fail on
  // short files without a length test of their own.
  const auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
  // The zero bytes of marked UTF-16 are normal, so such a file must leave before the tests for
  // zeros and for UTF-8.
  if (at(0) == 0xFF && at(1) == 0xFE) return std::nullopt;
  if (at(0) == 0xFE && at(1) == 0xFF) {
    return EncodingProblem{true, 0,
                           "the file is UTF-16 big-endian (it begins with the mark FE FF): the library reads UTF-16 "
                           "only little-endian, after the mark FF FE; save it as UTF-16 LE with its mark, or as UTF-8"};
  }
  // Both guesses at unmarked UTF-16 come before the search for a NUL byte, which would otherwise
  // report such a file as having a stray zero. The size test matters for a file of a single zero
  // byte: at(1) is then 0x100, not zero, and would match.
  if (bytes.size() >= 2 && at(0) == 0 && at(1) != 0) {
    return EncodingProblem{true, 0,
                           "the file looks like UTF-16 big-endian without a byte-order mark (it begins with a zero "
                           "byte): the library reads UTF-16 only little-endian, after the mark FF FE; save it as "
                           "UTF-16 LE with its mark, or as UTF-8"};
  }
  if (bytes.size() >= 2 && at(0) != 0 && at(1) == 0) {
    return EncodingProblem{true, 0,
                           "the file looks like UTF-16 little-endian without a byte-order mark (every other byte is "
                           "zero): the library reads UTF-16 only after the mark FF FE; save it with the mark, or as "
                           "UTF-8"};
  }
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) {
    return EncodingProblem{true, zero,
                           "a NUL byte (0x00): the library reads 8-bit text only up to the first zero byte, so the "
                           "rest of the file is lost; remove it (or save the file as UTF-8 if it is in another "
                           "encoding)"};
  }
  // Steps a whole sequence at a time and stops at the first bad byte, so a file gets one such
  // report however many letters are affected. In "caf" followed by the byte E9 and ">", the byte
  // at offset 3 asks for a three-byte sequence that is not there, so the message names 0xE9.
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceLength(bytes, i);
    if (n == 0) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "0x%02X", at(i));
      return EncodingProblem{false, i,
                             std::string("byte ") + hex +
                                 " is not UTF-8: the file seems to be in Latin-1 or another 8-bit code page, whose "
                                 "letters read as the ANSI code page of each machine gives them (on Linux as "
                                 "U+FFFD, the replacement character); save the file as UTF-8"};
    }
    i += n;
  }
  return std::nullopt;
}

// The character offset in the decoded text of a byte of an 8-bit file.
size_t CharacterOffset(const std::string& bytes, size_t byte) {
  size_t characters = 0;
  for (size_t i = 0; i < byte && i < bytes.size(); ++i) {
    // Continuation bytes add nothing, so the two bytes C3 A9 of a single accented letter count as
    // one character.
    if (!IsUtf8Continuation(static_cast<unsigned char>(bytes[i]))) ++characters;
  }
  return characters;
}

// The offset counts units of the decoded text, not bytes of the file; Note and CheckText turn it
// into a line and column.
struct TextPoint {
  size_t offset;
  std::string message;
};

// Where a comment opens that the text never closes, or npos.
size_t UnclosedComment(const WString& text) {
  size_t from = 0;
  for (;;) {
    const size_t open = text.find(SABLE_WIDE("<!--"), from);
    if (open == WString::npos) return WString::npos;
    // The search for the end starts after the four characters of the opening, so "<!-->" does not
    // close itself with its own dashes.
    const size_t close = text.find(SABLE_WIDE("-->"), open + 4);
    if (close == WString::npos) return open;
    // Going on after the close means that a "<!--" inside a comment opens nothing new.
    from = close + 3;
  }
}

// ASCII only: any other letter ends a name for the text scans below.
bool IsNameChar(SableWChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' ||
         c == u'.' || c == u':';
}

// The notes that point at the likely cause of a parse error reported at errorOffset: the
// library reports where it noticed, which for a quote, an attribute or a comment left open is
// often far below where it happened.
std::vector<TextPoint> LikelyCauses(const WString& text, size_t errorOffset) {
  // Gives the DOCTYPE note if there is one, plus at most one more: the walk returns at its first
  // finding, since whatever follows an open quote or comment can no longer be read reliably.
  std::vector<TextPoint> notes;
  // Looked for in the whole text, even after errorOffset, unlike the causes below.
  if (const size_t doctype = text.find(SABLE_WIDE("<!DOCTYPE")); doctype != WString::npos) {
    notes.push_back({doctype, "<!DOCTYPE> is not part of this configuration's XML dialect: remove it"});
  }
  // A comment opened after the error cannot have caused it, so its offset must not exceed
  // errorOffset. Once one is found, the tags after it are comment text and the walk is skipped.
  if (const size_t comment = UnclosedComment(text); comment != WString::npos && comment <= errorOffset) {
    notes.push_back({comment, "this comment is never closed with \"-->\": everything after it reads as comment"});
    return notes;
  }
  // Walk the tags before the error, outside comments, as the eye reads them.
  size_t i = 0;
  // The extra one takes in a tag that begins exactly at the error. The limit applies to where a
  // tag begins; the scan of its attributes may run past it.
  const size_t limit = std::min(errorOffset + 1, text.size());
  while (i < limit) {
    if (text.compare(i, 4, SABLE_WIDE("<!--")) == 0) {
      const size_t close = text.find(SABLE_WIDE("-->"), i + 4);
      if (close == WString::npos) break;
      i = close + 3;
      continue;
    }
    // Skips text, end tags, declarations and processing instructions one character at a time; what
    // gets through is the "<" of a start tag with something after it.
    if (text[i] != u'<' || i + 1 >= text.size() || text[i + 1] == u'/' || text[i + 1] == u'!' || text[i + 1] == u'?') {
      ++i;
      continue;
    }
    // A start tag: its attributes up to ">" or the end of its line.
    size_t k = i + 1;
    while (k < text.size() && IsNameChar(text[k])) ++k;
    // A "<" stops the scan as well as ">", so a tag without its ">" does not swallow the next one.
    // A line break between attributes stops nothing; it matters only inside a quoted value.
    while (k < text.size() && text[k] != u'>' && text[k] != u'<') {
      if (text[k] == u'"' || text[k] == u'\'') {
        const SableWChar quote = text[k];
        size_t close = k + 1;
        while (close < text.size() && text[close] != quote && text[close] != u'\n') ++close;
        // Only the same kind of quote closes a value, so an apostrophe inside double quotes is
        // fine. For <Product name="A> with a line break after it, the scan meets the break first
        // and the note points at the opening quote.
        if (close >= text.size() || text[close] == u'\n') {
          notes.push_back({k, "this quotation mark is not closed on its line: a value's closing quote may be missing"});
          return notes;
        }
        k = close + 1;
        continue;
      }
      if (IsNameChar(text[k])) {
        const size_t name = k;
        while (k < text.size() && IsNameChar(text[k])) ++k;
        size_t after = k;
        while (after < text.size() && (text[after] == u' ' || text[after] == u'\t')) ++after;
        const std::string key = WideToUtf8(WStringView(text).substr(name, k - name));
        // For <Scheme name> the name is followed by ">" instead of "=", and the note points at the
        // start of the name.
        if (after >= text.size() || text[after] != u'=') {
          notes.push_back({name, "the attribute " + key + " has no value: write it as " + key + "=\"...\""});
          return notes;
        }
        size_t value = after + 1;
        while (value < text.size() && (text[value] == u' ' || text[value] == u'\t')) ++value;
        if (value < text.size() && text[value] != u'"' && text[value] != u'\'') {
          notes.push_back({value, "the value of " + key + " is not in quotation marks: write " + key + "=\"...\""});
          return notes;
        }
        // Goes back to the top of the loop at the opening quote, where the branch for quotes
        // checks that the value closes.
        k = value;
        continue;
      }
      ++k;
    }
    // The scan stopped at ">", "<" or the end, all beyond i, so the outer loop moves forward, and
    // a "<" found there is examined as the next tag.
    i = k;
  }
  return notes;
}

// Values that read otherwise than they look, seen in the raw text: a backslash that escapes the
// next character, and an attribute value without quotation marks.
std::vector<TextPoint> RawTextWarnings(const WString& text) {
  std::vector<TextPoint> warnings;
  size_t i = 0;
  // Keeps an "=" in the text between tags from being taken for an attribute. Tags that begin with
  // "<?" or "</" leave it false.
  bool inTag = false;
  while (i < text.size()) {
    if (text.compare(i, 4, SABLE_WIDE("<!--")) == 0) {
      const size_t close = text.find(SABLE_WIDE("-->"), i + 4);
      if (close == WString::npos) break;
      i = close + 3;
      continue;
    }
    const SableWChar c = text[i];
    if (c == u'<') inTag = text.compare(i, 2, SABLE_WIDE("<?")) != 0 && text.compare(i, 2, SABLE_WIDE("</")) != 0;
    if (c == u'>') inTag = false;
    if (inTag && c == u'=') {
      size_t v = i + 1;
      while (v < text.size() && (text[v] == u' ' || text[v] == u'\t')) ++v;
      if (v < text.size() && text[v] != u'"' && text[v] != u'\'') {
        // An unquoted value runs up to ">" or white space and so takes in the slash of an
        // empty-element tag. In <Chips enable=1/> the value is "1/"; slash is then true, the
        // message says that the element stays open, and the suggested form drops the slash from
        // the value: enable="1"/>.
        size_t end = v;
        while (end < text.size() && text[end] != u'>' && !IsConfigSpace(text[end])) ++end;
        size_t name = i;
        while (name > 0 && IsNameChar(text[name - 1])) --name;
        const std::string key = WideToUtf8(WStringView(text).substr(name, i - name));
        const std::string value = WideToUtf8(WStringView(text).substr(v, end - v));
        const bool slash = !value.empty() && value.back() == '/';
        warnings.push_back({v, "the value of " + key + " is not in quotation marks: it reads as " + Quoted(value) +
                                   (slash ? ", and the element stays open; write " + key + "=" +
                                                Quoted(value.substr(0, value.size() - 1)) + "/>"
                                          : "; write " + key + "=" + Quoted(value))});
      }
    }
    // Tested outside tags too, since element text escapes the same way as attribute values.
    if (c == u'\\') {
      // The value the backslash stands in: from the quote or ">" before it to the one after.
      size_t begin = i;
      while (begin > 0 && text[begin - 1] != u'"' && text[begin - 1] != u'>' && text[begin - 1] != u'\n') --begin;
      size_t end = i;
      while (end < text.size() && text[end] != u'"' && text[end] != u'<' && text[end] != u'\n') ++end;
      const WStringView raw = WStringView(text).substr(begin, end - begin);
      WString read;
      // Drops each backslash and keeps the character after it, so C:\fw\new reads as C:fwnew and a
      // doubled backslash reads as one. A backslash at the very end has nothing to escape and is
      // kept.
      for (size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == u'\\' && k + 1 < raw.size()) ++k;
        read.push_back(raw[k]);
      }
      warnings.push_back({i, "a backslash escapes the character after it: " + Quoted(WideToUtf8(raw)) + " reads as " +
                                 Quoted(WideToUtf8(read)) + "; write \\\\ for a backslash, or / between folders"});
      // Resuming at the end of the value gives one warning a value, however many backslashes it
      // holds. The end lies beyond the backslash, so the loop makes progress.
      i = end;
      continue;
    }
    ++i;
  }
  return warnings;
}

std::string Text(WStringView text) { return WideToUtf8(text); }

// A missing attribute or child becomes an empty string here; a check that must tell missing from
// empty tests the optional itself.
std::string Text(std::optional<WStringView> text) { return text ? WideToUtf8(*text) : std::string(); }

// Checks one file, then is discarded. Check reads the bytes and hands them to CheckText, which
// sets original_ and base_ before anything asks for a location, runs the parse and then the checks
// on the tree and the text. Errors and notes go straight to findings_; warnings wait in pending_
// until the end. definedIn_ and findings_ are references to the caller's objects, must outlive the
// checker, and carry results from one file to the next.
class FileChecker {
 public:
  FileChecker(std::string display, std::map<std::string, std::string>& definedIn, std::vector<Finding>& findings)
      : display_(std::move(display)), definedIn_(definedIn), findings_(findings) {}

  // Gives the number of errors (0 or 1) and counts warnings; adds both to the findings.
  int Check(const fs::path& path);
  // Still holds after the warnings have moved to the findings, as the count is kept apart from
  // pending_.
  int warnings() const { return warnings_; }

 private:
  int CheckText(const std::string& bytes);
  void Note(size_t offset, const std::string& message);
  Location LocationOf(size_t offset) const;
  Location LocationOf(const SableWChar* p) const;
  Location ElementLocation(const XmlNode& node) const;
  int Error(Location at, const std::string& message);
  void Warn(Location at, const std::string& message);
  void CheckHex(const XmlNode& owner, std::optional<WStringView> text, const std::string& what);
  void CheckHexAttribute(const XmlNode& node, WStringView name, const std::string& what);
  void CheckProducts(const XmlNode& root);
  void CheckSchemes(const XmlNode& root);
  void PrintWarnings();

  struct PendingWarning {
    Location at;
    std::string text;
  };

  std::string display_;
  std::map<std::string, std::string>& definedIn_;  // product name to where it was first defined
  std::vector<Finding>& findings_;
  WString original_;                               // the text before the parse edited its copy
  // Points into a buffer owned through the tree that CheckText keeps on its stack, so it means
  // something only while CheckText runs. Warnings therefore store a finished Location and not a
  // pointer.
  const SableWChar* base_ = nullptr;               // the parser's copy of it
  int warnings_ = 0;
  std::vector<PendingWarning> pending_;
};

Location FileChecker::LocationOf(size_t offset) const { return LocationIn(original_, offset); }

// The tree's strings are views into the parser's copy of the text, which has the text's
// layout: a position there is a position in the file.
Location FileChecker::LocationOf(const SableWChar* p) const {
  // A pointer outside the copy, or a null one, gives the unknown place instead of a wrong line.
  // The position just past the last character is allowed, since a parse can fail at the end of the
  // text.
  if (base_ == nullptr || p == nullptr || p < base_ || p > base_ + original_.size()) return Location{};
  return LocationOf(static_cast<size_t>(p - base_));
}

Location FileChecker::ElementLocation(const XmlNode& node) const {
  // The tree gives the place of the name, one character after the "<". For a <Product> indented by
  // two spaces the name is at column 4 and the result is column 3. An unknown place passes through
  // unchanged.
  const Location at = LocationOf(node.Name().data());
  if (at.line == 0 || at.column <= 1) return at;
  return Location{at.line, at.column - 1};  // at its "<"
}

// Returns 1 so that a check can end with "return Error(...)" and hand back the file's error count
// in one step.
int FileChecker::Error(Location at, const std::string& message) {
  findings_.push_back({Finding::Kind::kError, display_, at, message});
  return 1;
}

void FileChecker::Note(size_t offset, const std::string& message) {
  findings_.push_back({Finding::Kind::kNote, display_, LocationOf(offset), message});
}

// Holds the warning back instead of adding it to the findings, so that the file's error and its
// notes come first and the warnings can be sorted.
void FileChecker::Warn(Location at, const std::string& message) {
  pending_.push_back({at, message});
  ++warnings_;
}

void FileChecker::PrintWarnings() {
  // In the order of the file, whatever order the checks ran in.
  std::stable_sort(pending_.begin(), pending_.end(), [](const PendingWarning& a, const PendingWarning& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  for (const PendingWarning& warning : pending_) {
    findings_.push_back({Finding::Kind::kWarning, display_, warning.at, warning.text});
  }
  pending_.clear();
}

bool IsHexDigit(SableWChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Accepts a value that begins with "0x" and a hex digit; for others the chain below picks the
// message. Its order matters: missing and empty come first because the later branches read
// value[0], and the capital X comes before the missing prefix because "0" is itself a hex digit
// and would claim "0X10".
void FileChecker::CheckHex(const XmlNode& owner, std::optional<WStringView> text, const std::string& what) {
  const WStringView value = TextOrEmpty(text);
  if (value.size() >= 3 && value[0] == u'0' && value[1] == u'x' && IsHexDigit(value[2])) return;
  // A value that is there is pointed at directly; a missing one has no place, so the element that
  // should hold it stands in.
  const Location at = text ? LocationOf(value.data()) : ElementLocation(owner);
  if (!text) {
    Warn(at, what + " is missing and reads as 0");
  } else if (value.empty()) {
    Warn(at, what + " is empty and reads as 0");
  } else if (value.size() >= 2 && value[0] == u'0' && value[1] == u'X') {
    Warn(at, what + " " + Quoted(Text(value)) + " has a capital X: only a lower-case \"0x\" prefix reads, so it is 0");
  } else if (IsHexDigit(value[0])) {
    Warn(at, what + " " + Quoted(Text(value)) + " has no \"0x\" prefix and reads as 0");
  } else if (IsConfigSpace(value[0])) {
    Warn(at, what + " " + Quoted(Text(value)) + " has white space before its \"0x\" and reads as 0");
  } else {
    Warn(at, what + " " + Quoted(Text(value)) + " is not a number with the \"0x\" prefix and reads as 0");
  }
}

void FileChecker::CheckHexAttribute(const XmlNode& node, WStringView name, const std::string& what) {
  CheckHex(node, node.AttributeValue(name), what);
}

void FileChecker::CheckProducts(const XmlNode& root) {
  // Used below without a null test: CheckText calls this only after it has found a <ProductList>.
  // A missing <SchemeList> is allowed and leaves schemes empty.
  const XmlNode* productList = root.FindChild(SABLE_WIDE("ProductList"));
  const XmlNode* schemeList = root.FindChild(SABLE_WIDE("SchemeList"));
  std::vector<const XmlNode*> schemes;
  if (schemeList != nullptr) schemes = schemeList->FindChildren(SABLE_WIDE("Scheme"));
  // Names seen in this file, as opposed to definedIn_, which also holds those of the files checked
  // before it in the same load.
  std::map<std::string, Location> here;
  for (const XmlNode* product : productList->FindChildren(SABLE_WIDE("Product"))) {
    const Location at = ElementLocation(*product);
    const std::string name = Text(product->AttributeValue(SABLE_WIDE("name")));
    if (name.empty()) {
      Warn(at, "a <Product> without a name is ignored");
      continue;
    }
    const std::string label = "product " + Quoted(name);
    if (const auto first = here.find(name); first != here.end()) {
      Warn(at, label + " is defined twice in this file (first at line " + std::to_string(first->second.line) +
                   "): the first definition is used and this one ignored");
      // A repeated definition is not examined further, since the first one is used.
      continue;
    }
    here[name] = at;
    // The entry of the earlier file is left in place, so with a product defined in three files
    // both later ones point at the first. This relies on the files being checked in the order the
    // library reads them.
    if (const auto other = definedIn_.find(name); other != definedIn_.end()) {
      Warn(at, label + " is also defined in " + other->second +
                   ": of the two, the library uses the one it reads first (the further files of a folder newest "
                   "first, SableConfig.xml last)");
    } else {
      definedIn_[name] = Where(display_, at);
    }
    if (name.find(';') != std::string::npos) {
      Warn(at, label + ": the library's list of product names separates names with \";\", so it cannot carry this "
                       "one (an entity reference such as &#65; or &nbsp; stays in a name as written, \";\" and all): "
                       "hosts that read the list miss it; choose a name without \";\"");
    }
    const std::optional<WStringView> enableText = product->AttributeValue(SABLE_WIDE("enable"));
    const int32_t enable = DecimalValue(TextOrEmpty(enableText), 1);
    // Reading the text with two different fallbacks shows whether it is a number at all: "0" gives
    // 0 both times, while "yes" gives 1 and then 2. An absent enable draws no warning and counts
    // as 1.
    if (enableText && DecimalValue(*enableText, 1) != DecimalValue(*enableText, 2)) {
      Warn(LocationOf(enableText->data()), label + ": enable=" + Quoted(Text(*enableText)) +
                                               " is not a number and reads as 1: the product stays enabled; write "
                                               "enable=\"0\" to disable it");
    }
    for (const char16_t* setting : {u"FlashTypeID", u"Mode"}) {
      const WStringView key(reinterpret_cast<const SableWChar*>(setting));
      if (!product->ChildText(key)) Warn(at, label + " has no <" + Text(key) + ">: it reads as 0");
    }
    // The name is already recorded at this point, so later definitions of a disabled product are
    // still reported. The checks below concern what a created product uses and are skipped.
    if (enable == 0) {
      Warn(at, label + " is disabled (enable=\"0\"): it is not created, and no later file of the same load can "
                       "define it");
      continue;
    }
    // A missing SchemeName counts as an empty name and goes through the same exact comparison as
    // any other.
    const WStringView schemeName = TextOrEmpty(product->ChildText(SABLE_WIDE("SchemeName")));
    const bool found = std::any_of(schemes.begin(), schemes.end(), [&](const XmlNode* scheme) {
      return TextOrEmpty(scheme->AttributeValue(SABLE_WIDE("name"))) == schemeName;
    });
    if (!found) {
      const XmlNode* schemeNode = product->FindChild(SABLE_WIDE("SchemeName"));
      Warn(schemeNode != nullptr ? LocationOf(schemeName.data()) : at,
           label + ": no <Scheme name=" + Quoted(Text(schemeName)) +
               "> in this file's <SchemeList> matches its SchemeName (names are case-sensitive): the product gets "
               "no files");
    }
    // Items are checked only when the backup is switched on. The fallback of 0 makes a missing or
    // unreadable attribute count as off; Chips below follows the same rule.
    if (const XmlNode* nv = product->FindChild(SABLE_WIDE("NVBackup"));
        nv != nullptr && DecimalValue(TextOrEmpty(nv->AttributeValue(SABLE_WIDE("backup"))), 0) != 0) {
      for (const XmlNode* item : nv->FindChildren(SABLE_WIDE("NVItem"))) {
        CheckHex(*item, item->ChildText(SABLE_WIDE("ID")),
                 label + ", NV item " + Quoted(Text(item->AttributeValue(SABLE_WIDE("name")))) + ": ID");
      }
    }
    if (const XmlNode* chips = product->FindChild(SABLE_WIDE("Chips"));
        chips != nullptr && DecimalValue(TextOrEmpty(chips->AttributeValue(SABLE_WIDE("enable"))), 0) != 0) {
      for (const XmlNode* chip : chips->FindChildren(SABLE_WIDE("ChipItem"))) {
        CheckHexAttribute(*chip, SABLE_WIDE("id"),
                          label + ", chip " + Quoted(Text(chip->AttributeValue(SABLE_WIDE("name")))) + ": id");
      }
    }
  }
}

void FileChecker::CheckSchemes(const XmlNode& root) {
  const XmlNode* schemeList = root.FindChild(SABLE_WIDE("SchemeList"));
  // Only a warning, as the file still loads. CheckProducts has by then also warned about the
  // enabled products whose scheme cannot be found.
  if (schemeList == nullptr) {
    Warn(ElementLocation(root), "no <SchemeList>: the products of this file get no files");
    return;
  }
  for (const XmlNode* scheme : schemeList->FindChildren(SABLE_WIDE("Scheme"))) {
    const std::string schemeLabel = "scheme " + Quoted(Text(scheme->AttributeValue(SABLE_WIDE("name"))));
    const std::vector<const XmlNode*> files = scheme->FindChildren(SABLE_WIDE("File"));
    // Counted by index because a label names the file by its position from 1 as well as by its ID.
    for (size_t j = 0; j < files.size(); ++j) {
      const XmlNode& file = *files[j];
      const std::string label =
          schemeLabel + ", file " + std::to_string(j + 1) + " (" + Text(file.ChildText(SABLE_WIDE("ID"))) + ")";
      const std::optional<WStringView> flagText = file.ChildText(SABLE_WIDE("Flag"));
      const int32_t flag = PlainDecimalValue(TextOrEmpty(flagText));
      const Location flagAt = flagText ? LocationOf(flagText->data()) : ElementLocation(file);
      if (!flagText) {
        Warn(flagAt, label + " has no <Flag>: it reads as 0, a region that is erased");
      } else if (DecimalValue(*flagText, 1) != DecimalValue(*flagText, 2)) {
        Warn(flagAt, label + ": Flag " + Quoted(Text(*flagText)) + " is not a number and reads as 0, a region that is erased");
      } else if (flag != 0 && flag != 1 && flag != 2) {
        Warn(flagAt, label + ": Flag " + std::to_string(flag) +
                         " is none of 0 (erase), 1 (image) and 2 (no input file); the library sends it as an image");
      }
      const std::vector<const XmlNode*> blocks = file.FindChildren(SABLE_WIDE("Block"));
      if (blocks.empty()) {
        Warn(ElementLocation(file), label + " has no <Block>: its base address and size are 0");
      } else if (blocks.size() > kBlocksRead) {
        // Points at the first block that is not read. With 7 blocks the warning stands at the
        // sixth, index 5, and the loop below checks the first five.
        Warn(ElementLocation(*blocks[kBlocksRead]),
             label + " has " + std::to_string(blocks.size()) + " blocks: only the first 5 are read");
      }
      for (size_t b = 0; b < blocks.size() && b < kBlocksRead; ++b) {
        const std::string blockLabel =
            label + ", block " + Quoted(Text(blocks[b]->AttributeValue(SABLE_WIDE("id"))));
        CheckHex(*blocks[b], blocks[b]->ChildText(SABLE_WIDE("Base")), blockLabel + ": Base");
        CheckHex(*blocks[b], blocks[b]->ChildText(SABLE_WIDE("Size")), blockLabel + ": Size");
      }
    }
  }
}

// A file that cannot be read ends here with an error without a line, so its message is worded to
// follow the file name: "a.xml: is a folder, not a file". Otherwise the result is what CheckText
// returns, 0 or 1.
int FileChecker::Check(const fs::path& path) {
  std::vector<char> read;
  switch (ReadWholeFile(WidePath(path), read)) {
    case ReadFileStatus::kOk: break;
    case ReadFileStatus::kNotRegularFile:
      return Error(Location{}, "is not a regular file (a pipe, a device or a socket): the library refuses it; remove "
                               "it from the folder");
    case ReadFileStatus::kCannotOpen:
      // Asked only once opening has failed, to give a plainer reason than the general message.
      if (IsDirectory(WidePath(path))) return Error(Location{}, "is a folder, not a file");
      return Error(Location{}, "cannot be opened: check the path and that it is a file you may read");
    case ReadFileStatus::kReadFailed: return Error(Location{}, "cannot be read: the system reported a read error");
  }
  const int errors = CheckText(std::string(read.begin(), read.end()));
  // Runs after a failed check too, so a warning about the encoding is still shown below the parse
  // error it may explain.
  PrintWarnings();
  return errors;
}

int FileChecker::CheckText(const std::string& bytes) {
  // Comes first because LocationOf counts lines in this text, even for the encoding messages.
  original_ = DecodeConfigText(bytes.data(), bytes.size());
  const std::optional<EncodingProblem> encoding = FindEncodingProblem(bytes);
  if (encoding && encoding->error) {
    // A zero byte is the one fault with a place; the others concern the whole file.
    const Location at = encoding->byte == 0 ? Location{1, 1} : LocationOf(CharacterOffset(bytes, encoding->byte));
    return Error(at, encoding->message);
  }
  // The library can still read such a file, so the check goes on; the same letters may just come
  // out differently on another machine.
  if (encoding) Warn(LocationOf(CharacterOffset(bytes, encoding->byte)), encoding->message);

  // The library's verdict, from its own reading of the same bytes.
  XmlNode libraryRoot;
  // Kept until the parse below has had its say: that one can give a position, while this one only
  // says yes or no.
  const bool libraryReads = ParseConfigBytes(bytes.data(), bytes.size(), libraryRoot) == 1;

  // A parse of its own, with a context of its own: the process-wide one keeps only the first
  // error of the process.
  XmlParseContext context;
  XmlNode root;
  // The parse edits its buffer, so it gets a copy and original_ stays as the file has it for the
  // locations and text scans. The extra unit holds the terminating zero.
  auto text = std::make_unique<SableWChar[]>(original_.size() + 1);
  std::copy(original_.begin(), original_.end(), text.get());
  text[original_.size()] = 0;
  // Taken before the move below, after which text no longer holds the buffer.
  base_ = text.get();
  const SableWChar* end = root.ParseOwnedText(std::move(text), original_.size(), context);
  // The library's own position stays first; notes follow with the likely cause.
  const auto failWith = [&](size_t offset, const std::string& message) {
    const int errors = Error(LocationOf(offset), message);
    for (const TextPoint& note : LikelyCauses(original_, offset)) Note(note.offset, note.message);
    return errors;
  };
  if (context.errorSet) {
    std::string message = Text(WStringView(context.errorText));
    while (!message.empty() && message.back() == ' ') message.pop_back();
    const SableWChar* p = context.errorPosition;
    const bool inText = p != nullptr && p >= base_ && p <= base_ + original_.size();
    return failWith(inText ? static_cast<size_t>(p - base_) : 0, message);
  }
  // Must come before the next test, whose rfind needs a "<" to find. The size_t{0} picks the
  // overload for offsets; a plain 0 would be ambiguous with the one for pointers.
  if (original_.find(u'<') == WString::npos) return Error(LocationOf(size_t{0}), "no element: the file holds no \"<\"");
  if (end == nullptr) {
    const size_t lastTag = original_.rfind(u'<');
    return failWith(lastTag, "the text ends inside this tag: a start tag, its attributes or a quoted value is not closed");
  }
  // The parse above met no error and yet the library refuses the text; what is left is a root
  // element still open when the text ends, so the place given is the end.
  if (!libraryReads) {
    return failWith(original_.size(), "the text ends before the root element <" + Text(root.Name()) + "> is closed");
  }
  // CheckProducts depends on this test, as it uses the list without looking for null.
  if (root.FindChild(SABLE_WIDE("ProductList")) == nullptr) {
    Location at = ElementLocation(root);
    if (at.line == 0) at = LocationOf(original_.find(u'<'));
    return Error(at, "no <ProductList> in the root element <" + Text(root.Name()) + ">: the library refuses the file");
  }
  CheckProducts(root);
  CheckSchemes(root);
  // Run only on text that parsed, so a broken file gets its error and likely causes and not a run
  // of warnings that stem from them. The order of these three checks does not show, since the
  // warnings are sorted later.
  for (const TextPoint& warning : RawTextWarnings(original_)) Warn(LocationOf(warning.offset), warning.message);
  return 0;
}

bool EndsWithXml(const std::string& name) {
  // The size test comes first because the subtraction would wrap round for a name shorter than
  // four characters.
  return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), ".xml");
}

// The files of a folder in the order the library reads them: the further files newest first,
// the main file last; the schema file never.
std::vector<fs::path> FolderFiles(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> further;
  fs::path main;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty list here instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = PathText(entry.path().filename());
    if (!EndsWithXml(name) || EqualsIgnoringCase(name, "SableConfigSchema.xml")) continue;
    if (EqualsIgnoringCase(name, "SableConfig.xml")) {
      main = entry.path();
      continue;
    }
    std::error_code timeError;
    // If the time cannot be read, last_write_time gives the smallest time, so the file sorts after
    // the other further files.
    further.emplace_back(entry.last_write_time(timeError), entry.path());
  }
  std::sort(further.begin(), further.end(), [](const auto& a, const auto& b) {
    // Files with equal times are ordered by path, so that repeated runs give the same order.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<fs::path> files;
  for (const auto& file : further) files.push_back(file.second);
  if (!main.empty()) files.push_back(main);
  return files;
}

// The files of one load: a folder's, or one file given alone.
struct CheckGroup {
  // Kept in the order of reading, because a product found twice is reported at the later file and
  // refers to the earlier one.
  std::vector<std::pair<fs::path, std::string>> files;  // path, as shown
  std::string missingMain;                              // the folder's main file is missing: why
};

// The main file of a folder, missing, named with a file that differs only in case.
std::string MissingMainFile(const fs::path& folder) {
  const fs::path main = folder / "SableConfig.xml";
  if (IsRegularFile(main)) return std::string();
  return MissingFileMessage("the main file", main) + ": the library reads a folder's further files only with it";
}

bool GroupOf(const std::string& argument, CheckGroup& group, std::string& error) {
  const fs::path path = UserPath(argument);
  std::error_code folderError;
  if (!fs::is_directory(path, folderError)) {
    // A path that does not exist also lands here as a single file; Check then reports that it
    // cannot be opened.
    group.files.emplace_back(path, argument);
    return true;
  }
  const std::vector<fs::path> inFolder = FolderFiles(path);
  group.missingMain = MissingMainFile(path);
  // A folder without files whose main file is missing still makes a group, with no files in it,
  // and CheckGroups reports the missing file as an error.
  if (inFolder.empty() && group.missingMain.empty()) {
    error = "the folder " + Quoted(argument) + " holds no .xml configuration file";
    return false;
  }
  // The file is opened by the resolved path but shown with the folder as the user gave it.
  for (const fs::path& file : inFolder) group.files.emplace_back(file, PathText(PathFromUtf8(argument) / file.filename()));
  return true;
}

struct CheckTotals {
  size_t checked = 0;
  int errors = 0;
  int warnings = 0;
};

CheckTotals CheckGroups(const std::vector<CheckGroup>& groups, std::vector<Finding>& findings) {
  CheckTotals totals;
  for (const CheckGroup& group : groups) {
    if (!group.missingMain.empty()) {
      // The empty file name and unknown place mark this as a finding about the folder. It adds an
      // error but no checked file, so the totals can read "0 files checked: 1 error".
      findings.push_back({Finding::Kind::kError, std::string(), Location{}, group.missingMain});
      ++totals.errors;
    }
    // Products meet only within one load: the files of one folder. A file given alone may be a
    // PAC file, whose products get names of their own.
    std::map<std::string, std::string> definedIn;
    for (const auto& file : group.files) {
      FileChecker checker(file.second, definedIn, findings);
      totals.errors += checker.Check(file.first);
      totals.warnings += checker.warnings();
      ++totals.checked;
    }
  }
  return totals;
}

// The files of a folder that define a product, and the line of each definition, with its
// enable value; the first definition of a name counts, as for the library.
struct ProductDefinition {
  fs::path file;
  Location at;
  bool enabled = true;
  std::string schemeName;
  bool schemeFound = false;
};

// In the files of mainPath's folder, or in the PAC file for a name with "PAC_" in front.
std::optional<ProductDefinition> FindDefinition(const fs::path& mainPath, const fs::path& pacPath,
                                                std::string name) {
  std::vector<fs::path> files;
  // With a PAC file at hand, "PAC_X" is looked up there as "X"; name is passed by value so that
  // the prefix can be cut off. Without a PAC file the prefix is kept and the name is searched in
  // the folder like any other.
  if (!pacPath.empty() && name.rfind("PAC_", 0) == 0) {
    files.push_back(pacPath);
    name.erase(0, 4);
  } else {
    files = FolderFiles(mainPath.parent_path());
  }
  for (const fs::path& file : files) {
    std::vector<char> bytes;
    // Files that cannot be read or parsed are passed over without a word; reporting them is the
    // work of FileChecker.
    if (ReadWholeFile(WidePath(file), bytes) != ReadFileStatus::kOk) continue;
    XmlNode root;
    if (ParseConfigBytes(bytes.data(), bytes.size(), root) != 1) continue;
    const XmlNode* productList = root.FindChild(SABLE_WIDE("ProductList"));
    if (productList == nullptr) continue;
    const WString text = DecodeConfigText(bytes.data(), bytes.size());
    for (const XmlNode* product : productList->FindChildren(SABLE_WIDE("Product"))) {
      if (Text(product->AttributeValue(SABLE_WIDE("name"))) != name) continue;
      ProductDefinition found;
      found.file = file;
      found.enabled = DecimalValue(TextOrEmpty(product->AttributeValue(SABLE_WIDE("enable"))), 1) != 0;
      // The tree's texts are views into the parse's own copy, so the line is found by name.
      const WString tag = SABLE_WIDE("name=\"") + Widen(name) + SABLE_WIDE("\"");
      // A name written in another form, in single quotes for example, is not found this way and
      // leaves the line unknown; the definition itself is still returned.
      const size_t offset = text.find(tag);
      found.at = offset == WString::npos ? Location{} : LocationIn(text, offset);
      const WStringView schemeName = TextOrEmpty(product->ChildText(SABLE_WIDE("SchemeName")));
      // Copied into a string of its own, because the view ends with the tree, which lives for one
      // turn of the loop.
      found.schemeName = Text(schemeName);
      if (const XmlNode* schemes = root.FindChild(SABLE_WIDE("SchemeList"))) {
        for (const XmlNode* scheme : schemes->FindChildren(SABLE_WIDE("Scheme"))) {
          // Looks in the file that defines the product and no other, by the same exact comparison
          // as CheckProducts.
          found.schemeFound = found.schemeFound || TextOrEmpty(scheme->AttributeValue(SABLE_WIDE("name"))) == schemeName;
        }
      }
      return found;
    }
  }
  return std::nullopt;
}

void PrintFindingsJson(const std::vector<Finding>& findings, const CheckTotals& totals) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Finding& finding : findings) {
    const char* kind = finding.kind == Finding::Kind::kError ? "error"
                       : finding.kind == Finding::Kind::kNote ? "note" : "warning";
    list.push_back({{"file", finding.file},
                    {"line", finding.at.line == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(finding.at.line)},
                    {"column", finding.at.line == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(finding.at.column)},
                    {"kind", kind},
                    {"message", finding.message}});
  }
  const nlohmann::ordered_json out = {{"checked", totals.checked},
                                      {"errors", totals.errors},
                                      {"warnings", totals.warnings},
                                      {"findings", list}};
  std::cout << out.dump(2) << "\n";
}

}  // namespace

int RunCheck(const std::vector<std::string>& paths, bool json) {
  std::vector<CheckGroup> groups;
  std::vector<std::string> arguments = paths;
  // The folder the library reads: config/ beside it, even when its main file is missing.
  if (arguments.empty()) {
    const fs::path folder = LibraryFolder() / "config";
    std::error_code error;
    // Falls back to the folder of the default configuration path if there is no config folder
    // beside the library.
    arguments.push_back(PathText(fs::is_directory(folder, error) ? folder : DefaultConfigPath().parent_path()));
  }
  for (const std::string& argument : arguments) {
    CheckGroup group;
    std::string error;
    // All arguments are resolved before the first file is checked, so a folder that cannot make a
    // group stops the command with no findings printed.
    if (!GroupOf(argument, group, error)) {
      PrintError(error);
      return kExitFailed;
    }
    groups.push_back(std::move(group));
  }
  std::vector<Finding> findings;
  const CheckTotals totals = CheckGroups(groups, findings);
  if (json) {
    PrintFindingsJson(findings, totals);
  } else {
    for (const Finding& finding : findings) {
      std::cout << (finding.file.empty() ? finding.message : FindingText(finding)) << "\n";
    }
    std::cout << totals.checked << (totals.checked == 1 ? " file" : " files") << " checked: " << totals.errors
              << (totals.errors == 1 ? " error, " : " errors, ") << totals.warnings
              << (totals.warnings == 1 ? " warning" : " warnings") << "\n";
  }
  // Warnings alone leave the exit status at success.
  return totals.errors > 0 ? kExitFailed : kExitOk;
}

// Gives one line for use in another message: the first error with its notes in parentheses, as in
// "a.xml:9:1: message (a.xml:4:12: note: cause)". Empty means that no error was found; warnings
// are dropped.
std::string FirstConfigError(const fs::path& mainPath, const fs::path& pacPath) {
  CheckGroup group;
  std::string error;
  if (!GroupOf(PathText(pacPath.empty() ? mainPath.parent_path() : pacPath), group, error)) return error;
  std::vector<Finding> findings;
  CheckGroups({group}, findings);
  std::string first;
  for (const Finding& finding : findings) {
    if (finding.kind == Finding::Kind::kWarning) continue;
    // Notes directly follow their error in the findings, so the next error marks the end of those
    // that belong to the first.
    if (finding.kind == Finding::Kind::kError && !first.empty()) break;
    const std::string text = finding.file.empty() ? finding.message : FindingText(finding);
    first += first.empty() ? text : " (" + text + ")";
  }
  return first;
}

// Gives "path:line", or the path alone if the line is unknown. Empty means either that the product
// is enabled or that no readable file defines it.
std::string DisabledProductAt(const fs::path& mainPath, const std::string& name) {
  // PAC mode takes no notice of enable, so only the folder's products can be disabled.
  const std::optional<ProductDefinition> found = FindDefinition(mainPath, fs::path(), name);
  if (!found || found->enabled) return std::string();
  return PathText(found->file) + (found->at.line == 0 ? std::string() : ":" + std::to_string(found->at.line));
}

std::string MissingSchemeMessage(const fs::path& mainPath, const fs::path& pacPath, const std::string& name) {
  const std::optional<ProductDefinition> found = FindDefinition(mainPath, pacPath, name);
  // Empty covers two cases, a product that no file defines and one whose scheme exists, so a
  // caller cannot take an empty result as proof that the product is there.
  if (!found || found->schemeFound) return std::string();
  return "product " + Quoted(name) + " has no scheme: its SchemeName " + Quoted(found->schemeName) +
         " matches no <Scheme name=...> in the <SchemeList> of " + Quoted(PathText(found->file)) +
         ", the file that defines it (names are case-sensitive); check it with: sable check " +
         Quoted(PathText(found->file));
}

}  // namespace sable::host
