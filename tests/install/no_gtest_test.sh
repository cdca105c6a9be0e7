#!/bin/sh
# The product's make targets on a machine without GoogleTest: a configure
# that cannot find it (CMAKE_DISABLE_FIND_PACKAGE_GTest) must still give
# `make`, `make install` and `make demo`, without make's directory chatter;
# only a configure with the tests on must stop, saying what to install.
# Arguments: the source dir, a scratch dir.
set -u
source=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
no_gtest="CMAKE_FLAGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
build=$scratch/build

# make demo first, as from a fresh clone: it configures the build itself.
make -C "$source" --no-print-directory BUILD_DIR="$build" JOBS=4 "$no_gtest" demo >"$scratch/demo.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "make demo: exit status $status: $(tail -5 "$scratch/demo.log")"
echo "ok: make demo"
grep -q 'Entering directory\|Leaving directory' "$scratch/demo.log" && fail "make demo printed make's directories"
grep -q '^-- \|Building CXX\|Linking CXX' "$scratch/demo.log" && fail "make demo printed the configure's or the build's lines"
grep -qx ' finish' "$scratch/demo.log" || fail "make demo shows no console output"
grep -qx '== exit status 0' "$scratch/demo.log" || fail "make demo shows no exit status 0"
# The files depconv wrote, and not one of the inputs.
for f in comp.lst pop_t5780g444.dat ion_t5780g444.dat; do
    grep -q "^== .*/demo/$f: [0-9]* records" "$scratch/demo.log" || fail "make demo does not show $f"
done
grep -q '^== .*/demo/\(dep_\|model_\|depsiu3ions\)' "$scratch/demo.log" && fail "make demo shows an input file"
grep -q '^== figures:$\|^== no figures: install matplotlib' "$scratch/demo.log" || fail "make demo says nothing of the figures"

make -C "$source" --no-print-directory BUILD_DIR="$build" JOBS=4 "$no_gtest" >"$scratch/make.log" 2>&1 ||
    { cat "$scratch/make.log" >&2; exit 1; }
echo "ok: make"
grep -q 'Entering directory\|Leaving directory' "$scratch/make.log" && fail "make printed make's directories: $(grep directory "$scratch/make.log" | head -3)"
for program in depconv depconv-check; do
    [ -x "$build/$program" ] || fail "make did not build $program"
done
ls "$build" | grep -q '_test$' && fail "make built test programs: $(ls "$build" | grep '_test$' | head -3)"
grep -qx 'DEPCONV_WERROR:BOOL=OFF' "$build/CMakeCache.txt" || fail "make's configure keeps warnings as errors"

stage=$scratch/stage
make -C "$source" --no-print-directory BUILD_DIR="$build" JOBS=4 "$no_gtest" install PREFIX=/opt/depconv-no-gtest \
    DESTDIR="$stage" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log" >&2; exit 1; }
echo "ok: make install"
for program in depconv depconv-check depconv-plot; do
    [ -x "$stage/opt/depconv-no-gtest/bin/$program" ] || fail "make install did not install $program"
done

# With the tests on, the configure stops and says what is missing.
if cmake -S "$source" -B "$scratch/with-tests" -DDEPCONV_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        >"$scratch/configure.log" 2>&1; then
    fail "a configure with the tests on and no GoogleTest succeeded"
fi
grep -q 'install libgtest-dev' "$scratch/configure.log" || fail "the configure does not say to install libgtest-dev"

[ "$failures" -eq 0 ] && rm -rf "$scratch"
[ "$failures" -eq 0 ]
