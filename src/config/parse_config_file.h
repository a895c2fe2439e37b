// Reading one configuration file from disk into a root XmlNode.
#ifndef SABLE_CONFIG_PARSE_CONFIG_FILE_H
#define SABLE_CONFIG_PARSE_CONFIG_FILE_H

#include <cstddef>
#include <cstdint>

#include "platform/wide_text.h"
#include "xml/xml_node.h"

namespace sable {

// Reads the file at path and parses it into root with a context of the default settings, whose
// error is kept when it is the process's first (FirstParseError); any thread may call it. The
// bytes are UTF-16LE when they begin with FF FE (the mark stays as the text's first character;
// an odd last byte is dropped), otherwise text in the ANSI code page; the text ends at its first
// zero character. Returns 1 when the file was read and parsed: the parse gave a position that is
// followed by at least one character, or that is the end of the text right after the root
// element's end tag (or "/>"). Returns 0 otherwise: a file that cannot be opened (after the
// message box "Unable to open xml config file"), a read error, a failed parse (nodes it built
// stay in root until root's next parse or destruction), or no memory. The file is read through
// one small buffer and its text parsed from a window refilled as the parse moves on (see
// ParseConfigBytesInBlocks); the tree holds copies of its strings, with the same results as a
// parse of the whole text.
int32_t ParseConfigFile(const WString& path, XmlNode& root) noexcept;

// The same for a file's bytes already in memory, without the message box.
int32_t ParseConfigBytes(const char* bytes, size_t size, XmlNode& root) noexcept;

// The same with the text taken in blocks of blockUnits units that overlap by overlapUnits (at
// most half a block), as ParseConfigFile takes it; for tests of the moves between blocks. A
// parse in several blocks that fails is done again on the whole text in one piece (the failure
// may come from a markup item longer than the overlap), unless retry is false.
int32_t ParseConfigBytesInBlocks(const char* bytes, size_t size, XmlNode& root, size_t blockUnits,
                                 size_t overlapUnits, bool retry = true) noexcept;

// The text that ParseConfigFile and ParseConfigBytes parse from bytes, decoded by the same rules and cut at its first
// zero character. Throws std::bad_alloc only.
WString DecodeConfigText(const char* bytes, size_t size);

}  // namespace sable

#endif  // SABLE_CONFIG_PARSE_CONFIG_FILE_H
