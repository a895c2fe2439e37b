// The modal message box with an OK button.
#include "platform/alert.h"

#include <windows.h>

namespace sable {

void ShowAlert(WStringView text) {
  const WString copy(text);
  MessageBoxW(nullptr, copy.c_str(), L"SableFrame", MB_OK);
}

}  // namespace sable
