#include "SystemReport.h"

#include "platform/SystemError.h"

namespace dravik {

namespace {
// A plain value: a thread_local with a destructor would keep the library from unloading.
thread_local Status tLastStatus = status::kSuccess;
}  // namespace

void SetLastStatus(Status code) {
    tLastStatus = code;
}

Status LastStatus() {
    return tLastStatus;
}

void ReportSystemError(std::string_view tag) {
    platform::Report(tag, StatusText(tLastStatus), /*toSyslog=*/true);
}

}  // namespace dravik
