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
#                                 [LABELLED <gtest filter> <label>] [UNITY_GROUPS <n>])
# One GoogleTest executable per top-level area. Sources are added by the
# CMakeLists.txt of each test folder with target_sources(<name> PRIVATE ...).
# Tests are discovered just before they run, so building never executes them.
# They are labelled "unit", except those matching the LABELLED filter (for
# example integration tests that need an X server), which get that label
# instead so that `ctest -L` / `ctest -LE` can run them apart.
# Qt's X11 platform (through libxkbcommon) reads strings past their end in a
# way AddressSanitizer's strict string checks report; the tests that start Qt
# on an X server run with those checks off, everything else keeps them.
# Where such a test's private session bus is reachable, Qt connects to it through
# libdbus, which keeps one buffer to the end of the process; LeakSanitizer is told
# to pass over that library's allocations (tests/lsan-suppressions.txt) and no other.
set(TESSAPHONE_X11_TEST_PROPERTIES "")
if(SANITIZE)
  # (One value per property: the discovered tests take properties as name and value pairs.)
  set(TESSAPHONE_X11_TEST_PROPERTIES
      ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::strict_string_checks=0"
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan-suppressions.txt")
endif()

# The test executables' own sources are checks, not hot code: at -O1 they compile in about a
# quarter less time than at -O2, which is most of a clean build's time. The code they drive (the
# libraries, the test support with its model generators and readers) keeps its -O2 build.
function(tessaphone_test_compile_options name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# Unity builds: the sources of the libraries and of the test executables are compiled in groups,
# each group one generated translation unit that includes its files, so the headers they share
# (the standard library, the ML runtime's and the toolkit's headers, GoogleTest, the fixtures and
# tone models) are parsed and instantiated once per group instead of once per file. A file's
# group is a hash of its path (relative to the project) modulo the target's number of groups, so
# adding or removing a file never moves another file to a different group: a name clash can only
# appear between a new file and the files of its group.
# TEST_UNITY_BUILD=OFF compiles every test file on its own, LIBRARY_UNITY_BUILD=OFF every library
# file (quicker when one file is edited again and again). How to keep a file out of the groups:
# tests/CMakeLists.txt for the tests, tessaphone_unity_sources_apart below for the libraries.
option(TEST_UNITY_BUILD "Compile the test executables' sources in unity groups" ON)
option(LIBRARY_UNITY_BUILD "Compile the libraries' sources in unity groups" ON)

# tessaphone_unity_groups(<target> <groups>)
# Puts the target's sources into <groups> unity groups once every folder has added its sources
# (the call is deferred to the end of the project's top folder). Executables follow
# TEST_UNITY_BUILD, libraries LIBRARY_UNITY_BUILD. Files kept apart (SKIP_UNITY_BUILD_INCLUSION)
# and files with flags, options, definitions or dependencies of their own are compiled alone.
function(tessaphone_unity_groups target groups)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _tessaphone_unity_groups ${target} ${groups})")
endfunction()

function(_tessaphone_unity_groups target groups)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(enabled ${TEST_UNITY_BUILD})
  else()
    set(enabled ${LIBRARY_UNITY_BUILD})
  endif()
  if(NOT enabled OR groups LESS 2)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_folder} OUTPUT_VARIABLE source)
    set(own_settings FALSE)
    foreach(property SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS
                     COMPILE_FLAGS INCLUDE_DIRECTORIES OBJECT_DEPENDS)
      get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own_settings TRUE)
      endif()
    endforeach()
    if(own_settings)
      continue()
    endif()
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE path)
    string(MD5 digest "${path}")
    string(SUBSTRING "${digest}" 0 6 digest)
    math(EXPR group "0x${digest} % ${groups}")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP "${target}_${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# tessaphone_unity_sources_apart(<target> <source>...)
# Compiles the given sources of a target each on its own, outside the unity groups. Relative
# paths are taken from the calling folder, like target_sources.
function(tessaphone_unity_sources_apart target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(tessaphone_add_test_executable name)
  cmake_parse_arguments(ARG "" "UNITY_GROUPS" "LIBRARIES;LABELLED" ${ARGN})
  add_executable(${name})
  if(ARG_UNITY_GROUPS)
    tessaphone_unity_groups(${name} ${ARG_UNITY_GROUPS})
  endif()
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
