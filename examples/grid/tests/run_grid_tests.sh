#!/bin/sh
# The grid workflow's tests, skipped (exit status 77, with the reason) where
# Snakemake is not installed; otherwise run by tests/python/run_pytest.sh.
# Arguments: what pytest is to run, and its options.
here=$(cd "$(dirname "$0")/../../.." && pwd)
if ! command -v snakemake >/dev/null 2>&1; then
    echo "SKIPPED: snakemake is not installed (apt-get install -y snakemake); the grid workflow is not tested"
    exit 77
fi
exec sh "$here/tests/python/run_pytest.sh" "$@"
