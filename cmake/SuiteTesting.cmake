# Test registration. One executable per area, each GoogleTest case registered with CTest and
# labelled so a subset can be run:
#   unit         fast, in-process
#   integration  real peers: other processes, sockets, files, the simulated scanner
#   gui          windows (QtTest, offscreen platform)
#   slow         takes more than a few seconds
#   threaded     threads or processes sharing state; the ThreadSanitizer run picks these
#
# suite_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENV VAR=value ...])

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(suite_add_gtest name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  suite_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(_env "SUITE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" "SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
           ${ARG_ENV})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties, so the labels and the environment are
  # set by a script of our own that CTest runs after the discovered tests exist.
  set(_props "${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake")
  file(CONFIGURE OUTPUT "${_props}" CONTENT [==[
if(DEFINED @name@_TESTS)
  foreach(_t IN LISTS @name@_TESTS)
    set_tests_properties("${_t}" PROPERTIES LABELS "@ARG_LABELS@" ENVIRONMENT "@_env@")
  endforeach()
endif()
]==] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_props}")
endfunction()

# suite_add_qtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]): a QtTest executable
# run once as a whole on the offscreen platform.
function(suite_add_qtest name)
  if(NOT BUILD_TESTING OR NOT SUITE_BUILD_GUI)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  suite_target_defaults(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "gui;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SUITE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR};${ARG_ENV}")
endfunction()
