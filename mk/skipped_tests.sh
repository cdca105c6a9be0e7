#!/bin/sh
# After ctest: each test it skipped, with the reason the test gave (a
# GoogleTest skip's message, else the lines of its output that begin with
# "SKIPPED", else its last line), from ctest's own output log and the
# outputs kept in LastTest.log.
# Arguments: ctest's --output-log file, LastTest.log.
summary=$1 log=$2
[ -f "$summary" ] && [ -f "$log" ] || exit 0
names=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$summary")
[ -n "$names" ] || exit 0
echo "Skipped tests and why:"
for name in $names; do
    reason=$(awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); current = $0; next }
        current == name && /^Output:$/ { getline; inside = 1; next }
        !inside { next }
        /^<end of output>$/ { inside = 0; current = ""; next }
        gtest && /^\[  SKIPPED \]/ { gtest = 0; next }
        gtest { said_gtest = said_gtest (said_gtest ? " " : "") $0; next }
        /: Skipped$/ { gtest = 1; next }
        /^SKIPPED/ { said = said (said ? " " : "") $0 }
        NF { last = $0 }
        END { print (said_gtest ? said_gtest : said ? said : last) }' "$log")
    echo "  $name: ${reason:-(no reason given)}"
done
