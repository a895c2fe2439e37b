// The terminal through isatty and the window-size request.
#include "platform/console.h"

#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sable {
namespace {

// Answers terminal questions by mapping the stream to its descriptor and asking the system afresh
// on each call; nothing is cached, so a resized window shows in the next size query.
int Descriptor(StandardStream stream) { return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(Descriptor(stream)) == 1; }

bool EnableTerminalSequences(StandardStream stream) {
  if (!IsTerminal(stream)) return false;
  const char* term = getenv("TERM");
  // An unset or empty TERM counts as unable, like "dumb".
  return term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0;
}

int TerminalColumns(StandardStream stream) {
  winsize size{};
  // The request fails for a file or pipe, which gives 0.
  if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int TerminalRows(StandardStream stream) {
  winsize size{};
  if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

}  // namespace sable
