#!/bin/sh
# Holds the product to its rule on state: everything a run changes belongs
# to an object the run made (the run tables, the unit table and its
# caches). So no source says thread_local, no object file defines a
# writable variable outside a function's frame or an object, and none has
# code that runs before main (a constructor of a namespace-scope object).
#
# The one exception is named below with its reason: a signal handler and
# the allocation-failure handler are called with no context at all, so the
# running table registers itself where they can find it, and takes that
# back when its run ends.
#
# usage: owned_state_check.sh OBJDUMP SOURCE_DIR ARCHIVE...
set -eu
objdump=$1
source_dir=$2
shift 2

status=0

if grep -rn --include='*.cpp' --include='*.hpp' -w thread_local "$source_dir/src"; then
    echo "thread_local in src/: state belongs to the object that uses it" >&2
    status=1
fi

# Writable data: .data, .bss and the thread-local sections, named either
# plainly or with a symbol suffix (-fdata-sections). Read-only data after
# relocation (.data.rel.ro*) is not writable. The compiler's personality
# reference and the header-only number library's volatile probe are not
# the product's state.
registered_for_handlers='
_ZN5recio14signals_detail15pending_recordsE
_ZN5recio14signals_detail18record_writes_openE
_ZN5recio14signals_detail15deferred_signalE
_ZN5recio12_GLOBAL__N_120table_of_running_runE
_ZN5recio12_GLOBAL__N_120ending_out_of_memoryE
'
writable=$("$objdump" -t "$@" | awk '
    $0 ~ / O / {
        for (i = 1; i <= NF; ++i) if ($i == "O") { section = $(i + 1); name = $NF }
        if (section ~ /^\.(data|bss|tdata|tbss)/ && section !~ /^\.data\.rel\.ro/) print name
    }' | grep -v -e '^DW\.ref\.' -e '^_ZZN10fast_float' | sort -u)
for name in $writable; do
    case "$registered_for_handlers" in
        *"
$name
"*) ;;
        *) echo "writable variable outside any object: $name" >&2; status=1 ;;
    esac
done

if "$objdump" -h "$@" | grep -E '\.(init_array|ctors)' >/dev/null; then
    echo "code that runs before main (a namespace-scope constructor) in:" >&2
    "$objdump" -h "$@" | awk '/file format/ { file = $1 } /\.(init_array|ctors)/ { print "  " file }' >&2
    status=1
fi

exit $status
