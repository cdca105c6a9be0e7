#!/bin/sh
# Runs pytest with a Python 3 that has numpy, matplotlib and pytest
# (/usr/bin/python3, then python3 on the PATH), with the checkout's python/
# first on PYTHONPATH; without one the tests are skipped (exit status 77).
# Arguments: what pytest is to run, and its options.
here=$(cd "$(dirname "$0")/../.." && pwd)
for python in /usr/bin/python3 python3; do
    if command -v "$python" >/dev/null 2>&1 &&
       "$python" -c 'import numpy, matplotlib, pytest' >/dev/null 2>&1; then
        PYTHONPATH="$here/python${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1 \
            exec "$python" -m pytest -q -p no:cacheprovider "$@"
    fi
done
echo "SKIPPED: no Python 3 with numpy, matplotlib and pytest" \
     "(apt-get install python3-numpy python3-matplotlib python3-pytest)"
exit 77
