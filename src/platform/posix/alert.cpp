// Linux has no modal message box: the text goes to standard error and nothing waits.
#include "platform/alert.h"

#include <cstdio>

#include "platform/text_codec.h"

namespace sable {

void ShowAlert(WStringView text) {
  const std::string line = WideToUtf8(text);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace sable
