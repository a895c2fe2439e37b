// The modal message box; on Linux one line on standard error, and nothing waits.
#ifndef SABLE_PLATFORM_ALERT_H
#define SABLE_PLATFORM_ALERT_H

#include "platform/wide_text.h"

namespace sable {

// Shows text in a modal message box with an OK button and returns when it is closed.
void ShowAlert(WStringView text);

}  // namespace sable

#endif  // SABLE_PLATFORM_ALERT_H
