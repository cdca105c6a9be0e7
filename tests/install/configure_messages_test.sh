#!/bin/sh
# A platform without what the product needs is told so at configure time:
# configuring with fast_float out of reach (every search rooted in an empty
# place), with floating-point to_chars unusable, and for a 32-bit target,
# must fail with the message that names the missing piece.
#
#   configure_messages_test.sh <cmake> <source dir> <scratch dir>
cmake=$1
source_dir=$2
scratch=$3
status=0
mkdir -p "$scratch" || exit 1

expect_refusal() {
    name=$1
    expected=$2
    shift 2
    rm -rf "$scratch/$name"
    if "$cmake" -S "$source_dir" -B "$scratch/$name" -DDEPCONV_TESTS=OFF "$@" >"$scratch/$name.log" 2>&1; then
        echo "configure_messages: $name: configuring succeeded" >&2
        status=1
    elif ! tr -s ' \n' '  ' <"$scratch/$name.log" | grep -q "$expected"; then
        echo "configure_messages: $name: no message \"$expected\":" >&2
        cat "$scratch/$name.log" >&2
        status=1
    fi
    rm -rf "$scratch/$name"
}

expect_refusal no_fast_float "depconv needs the header-only fast_float library" \
    -DCMAKE_FIND_ROOT_PATH="$scratch/nowhere" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
expect_refusal no_float_to_chars "depconv needs floating-point std::to_chars" \
    -DCMAKE_CXX_FLAGS=-Dto_chars=to_chars_missing
# A 32-bit target (-m32; the compiler's checks only compile, as no 32-bit
# C library need be installed to be told).
expect_refusal 32_bit "depconv is built for 64-bit processors only" \
    -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY
exit $status
