# A program's desktop entry and icons.
#
#   suite_desktop_files(<name> TOOL <target> DESKTOP <file> SVG <file> COMPONENT <component>)
#
# Draws <name>.png at 48 and 256 pixels with the icon tool <target> (arguments: size and file,
# twice) at build time, and installs the desktop entry, the hand-written SVG and the two PNGs into
# the hicolor theme, in <component>.
function(suite_desktop_files name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TOOL;DESKTOP;SVG;COMPONENT" "")
  set(icons ${CMAKE_CURRENT_BINARY_DIR}/icons)
  set(png48 ${icons}/48/${name}.png)
  set(png256 ${icons}/256/${name}.png)
  add_custom_command(
    OUTPUT ${png48} ${png256}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icons}/48 ${icons}/256
    COMMAND ${arg_TOOL} 48 ${png48} 256 ${png256}
    DEPENDS ${arg_TOOL}
    COMMENT "Drawing the ${name} icons")
  add_custom_target(${name}_icons ALL DEPENDS ${png48} ${png256})

  set(theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${arg_DESKTOP} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT ${arg_COMPONENT})
  install(FILES ${arg_SVG} DESTINATION ${theme}/scalable/apps COMPONENT ${arg_COMPONENT})
  install(FILES ${png48} DESTINATION ${theme}/48x48/apps COMPONENT ${arg_COMPONENT})
  install(FILES ${png256} DESTINATION ${theme}/256x256/apps COMPONENT ${arg_COMPONENT})
endfunction()
