# Compiler flags for the fuzz targets (BUILD_FUZZERS=ON). Everything linked into
# a fuzz target is instrumented for libFuzzer's coverage feedback, so the flag is
# set for the whole build before the libraries are added. Needs clang.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BUILD_FUZZERS needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)
