# Compiler settings shared by every target of the project.
# suite_target_defaults(<target>) applies warnings-as-errors; the sanitizer flags are global so
# that every object (tests and libraries alike) is instrumented the same way.

set(SUITE_WARNINGS
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
# GCC 12 at -O3 (the bench preset) reports std::string copies inside libstdc++ as overlapping
# (GCC bug 105329), a false positive that would stop the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SUITE_WARNINGS -Wno-restrict)
endif()
set(SUITE_C_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wformat=2)

function(suite_target_defaults target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${SUITE_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${SUITE_C_WARNINGS}>)
endfunction()

if(SUITE_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(SUITE_SANITIZER_ADDRESS=1)
elseif(SUITE_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(SUITE_SANITIZER_THREAD=1)
elseif(NOT SUITE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "SUITE_SANITIZER must be empty, 'address' or 'thread'")
endif()

# Fuzz builds: every object carries the fuzzer's coverage hooks and ASan + UBSan, so the
# libraries under test are instrumented too; fuzz targets link the fuzzer's main
# (suite_add_fuzzer in fuzz/CMakeLists.txt).
if(SUITE_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every folder below the current one that has a CMakeLists.txt, in name order: bench/, fuzz/
# and simulator/ keep one folder per area.
function(suite_add_area_folders)
  file(GLOB _areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _areas)
  foreach(_area IN LISTS _areas)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_area}/CMakeLists.txt)
      add_subdirectory(${_area})
    endif()
  endforeach()
endfunction()
