#!/bin/sh
# Runs plot_test.py with a Python 3 that has matplotlib, chosen as the tool
# chooses (/usr/bin/python3, then python3); without one the test is skipped
# (exit status 77). Arguments: the tool, a scratch directory.
for python in /usr/bin/python3 python3; do
    if command -v "$python" >/dev/null 2>&1 &&
       "$python" -c 'import sys; assert sys.version_info >= (3, 6); import matplotlib' >/dev/null 2>&1; then
        exec "$python" "$(dirname "$0")/plot_test.py" "$@"
    fi
done
echo "SKIPPED: no Python 3 with matplotlib (apt-get install python3-matplotlib); depconv-plot not tested"
exit 77
