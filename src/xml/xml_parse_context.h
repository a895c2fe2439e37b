// The parser's settings and the record of its first error.
#ifndef SABLE_XML_XML_PARSE_CONTEXT_H
#define SABLE_XML_XML_PARSE_CONTEXT_H

#include <cstdint>

#include "platform/wide_text.h"
#include "xml/xml_entity_table.h"

namespace sable {

// The messages are the system's own, spelling included ("wel-formed"): callers may match on them.
enum class XmlParseError : int32_t {
  kNone = 0,
  kEmptyTagNotClosed = 1,  // "Element must be closed."
  kElementNotClosed = 2,   // "%s must be closed with </%s>" or "it must be closed with </%s>"
  kEndTagMismatch = 3,     // "'<%s> ... </%s>' is not wel-formed."
  kAttributeError = 4,     // "<%s> attribute has error " (ends with a space)
};

// Settings first, then the first error. A context is not locked: one parse at a time uses it.
// Default-constructed, it has the default settings that configuration parses use.
class XmlParseContext {
 public:
  XmlParseContext();

  bool trimText = false;                   // trim wide white space off every text and value
  bool decodeEntities = true;              // decode texts and values with entityTable
  const XmlEntityTable* entityTable;       // not owned; DefaultEntityTable() by default
  SableWChar escapeCharacter = u'\\';      // removed from texts and values; 0 for none
  bool tolerateMismatchedEndTags = false;  // pass over an end tag that names another element

  bool errorSet = false;                           // set by the first error; never cleared by a parse
  const SableWChar* errorPosition = nullptr;       // into the parsed text, while that text lives
  XmlParseError errorCode = XmlParseError::kNone;  // the first error's code
  WString errorText;                               // the first error's message

  // Records an error unless one is recorded already; true when it did. Throws std::bad_alloc only.
  bool RecordError(XmlParseError code, const SableWChar* position, WStringView text);

  // Forgets the recorded error; for the context's owner.
  void ClearError();
};

// Formats one of the messages above: every "%s" of pattern is replaced by the next argument.
WString FormatXmlErrorText(WStringView pattern, WStringView first, WStringView second = WStringView());

// The first configuration parse error of the process.
struct XmlFirstParseError {
  XmlParseError code = XmlParseError::kNone;  // kNone while no parse has failed with a message
  WString text;                               // its message
};

// Keeps the error that context recorded as the process's first, unless one is kept already. Any
// thread may call it: every configuration parse does, each with a context of its own. An error
// whose text cannot be copied for lack of memory is kept with an empty text.
void KeepFirstParseError(const XmlParseContext& context) noexcept;

// A copy of the process's first configuration parse error. Throws std::bad_alloc only.
XmlFirstParseError FirstParseError();

}  // namespace sable

#endif  // SABLE_XML_XML_PARSE_CONTEXT_H
