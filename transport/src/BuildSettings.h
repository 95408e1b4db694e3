#pragma once

// Deployment values, set when the library is built (see transport/CMakeLists.txt). The defaults
// name the USB test vendor id and a vendor-specific interface, and must be set for a real scanner.

// Text that a device's instance id must contain ("VID_" and four upper-case hex digits).
#ifndef DRAVIK_VENDOR_ID_TEXT
#define DRAVIK_VENDOR_ID_TEXT "VID_1209"
#endif

// USB interface class of the scanner's interface (0xFF: vendor-specific).
#ifndef DRAVIK_INTERFACE_CLASS
#define DRAVIK_INTERFACE_CLASS 0xFF
#endif

// Group whose members share the port (the group the udev rule gives the device node to).
#ifndef DRAVIK_GROUP
#define DRAVIK_GROUP "scanner"
#endif

// Time limit of one synchronous write, in milliseconds (0: none).
#ifndef DRAVIK_WRITE_TIMEOUT_MS
#define DRAVIK_WRITE_TIMEOUT_MS 10000
#endif

// Time limit of one read of the reader thread, in milliseconds (0: none). A read that reaches it
// ends with the time-out status and hands over the bytes it brought; for a device that sends
// less than a read's worth without ending the transfer with a short packet.
#ifndef DRAVIK_READ_TIMEOUT_MS
#define DRAVIK_READ_TIMEOUT_MS 0
#endif
