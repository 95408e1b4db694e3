# The package of the SANE scanning control (component SaneControl), included by
# cmake/SuitePackaging.cmake before CPack. Its dependency on libsane1 comes from the plug-in's
# own link (dpkg-shlibdeps); the package needs ZelvarFlex, which hosts it.
list(APPEND CPACK_COMPONENTS_ALL SaneControl)
set(CPACK_DEBIAN_SANECONTROL_PACKAGE_NAME zelvarflex-sane)
set(CPACK_DEBIAN_SANECONTROL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_SANECONTROL_PACKAGE_DEPENDS "libsane1")
set(CPACK_DEBIAN_SANECONTROL_PACKAGE_SUGGESTS "sane-utils")

include(CPackComponent)
cpack_add_component(SaneControl
  DISPLAY_NAME "ZelvarFlex SANE control"
  DEPENDS ZelvarFlex
  DESCRIPTION "scanning control for ZelvarFlex on any SANE scanner with a feeder
This control lets ZelvarFlex capture from a real scanner through SANE: any
scanner with a document feeder that a SANE backend drives, by USB or the
network. It scans page after page from the feeder, makes each page's bitonal
(Group 4 TIFF) and grayscale (JPEG) images, runs the image quality tests and
writes the control's logs, which Scentra shows live.
.
Choose it in /etc/checksuite/zelvarflex.conf; list the scanners with
scanimage -L (package sane-utils).")
