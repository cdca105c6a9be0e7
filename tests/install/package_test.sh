#!/bin/sh
# Builds the Debian package from the build tree into a scratch directory,
# checks its control fields and its files, runs lintian on it (no error
# allowed), unpacks it with dpkg-deb -x into a scratch root and converts the
# minimal example with the unpacked depconv, byte for byte as expected.
# Arguments: cpack, the build dir, the scratch dir, the source dir.
# Exit status 77 (skipped) without dpkg-deb.
set -u
cpack=$1 build=$2 scratch=$3 source=$4
if ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "dpkg-deb is not installed; the package is not checked"
    exit 77
fi
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    exit 1
fi
deb=$(ls "$scratch"/depconv_*.deb 2>/dev/null)
if [ -z "$deb" ] || [ "$(echo "$deb" | wc -l)" -ne 1 ]; then
    echo "cpack made no single depconv_*.deb:" >&2
    ls "$scratch" >&2
    exit 1
fi
echo "ok: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
version=$("$build/depconv" --version | sed -n 's/^depconv \([0-9.]*\).*/\1/p')
[ "$(field Package)" = depconv ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version is $(field Version), the build is $version"
for recommended in python3-matplotlib python3-netcdf4 python3-scipy; do
    case ", $(field Recommends), " in *", $recommended, "*) ;; *) fail "Recommends is $(field Recommends)" ;; esac
done
case "$(field Depends)" in *libc6*) ;; *) fail "Depends is $(field Depends)" ;; esac

root=$scratch/root
dpkg-deb -x "$deb" "$root" || exit 1
for path in usr/bin/depconv usr/bin/depconv-check usr/bin/depconv-plot; do
    [ -x "$root/$path" ] || fail "$path is not in the package or not executable"
done
for path in usr/share/man/man1/depconv.1.gz usr/share/man/man1/depconv-check.1.gz \
            usr/share/man/man1/depconv-plot.1.gz usr/share/doc/depconv/copyright \
            usr/share/doc/depconv/changelog.Debian.gz usr/share/doc/depconv/examples/grid/Snakefile \
            usr/share/doc/depconv/examples/grid/README.md usr/share/doc/depconv/examples/grid/make_grid.py; do
    [ -f "$root/$path" ] || fail "$path is not in the package"
done
# The copyright file names no made-up source address.
grep -q 'example\.org' "$root/usr/share/doc/depconv/copyright" &&
    fail "the copyright file names an example.org address: $(grep example.org "$root/usr/share/doc/depconv/copyright")"
if command -v groff >/dev/null 2>&1; then
    messages=$(gzip -dc "$root/usr/share/man/man1/depconv.1.gz" | groff -man -ww -z 2>&1)
    [ -z "$messages" ] || fail "the packaged depconv.1 renders with messages: $messages"
fi

# The unpacked programs are the built ones.
[ "$("$root/usr/bin/depconv" --version)" = "$("$build/depconv" --version)" ] ||
    fail "the unpacked depconv --version differs from the build's"
[ "$("$root/usr/bin/depconv-check" --version)" = "$("$build/depconv-check" --version)" ] ||
    fail "the unpacked depconv-check --version differs from the build's"
work=$scratch/minimal
mkdir -p "$work" && cp "$source"/examples/minimal/input/* "$work"/
(cd "$work" && "$root/usr/bin/depconv" >stdout.txt 2>stderr.txt)
status=$?
[ "$status" -eq 0 ] || fail "the unpacked depconv on examples/minimal: exit status $status: $(cat "$work/stderr.txt")"
[ -s "$work/stderr.txt" ] && fail "the unpacked depconv wrote on standard error: $(cat "$work/stderr.txt")"
for f in comp.lst pop.dat ion.dat stdout.txt; do
    cmp "$work/$f" "$source/examples/minimal/expected/$f" || fail "$f differs from examples/minimal/expected/$f"
done
(cd "$work" && "$root/usr/bin/depconv-check" >check.txt)
[ $? -eq 0 ] || fail "the unpacked depconv-check finds something in examples/minimal: $(cat "$work/check.txt")"

if command -v lintian >/dev/null 2>&1; then
    if lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1; then
        echo "ok: lintian reports no error"
        grep -E '^[EW]:' "$scratch/lintian.log"
    else
        cat "$scratch/lintian.log" >&2
        fail "lintian reports errors"
    fi
else
    echo "lintian is not installed; the package is not linted"
fi

[ "$failures" -eq 0 ] && rm -rf "$scratch"
[ "$failures" -eq 0 ]
