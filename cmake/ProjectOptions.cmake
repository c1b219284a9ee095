# Compiler settings shared by every target of the project.
#
# Every target links `project_options` (PRIVATE), which carries the warning
# flags and, when SANITIZE is set, the sanitizer flags for compiling and
# linking.

add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra)
if(WARNINGS_AS_ERRORS)
  target_compile_options(project_options INTERFACE -Werror)
endif()

if(SANITIZE)
  set(_sanitize_flags -fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # Sanitizer flags must reach every object, including the test framework's
  # objects compiled by this project, so they are set globally.
  add_compile_options(${_sanitize_flags})
  add_link_options(${_sanitize_flags})
endif()

# tessaphone_add_test_executable(<name> LIBRARIES <libs...>
#                                 [LABELLED <gtest filter> <label>])
# One GoogleTest executable per top-level area. Sources are added by the
# CMakeLists.txt of each test folder with target_sources(<name> PRIVATE ...).
# Tests are discovered just before they run, so building never executes them.
# They are labelled "unit", except those matching the LABELLED filter (for
# example integration tests that need an X server), which get that label
# instead so that `ctest -L` / `ctest -LE` can run them apart.
# Qt's X11 platform (through libxkbcommon) reads strings past their end in a
# way AddressSanitizer's strict string checks report; the tests that start Qt
# on an X server run with those checks off, everything else keeps them.
set(TESSAPHONE_X11_TEST_PROPERTIES "")
if(SANITIZE)
  set(TESSAPHONE_X11_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::strict_string_checks=0")
endif()

# The test executables' own sources are checks, not hot code: at -O1 they compile in about a
# quarter less time than at -O2, which is most of a clean build's time. The code they drive (the
# libraries, the test support with its model generators and readers) keeps its -O2 build.
function(tessaphone_test_compile_options name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

function(tessaphone_add_test_executable name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;LABELLED" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} tessaphone_test_support GTest::gmock
                                        GTest::gtest_main project_options)
  tessaphone_test_compile_options(${name})
  if(ARG_LABELLED)
    list(GET ARG_LABELLED 0 filter)
    list(GET ARG_LABELLED 1 label)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_FILTER "-${filter}" PROPERTIES LABELS unit)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_FILTER "${filter}" PROPERTIES LABELS ${label} ${TESSAPHONE_X11_TEST_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS unit)
  endif()
endfunction()
