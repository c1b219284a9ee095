# Third-party libraries, all from Debian's archive (scripts/install-deps
# installs them). Nothing is downloaded at configure or build time.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
find_package(nlohmann_json 3.11 REQUIRED)
# Matrix products and convolutions of the ML interpreter (oneDNN; Debian builds it on OpenMP,
# whose thread count the interpreter sets per calling thread, hence libgomp).
find_path(DNNL_INCLUDE_DIR oneapi/dnnl/dnnl.hpp REQUIRED)
find_library(DNNL_LIBRARY dnnl REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
# The session's keyboard and mouse (platform/desktop).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
pkg_check_modules(LIBEVDEV REQUIRED IMPORTED_TARGET libevdev)
# Weighted finite-state transducers of the text-normalisation library (OpenFst, libfst-dev).
find_path(FST_INCLUDE_DIR fst/fstlib.h REQUIRED)
find_library(FST_LIBRARY fst REQUIRED)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

if(BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
