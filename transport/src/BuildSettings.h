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
