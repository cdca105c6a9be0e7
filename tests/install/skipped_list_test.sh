#!/bin/sh
# make test's closing list of skipped tests (mk/skipped_tests.sh) on a small
# ctest project of its own: a GoogleTest skip with its message, a test that
# exits 77 after a "SKIPPED: ..." line, one that says nothing, and two that
# run; each skipped one is listed with its reason, nothing else is.
# Arguments: cmake, ctest, the source dir, a scratch dir.
set -u
cmake=$1 ctest=$2 source=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch/project" || exit 1
cat > "$scratch/project/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.20)
project(skipped NONE)
enable_testing()
add_test(NAME gtest_like COMMAND sh -c "echo '[ RUN      ] Suite.Case'; echo 'case.cpp:12: Skipped'; echo 'root may write any file'; echo '[  SKIPPED ] Suite.Case (1 ms)'; exit 77")
add_test(NAME says_why COMMAND sh -c "echo 'looking for snakemake'; echo 'SKIPPED: snakemake is not installed (apt-get install -y snakemake)'; exit 77")
add_test(NAME says_nothing_clear COMMAND sh -c "echo 'first line'; echo 'no frobnicator here'; exit 77")
add_test(NAME runs COMMAND sh -c "echo 'SKIPPED: but not really'")
add_test(NAME runs_too COMMAND sh -c "exit 0")
set_tests_properties(gtest_like says_why says_nothing_clear runs runs_too PROPERTIES SKIP_RETURN_CODE 77)
END
"$cmake" -S "$scratch/project" -B "$scratch/build" >/dev/null || exit 1
(cd "$scratch/build" && "$ctest" -j 3 --output-log Testing/ctest-output.log >/dev/null)
(cd "$scratch/build" && sh "$source/mk/skipped_tests.sh" Testing/ctest-output.log Testing/Temporary/LastTest.log) \
    > "$scratch/listed.txt"
cat > "$scratch/expected.txt" <<'END'
Skipped tests and why:
  gtest_like: root may write any file
  says_why: SKIPPED: snakemake is not installed (apt-get install -y snakemake)
  says_nothing_clear: no frobnicator here
END
if ! diff "$scratch/expected.txt" "$scratch/listed.txt"; then
    echo "the list of skipped tests differs from the expected one (above)" >&2
    exit 1
fi
# Nothing skipped, nothing listed.
(cd "$scratch/build" && "$ctest" -R '^runs' --output-log Testing/none.log >/dev/null &&
 sh "$source/mk/skipped_tests.sh" Testing/none.log Testing/Temporary/LastTest.log) > "$scratch/none.txt"
if [ -s "$scratch/none.txt" ]; then
    echo "a run without skipped tests lists: $(cat "$scratch/none.txt")" >&2
    exit 1
fi
echo "ok: each skipped test listed with its reason"
rm -rf "$scratch"
