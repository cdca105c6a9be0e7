#!/usr/bin/env bash
# The product and the whole test suite built with Clang and LLVM's libc++
# (the standard library of macOS), then run: GoogleTest is built from
# Debian's sources (/usr/src/googletest) with libc++ first, since the
# packaged one is built for libstdc++.
#
#   .ci/libcxx.sh [build directory] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-libcxx}
jobs=${2:-$(nproc)}
gtest_source=${GTEST_SOURCE_DIR:-/usr/src/googletest}
gtest_prefix=$build_dir/googletest
libcxx_flags="-stdlib=libc++"

if [[ ! -f $gtest_prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
    echo "== libc++: GoogleTest from $gtest_source"
    cmake -S "$gtest_source" -B "$build_dir/googletest-build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS="$libcxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$libcxx_flags" \
        -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$PWD/$gtest_prefix" >/dev/null
    cmake --build "$build_dir/googletest-build" -j "$jobs" >/dev/null
    cmake --install "$build_dir/googletest-build" >/dev/null
fi

echo "== libc++: depconv and its tests with clang++ -stdlib=libc++"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$libcxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$libcxx_flags" \
    -DGTest_DIR="$PWD/$gtest_prefix/lib/cmake/GTest" -DDEPCONV_TESTS=ON >/dev/null
cmake --build "$build_dir" -j "$jobs"
# The programs must really use libc++, not libstdc++ by way of a stray flag.
if command -v ldd >/dev/null && ldd "$build_dir/depconv" | grep -q 'libstdc++'; then
    echo "libc++: $build_dir/depconv is linked against libstdc++" >&2
    exit 1
fi
# Every test once: their second and third passes (accelerators off, the
# buffered write mode), which hold depconv's own paths against each other,
# run in the GCC builds, and here would triple the time of the job.
cd "$build_dir" && ctest --output-on-failure -j "$jobs" -E '/(without_accelerators|buffered)$'
