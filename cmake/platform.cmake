# What the product needs of the platform beyond C++20, checked at configure
# time so that a missing piece is named here and not in a compiler error.
#
# The record I/O layer keeps digits and field texts in 64-bit words whose
# first character is the lowest byte.
if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  message(FATAL_ERROR "depconv is built for little-endian processors only (x86-64, aarch64); "
    "this target is big-endian.")
endif()
# The decimal rounding multiplies in unsigned __int128, and the
# floating-point mode is set through the control register of x86-64 (MXCSR)
# or aarch64 (FPCR): a 32-bit target would fail deep inside the compile.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  message(FATAL_ERROR "depconv is built for 64-bit processors only (x86-64, aarch64); "
    "this target has ${CMAKE_SIZEOF_VOID_P}-byte pointers.")
endif()

# Decimal to binary: fast_float (header-only), the same correctly rounded
# conversion on every standard library; Debian's libfast-float-dev,
# Homebrew's fast_float, vcpkg's and conda-forge's fast-float all install it.
find_package(FastFloat CONFIG QUIET)
if(TARGET FastFloat::fast_float)
  set(DEPCONV_FAST_FLOAT_TARGET FastFloat::fast_float)
else()
  find_path(DEPCONV_FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h)
  if(NOT DEPCONV_FAST_FLOAT_INCLUDE_DIR)
    message(FATAL_ERROR
      "depconv needs the header-only fast_float library (fast_float/fast_float.h) "
      "to convert decimal text to numbers. Install it (Debian/Ubuntu: apt-get install "
      "libfast-float-dev; macOS: brew install fast_float) or point CMake at it with "
      "-DCMAKE_PREFIX_PATH=<prefix> or -DDEPCONV_FAST_FLOAT_INCLUDE_DIR=<dir holding fast_float/>.")
  endif()
  add_library(depconv_fast_float INTERFACE)
  target_include_directories(depconv_fast_float SYSTEM INTERFACE ${DEPCONV_FAST_FLOAT_INCLUDE_DIR})
  set(DEPCONV_FAST_FLOAT_TARGET depconv_fast_float)
endif()

# Binary to decimal for the wide fields: std::to_chars of a double with a
# precision (fixed and scientific) and the shortest form of a float.
# libstdc++ has them from GCC 11, libc++ from 14; Apple's libc++ makes them
# available from macOS 13.3 on.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([=[
#include <charconv>
int main() {
    char text[64];
    const double d = 0.1;
    const float f = 0.1f;
    char* end = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed, 20).ptr;
    end = std::to_chars(end, text + sizeof text, d, std::chars_format::scientific, 9).ptr;
    end = std::to_chars(end, text + sizeof text, f).ptr;
    return end == text;
}
]=] DEPCONV_HAVE_FLOAT_TO_CHARS)
unset(CMAKE_REQUIRED_QUIET)
if(NOT DEPCONV_HAVE_FLOAT_TO_CHARS)
  message(FATAL_ERROR
    "depconv needs floating-point std::to_chars (<charconv>) to write wide F and E fields "
    "exactly, and this C++ standard library does not provide it. Use GCC 11 or later "
    "(libstdc++), LLVM libc++ 14 or later, or on macOS Apple Clang with a deployment target "
    "of 13.3 or later (-DCMAKE_OSX_DEPLOYMENT_TARGET=13.3).")
endif()
