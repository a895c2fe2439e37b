// The terminal behind the standard streams: whether there is one, its width, its control codes.
#ifndef SABLE_PLATFORM_CONSOLE_H
#define SABLE_PLATFORM_CONSOLE_H

namespace sable {

enum class StandardStream { kOutput, kError };

// True when stream goes to an interactive terminal (a console window on Windows), false for a
// file, a pipe or a stream that is closed.
bool IsTerminal(StandardStream stream);

// Makes the terminal behind stream obey the ANSI cursor-movement and erase sequences. False
// when it cannot: no terminal, a terminal that declares itself dumb, or a console too old.
bool EnableTerminalSequences(StandardStream stream);

// The terminal's width in columns, or 0 when stream has no terminal or the width is unknown.
int TerminalColumns(StandardStream stream);

// The terminal's height in lines, or 0 when stream has no terminal or the height is unknown.
int TerminalRows(StandardStream stream);

}  // namespace sable

#endif  // SABLE_PLATFORM_CONSOLE_H
