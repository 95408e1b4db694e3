#pragma once

#include <string_view>

#include "Status.h"

namespace dravik {

// The calling thread's last status, in the way the system keeps a thread's last error: set by
// every device-layer or platform call that fails, read by the report below.
void SetLastStatus(Status code);
Status LastStatus();

// Tells the user about a failure: the tag as the caption and the text of the calling thread's
// last status as the body, on standard error and in the system log. A library has no window to
// put a box in, so nothing waits for the user; the caller goes straight on.
void ReportSystemError(std::string_view tag);

}  // namespace dravik
