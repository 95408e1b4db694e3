# Deployment values of the transport library (also read by the simulated scanner, so its default
# device matches them). Set them for the real scanner when configuring:
#   cmake --preset release -DDRAVIK_VENDOR_ID=ABCD -DDRAVIK_INTERFACE_CLASS=0xFF ...
set(DRAVIK_VENDOR_ID "1209" CACHE STRING
    "USB vendor id of the scanner, four hex digits; instance ids must contain VID_<this>")
set(DRAVIK_PRODUCT_ID "" CACHE STRING
    "USB product id for the udev rule only (four hex digits; empty: every product of the vendor)")
set(DRAVIK_INTERFACE_CLASS "0xFF" CACHE STRING "USB interface class of the scanner's interface")
set(DRAVIK_GROUP "${SUITE_GROUP}" CACHE STRING
    "Group that gets the scanner's device node and shares the port (default: SUITE_GROUP)")
set(DRAVIK_WRITE_TIMEOUT_MS "10000" CACHE STRING "Time limit of one write, in ms (0: none)")
set(DRAVIK_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where cmake --install puts the udev rule (relative: under the install prefix)")
string(TOUPPER "${DRAVIK_VENDOR_ID}" DRAVIK_VENDOR_ID_UPPER)
string(TOLOWER "${DRAVIK_VENDOR_ID}" DRAVIK_VENDOR_ID_LOWER)
string(TOLOWER "${DRAVIK_PRODUCT_ID}" DRAVIK_PRODUCT_ID_LOWER)
if(NOT DRAVIK_VENDOR_ID MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "DRAVIK_VENDOR_ID must be four hex digits")
endif()
set(DRAVIK_VENDOR_ID_TEXT "VID_${DRAVIK_VENDOR_ID_UPPER}")
if(NOT DRAVIK_PRODUCT_ID STREQUAL "" AND
   NOT DRAVIK_PRODUCT_ID MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "DRAVIK_PRODUCT_ID must be empty or four hex digits")
endif()
if(NOT DRAVIK_GROUP MATCHES "^[a-z_][a-z0-9_-]*$")
  message(FATAL_ERROR "DRAVIK_GROUP must be a plain group name")
endif()
if(NOT DRAVIK_INTERFACE_CLASS MATCHES "^(0x[0-9A-Fa-f]+|[0-9]+)$" OR
   NOT DRAVIK_WRITE_TIMEOUT_MS MATCHES "^[0-9]+$")
  message(FATAL_ERROR "DRAVIK_INTERFACE_CLASS and DRAVIK_WRITE_TIMEOUT_MS must be numbers")
endif()
