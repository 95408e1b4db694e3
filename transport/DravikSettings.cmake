# Deployment values of the transport library (also read by the simulated scanner, so its default
# device matches them). Set them for the real scanner when configuring:
#   cmake --preset release -DDRAVIK_VENDOR_ID=ABCD -DDRAVIK_PRODUCT_ID=0123 ...
# The package preset (SUITE_PACKAGE_BUILD) has no default for the scanner's ids: the packages'
# udev rule must name the one scanner model it gives to the group.
set(DRAVIK_GROUP "scanner" CACHE STRING
    "Group that gets the scanner's device node and shares the port (Debian's scanner group)")
option(SUITE_PACKAGE_BUILD "A build for the Debian packages: the scanner's USB ids must be given"
       OFF)
if(SUITE_PACKAGE_BUILD)
  set(_dravik_vendor_default "")
else()
  set(_dravik_vendor_default "1209")
endif()
set(DRAVIK_VENDOR_ID "${_dravik_vendor_default}" CACHE STRING
    "USB vendor id of the scanner, four hex digits; instance ids must contain VID_<this>")
set(DRAVIK_PRODUCT_ID "" CACHE STRING
    "USB product id of the scanner, four hex digits: the udev rule names this product of the vendor (empty: no rule)")
if(SUITE_PACKAGE_BUILD AND (DRAVIK_VENDOR_ID STREQUAL "" OR DRAVIK_PRODUCT_ID STREQUAL ""))
  message(FATAL_ERROR
    "The packages' udev rule gives one scanner model's device node to the group "
    "${DRAVIK_GROUP}: name the scanner with -DDRAVIK_VENDOR_ID=<its USB vendor id, four hex "
    "digits> -DDRAVIK_PRODUCT_ID=<its USB product id, four hex digits> "
    "(scripts/package-check.sh gives the simulated scanner's, 1209 and 0001)")
endif()
set(DRAVIK_INTERFACE_CLASS "0xFF" CACHE STRING "USB interface class of the scanner's interface")
set(DRAVIK_WRITE_TIMEOUT_MS "10000" CACHE STRING "Time limit of one write, in ms (0: none)")
set(DRAVIK_READ_TIMEOUT_MS "0" CACHE STRING
    "Time limit of one read, in ms (0: none); a read that reaches it hands over what it has")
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
   NOT DRAVIK_WRITE_TIMEOUT_MS MATCHES "^[0-9]+$" OR NOT DRAVIK_READ_TIMEOUT_MS MATCHES "^[0-9]+$")
  message(FATAL_ERROR
    "DRAVIK_INTERFACE_CLASS, DRAVIK_WRITE_TIMEOUT_MS and DRAVIK_READ_TIMEOUT_MS must be numbers")
endif()
