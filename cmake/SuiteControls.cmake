# Scanning controls as plug-ins of ZelvarFlex (capture/control/ControlPlugins.h).
#
#   SUITE_CONTROL_DIR      where the installation keeps them (lib/<arch>/checksuite/controls)
#   SUITE_CONTROL_CONFIG   the file that chooses one (<sysconfdir>/checksuite/zelvarflex.conf)
#
# A program built with ZELVARFLEX_BUILD_TREE_CONTROLS (the default) searches the build tree's
# folder and reads the build tree's file instead, so it runs without being installed; the
# packages are built without it. Either way the program searches exactly one folder.
option(ZELVARFLEX_BUILD_TREE_CONTROLS "ZelvarFlex loads its controls from the build tree" ON)
set(SUITE_CONTROL_DIR ${CMAKE_INSTALL_LIBDIR}/checksuite/controls)
# Absolute: /etc/checksuite for the packages (prefix /usr), not /usr/etc.
set(SUITE_CONTROL_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/checksuite)
set(SUITE_CONTROL_CONFIG_NAME zelvarflex.conf)
set(SUITE_CONTROL_BUILD_DIR ${PROJECT_BINARY_DIR}/lib/checksuite/controls)
if(ZELVARFLEX_BUILD_TREE_CONTROLS)
  set(SUITE_CONTROL_FOLDER ${SUITE_CONTROL_BUILD_DIR})
  set(SUITE_CONTROL_CONFIG ${PROJECT_BINARY_DIR}/etc/checksuite/${SUITE_CONTROL_CONFIG_NAME})
else()
  set(SUITE_CONTROL_FOLDER ${CMAKE_INSTALL_FULL_LIBDIR}/checksuite/controls)
  set(SUITE_CONTROL_CONFIG ${CMAKE_INSTALL_FULL_SYSCONFDIR}/checksuite/${SUITE_CONTROL_CONFIG_NAME})
endif()

# suite_add_control_plugin(<target> OUTPUT_NAME <name> SOURCES ... LIBS ... COMPONENT <c>):
# a control plug-in, built into the build tree's control folder and installed into the
# installation's. Only its entry point is exported.
function(suite_add_control_plugin target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;COMPONENT" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${SUITE_CONTROL_BUILD_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # What it defines it uses itself: the template code it instantiates (a shared pointer's control
  # block, say) must not bind to another library's copy that the program has loaded first, which
  # may be built differently (a browser engine's copies come without type information).
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  # Everything it needs is linked in or named: a missing symbol fails the build, not the load.
  if(NOT SUITE_SANITIZER)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  suite_target_defaults(${target})
  install(TARGETS ${target} LIBRARY DESTINATION ${SUITE_CONTROL_DIR} COMPONENT ${ARG_COMPONENT})
endfunction()
