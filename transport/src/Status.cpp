/*
 * Translates errno values into the device layer's status codes and turns a status back into report
 * text, using a single table of code and errno pairs. Errno values not in the table travel tagged,
 * with kErrnoTag in the high bits and the errno in the low 16 bits, and StatusText takes them
 * apart again. The two predicates sort read failures by how the reader treats them.
 */
#include "Status.h"

#include <cerrno>
#include <cstdio>

#include "platform/SystemError.h"

namespace dravik {

namespace {

struct Row {
    Status code;
    int errorNumber;
};

// Named codes and the errno value whose text they are reported with. The first row for an
// errno value is the one StatusFromErrno picks.
constexpr Row kRows[] = {
    {status::kInvalidFunction, ENOTTY},
    {status::kFileNotFound, ENOENT},
    {status::kAccessDenied, EACCES},
    {status::kAccessDenied, EPERM},
    {status::kNotEnoughMemory, ENOMEM},
    {status::kCrcError, EPROTO},
    {status::kCrcError, EILSEQ},
    {status::kDeviceNotFunctioning, EIO},
    {status::kNotSupported, EOPNOTSUPP},
    {status::kInvalidParameter, EINVAL},
    {status::kBusy, EBUSY},
    {status::kAbandonedWait, EOWNERDEAD},
    {status::kOperationAborted, ECANCELED},
    {status::kIoPending, EINPROGRESS},
    {status::kDeviceNotConnected, ENODEV},
    {status::kDeviceNotConnected, ESHUTDOWN},
    {status::kTimeout, ETIMEDOUT},
    {status::kDriverDataOverrun, EOVERFLOW},
    {status::kDriverEndpointStalled, EPIPE},
};

}  // namespace

// For example, EPERM gives kAccessDenied (5), and E2BIG (7), which has no row, gives 0x20000007.
// Only the low 16 bits of an errno are kept.
Status StatusFromErrno(int errorNumber) {
    if (errorNumber == 0) {
        return status::kSuccess;
    }
    for (const Row& row : kRows) {
        if (row.errorNumber == errorNumber) {
            return row.code;
        }
    }
    return status::kErrnoTag | static_cast<Status>(errorNumber & 0xFFFF);
}

std::string StatusText(Status code) {
    switch (code) {
        case status::kSuccess:
            return "Success";
        case status::kNoMoreItems:
            return "No more devices";
        case status::kDriverDataOverrun:
            return "The device sent more data than asked for (driver status 0xE000100A)";
        case status::kDriverEndpointStalled:
            return "The device stalled the endpoint (driver status 0xE0007000)";
        default:
            break;
    }
    // A code with several rows, such as kAccessDenied, takes the text of its first row's errno,
    // here EACCES.
    for (const Row& row : kRows) {
        if (row.code == code) {
            return platform::SystemErrorText(row.errorNumber);
        }
    }
    // Only codes whose upper 16 bits equal the tag exactly are read as tagged errno values.
    if ((code & 0xFFFF0000u) == status::kErrnoTag) {
        return platform::SystemErrorText(static_cast<int>(code & 0xFFFFu));
    }
    // Anything else, e.g. 0x1234, becomes "Unknown status 0x00001234".
    char text[48];
    std::snprintf(text, sizeof text, "Unknown status 0x%08X", static_cast<unsigned>(code));
    return text;
}

// Every code that ends a read at completion is quiet too, and so are the two driver codes.
bool IsQuietReadFailure(Status code) {
    return EndsReadAtCompletion(code) || code == status::kDriverDataOverrun ||
           code == status::kDriverEndpointStalled;
}

bool EndsReadAtCompletion(Status code) {
    return code == status::kInvalidFunction || code == status::kAccessDenied ||
           code == status::kCrcError || code == status::kDeviceNotFunctioning ||
           code == status::kDeviceNotConnected;
}

}  // namespace dravik
