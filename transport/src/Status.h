#pragma once

#include <cstdint>
#include <string>

// Status codes of the device layer. The values are the ones the transport driver's callers have
// always seen (Windows system error codes and two driver status codes), so the reader's rules
// about which failures are quiet keep their meaning; each backend maps what it gets from Linux
// (errno, libusb errors, transfer statuses) onto them at its edge. The full table, with the
// Linux side of each code, is in docs/architecture.md ("Dravik status codes").
namespace dravik {

using Status = std::uint32_t;

namespace status {
inline constexpr Status kSuccess = 0;
inline constexpr Status kInvalidFunction = 1;
inline constexpr Status kFileNotFound = 2;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kNotEnoughMemory = 8;
inline constexpr Status kCrcError = 23;  // data error on the bus
inline constexpr Status kDeviceNotFunctioning = 31;
inline constexpr Status kNotSupported = 50;
inline constexpr Status kInvalidParameter = 87;
inline constexpr Status kBusy = 170;
inline constexpr Status kNoMoreItems = 259;
inline constexpr Status kAbandonedWait = 735;
inline constexpr Status kOperationAborted = 995;
inline constexpr Status kIoPending = 997;
inline constexpr Status kDeviceNotConnected = 1167;
inline constexpr Status kTimeout = 1460;
inline constexpr Status kDriverDataOverrun = 0xE000100A;
inline constexpr Status kDriverEndpointStalled = 0xE0007000;
// Any other errno value e travels as kErrnoTag | e.
inline constexpr Status kErrnoTag = 0x20000000;
}  // namespace status

// The status for an errno value (the table's errno column; other values are tagged).
Status StatusFromErrno(int errorNumber);

// The system's text for a status, as a report shows it.
std::string StatusText(Status code);

// A read that failed with one of these closes both pipes without telling the user.
bool IsQuietReadFailure(Status code);

// A read whose completion carries one of these failed; any other code counts as a completed
// read. (The two driver codes end a read only when the request or the wait itself fails.)
bool EndsReadAtCompletion(Status code);

}  // namespace dravik
