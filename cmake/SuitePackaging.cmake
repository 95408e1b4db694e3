# Debian packages of the suite, made by CPack's DEB generator from the install rules' components:
#
#   cmake --preset package && cmake --build --preset package && cpack --preset package
#
# (or `cmake --build --preset package --target package`). The packages land in build/package/.
#
#   component   package            what
#   Common      checksuite-common  the `scanner` group and the folders its members share
#   ZelvarFlex  zelvarflex         the capture application, the simulated scanner's defaults
#   Scentra     scentra            the log viewer
#   Dravik      libdravik1         libdravik.so.1 and its udev rule
#   DravikDev   libdravik-dev      the header, the link libdravik.so, the C example
#   Prepstall   prepstall          the prerequisite step, run when the package is installed
#   SaneControl zelvarflex-sane    the SANE scanning control (cmake/SuitePackagingSane.cmake)
#
# Library dependencies come from dpkg-shlibdeps; only what no binary shows is listed here: our own
# packages, adduser (the group), and the image plugins the capture application loads at run time.
# The maintainer scripts, manual pages, desktop entries and documents are in packaging/.

set(SUITE_PACKAGE_VENDOR "${ZELVARFLEX_COMPANY}" CACHE STRING
    "Who makes the packages (Maintainer field and copyright files)")
set(SUITE_PACKAGE_MAINTAINER "${SUITE_PACKAGE_VENDOR} <packages@corvellan.example>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME checksuite)
set(CPACK_PACKAGE_VENDOR "${SUITE_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${SUITE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
# The packages install where the build put its compiled-in paths (the simulated scanner's
# defaults): the package preset builds for /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
if(SUITE_BUILD_GUI)
  set(CPACK_COMPONENTS_ALL Common ZelvarFlex Scentra Dravik DravikDev Prepstall)
else()
  # Without the windowed programs (the maintainer scripts' check): the other four.
  set(CPACK_COMPONENTS_ALL Common Dravik DravikDev Prepstall)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUITE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Maintainer scripts: the ones made from templates (packaging/CMakeLists.txt) and the others.
set(_made ${SUITE_PACKAGE_SCRIPTS})
set(_scripts ${PROJECT_SOURCE_DIR}/packaging/debian)

# Package names, sections and the dependencies no binary shows.
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME checksuite-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA
    "${_made}/checksuite-common/postinst;${_scripts}/checksuite-common/postrm")

set(CPACK_DEBIAN_ZELVARFLEX_PACKAGE_NAME zelvarflex)
set(CPACK_DEBIAN_ZELVARFLEX_PACKAGE_SECTION misc)
# Qt loads the TIFF decoder as a plugin, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_ZELVARFLEX_PACKAGE_DEPENDS "qt6-image-formats-plugins")
set(CPACK_DEBIAN_ZELVARFLEX_PACKAGE_RECOMMENDS "prepstall")
set(CPACK_DEBIAN_ZELVARFLEX_PACKAGE_SUGGESTS "scentra")
# The administrator's choice of control is the administrator's: an upgrade keeps its changes.
file(WRITE ${_made}/zelvarflex/conffiles "${SUITE_CONTROL_CONFIG_DIR}/${SUITE_CONTROL_CONFIG_NAME}\n")
set(CPACK_DEBIAN_ZELVARFLEX_PACKAGE_CONTROL_EXTRA "${_made}/zelvarflex/conffiles")

set(CPACK_DEBIAN_SCENTRA_PACKAGE_NAME scentra)
set(CPACK_DEBIAN_SCENTRA_PACKAGE_SECTION utils)

set(CPACK_DEBIAN_DRAVIK_PACKAGE_NAME libdravik1)
set(CPACK_DEBIAN_DRAVIK_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DRAVIK_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_DRAVIK_PACKAGE_CONTROL_EXTRA
    "${_made}/libdravik1/postinst;${_scripts}/libdravik1/postrm;${_scripts}/libdravik1/triggers;${_scripts}/libdravik1/symbols")

set(CPACK_DEBIAN_DRAVIKDEV_PACKAGE_NAME libdravik-dev)
set(CPACK_DEBIAN_DRAVIKDEV_PACKAGE_SECTION libdevel)

set(CPACK_DEBIAN_PREPSTALL_PACKAGE_NAME prepstall)
set(CPACK_DEBIAN_PREPSTALL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PREPSTALL_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PREPSTALL_PACKAGE_CONTROL_EXTRA
    "${_made}/prepstall/postinst;${_made}/prepstall/postrm")

if(SUITE_BUILD_GUI)
  # It needs ZelvarFlex, which hosts it: not among the four without the windowed programs.
  include(SuitePackagingSane)
endif()
include(CPack)

cpack_add_component(Common
  DISPLAY_NAME "Shared setup"
  DESCRIPTION "check-capture workstation: groups and shared folders
Creates the system groups `checkcapture` (the capture data) and `scanner`
(the scanner's device node) when they are missing, and the folders the
workstation's users share: the scanning control's logs and the log viewer's
preferences (/var/lib/Corvellan/Logging) and the control's option files
(/var/lib/Tessaro). They belong to root and the group checkcapture, are
writable by the group and carry the set-group-id bit, so every member of the
group can write them and nobody else can read them. Purging the package
removes the folders, but the groups stay.")

cpack_add_component(ZelvarFlex
  DISPLAY_NAME "ZelvarFlex"
  DEPENDS Common
  DESCRIPTION "check-capture application for desktop check scanners
ZelvarFlex drives a check scanner through its scanning control: it starts and
stops feeding, shows each check's MICR line and OCR text, alternates pockets,
prints endorsements, runs the image quality checks, logs their failures, and
saves and draws the images. Its option forms edit the control's generic and
driver options.
.
Where no real scanning control is installed, a simulated check scanner stands
in for it, with its default option files.")

cpack_add_component(Scentra
  DISPLAY_NAME "Scentra"
  DEPENDS Common
  DESCRIPTION "log viewer for the check scanner's control logs
Scentra shows the scanning control's Zelvar and IQA logs, from the log files or
live from the control's shared-memory channels, tinted by source. It filters,
searches and refreshes them, saves a copy, and mails a log to support over
SMTP.")

cpack_add_component(Dravik
  DISPLAY_NAME "Dravik"
  DEPENDS Common
  DESCRIPTION "USB transport library for check scanners
libdravik gives a scanner's transport driver the scanner's USB connection as a
byte stream: it finds the scanner, opens its read and write pipes, and keeps a
reader thread that drains the scanner's output into a 128 KiB receive ring.
The port is open in one process of the machine at a time.
.
A udev rule gives the scanner's device node to the group `scanner`, whose
members share the port.")

cpack_add_component(DravikDev
  DISPLAY_NAME "Dravik development files"
  DEPENDS Dravik
  DESCRIPTION "USB transport library for check scanners - development files
libdravik gives a scanner's transport driver the scanner's USB connection as a
byte stream.
.
This package holds the header <dravik/Dravik.h>, the link libdravik.so and a
complete example client in C.")

cpack_add_component(Prepstall
  DISPLAY_NAME "Prepstall"
  DEPENDS Common
  DESCRIPTION "prerequisite step of the check-capture workstation
Prepstall prepares a capture workstation: it places the scanning control's
runtime library, creates the installation folder /opt/Tessaro, seeds it with
the scanner's option files and runs the scanner maker's setup batch file.
Installing the package runs it once, and each failure is one line in the
installation's output.")
