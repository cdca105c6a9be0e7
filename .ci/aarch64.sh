#!/usr/bin/env bash
# The same bytes on aarch64: depconv cross-built with Debian's
# g++-aarch64-linux-gnu runs under qemu-user on both examples, on the
# maximum case of bench/ and on every edge input of tests/edge/, and each
# output file, console text, diagnostic and exit status must equal the
# native build's byte for byte.
#
#   .ci/aarch64.sh [build directory] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-aarch64}
jobs=${2:-$(nproc)}
sysroot=${AARCH64_SYSROOT:-/usr/aarch64-linux-gnu}
emulator="qemu-aarch64 -L $sysroot"

echo "== aarch64: native depconv and make-max-case"
cmake -S . -B "$build_dir/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF \
    -DDEPCONV_BENCH=ON >/dev/null
cmake --build "$build_dir/native" -j "$jobs" --target depconv make-max-case

echo "== aarch64: cross build"
cmake -S . -B "$build_dir/cross" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build_dir/cross" -j "$jobs" --target depconv
if ! od -A n -t x1 -j 18 -N 2 "$build_dir/cross/depconv" | grep -q 'b7 00'; then
    echo "aarch64: $build_dir/cross/depconv is no aarch64 program" >&2
    exit 1
fi

rm -rf "$build_dir/max-case" "$build_dir/answers"
"$build_dir/native/make-max-case" 2 "$build_dir/max-case" >/dev/null
inputs=(examples/minimal/input examples/silicon/input "$build_dir/max-case" tests/edge/*/input)

echo "== aarch64: ${#inputs[@]} working directories, native and under $emulator"
python3 tests/edge/edge_cases.py run "$build_dir/native/depconv" "$build_dir/answers/native" "${inputs[@]}"
python3 tests/edge/edge_cases.py run --emulator "$emulator" "$build_dir/cross/depconv" \
    "$build_dir/answers/aarch64" "${inputs[@]}"
if ! diff -r "$build_dir/answers/native" "$build_dir/answers/aarch64" >"$build_dir/answers.diff"; then
    echo "aarch64: outputs differ from the native build's:" >&2
    diff -rq "$build_dir/answers/native" "$build_dir/answers/aarch64" >&2 || true
    head -n 40 "$build_dir/answers.diff" >&2
    exit 1
fi
files=$(find "$build_dir/answers/native" -type f | wc -l)
bytes=$(find "$build_dir/answers/native" -type f -exec cat {} + | wc -c)
echo "== aarch64: $files files ($bytes bytes) identical to the native build's"
