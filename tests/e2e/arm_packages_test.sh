#!/usr/bin/env bash
# The ARM packages beside this machine's, all three built from one source
# package: the same files with the same modes as this machine's, the same
# control fields but for the architecture's own Architecture and
# Installed-Size, a program built for that architecture, and Depends naming
# exactly the packages of that architecture that hold the libraries the
# program loads. (lintian checks them all where they are built.)
# Usage: arm_packages_test.sh NATIVE_DEB ARCH=DEB...
set -euo pipefail
native=$1
shift
fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -f "$native" ] || { echo "FAIL: expected this machine's package $native; scripts/package builds it" >&2; exit 1; }

# Mode, owner and name of each file; the size too, except the program's.
contents() {
    dpkg-deb -c "$1" | awk '{ size = ($6 == "./usr/bin/velmora") ? "-" : $3; print $1, $2, size, $6, $7, $8 }'
}
# The control fields, less those that differ by architecture.
fields() {
    dpkg-deb -f "$1" | awk '/^(Architecture|Depends|Installed-Size):/ { skip = 1; next } /^[^ ]/ { skip = 0 } !skip'
}

for pair in "$@"; do
    arch=${pair%%=*}
    deb=${pair#*=}
    echo "== $arch: $deb"
    [ -f "$deb" ] || { fail "expected the package $deb; scripts/package $arch builds it"; continue; }
    case $arch in
        arm64) triplet=aarch64-linux-gnu machine=AArch64 ;;
        armhf) triplet=arm-linux-gnueabihf machine=ARM ;;
        *) fail "no such architecture: $arch"; continue ;;
    esac

    seen=$(dpkg-deb -f "$deb" Architecture)
    [ "$seen" = "$arch" ] || fail "expected Architecture: $arch, the package says $seen"
    if ! diff <(contents "$native") <(contents "$deb") >"$work/diff"; then
        fail "expected the files of $(basename "$native") (<) in $(basename "$deb") (>):"$'\n'"$(cat "$work/diff")"
    fi
    if ! diff <(fields "$native") <(fields "$deb") >"$work/diff"; then
        fail "expected the control fields of $(basename "$native") (<) in $(basename "$deb") (>):"$'\n'"$(cat "$work/diff")"
    fi

    rm -rf "$work/files" && mkdir "$work/files" && dpkg-deb -x "$deb" "$work/files"
    program=$work/files/usr/bin/velmora
    header=$(readelf -h "$program")
    seen=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    [ "$seen" = "$machine" ] || fail "expected usr/bin/velmora built for $machine, readelf says $seen"
    if [ "$arch" = armhf ] && ! grep -q 'hard-float ABI' <<<"$header"; then
        fail "expected usr/bin/velmora to use the hard-float ABI; readelf says: $(grep Flags <<<"$header")"
    fi

    # Each library the program loads, found where the architecture's own
    # packages put it, and the package that holds it.
    owners=()
    for needed in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        owner=
        for dir in /usr/lib/$triplet /lib/$triplet; do
            owner=$(dpkg -S "$dir/$needed" 2>/dev/null | cut -d: -f1,2) && break
        done
        [ -n "$owner" ] || { fail "no installed package of $arch holds $needed"; continue; }
        [ "${owner#*:}" = "$arch" ] || fail "$needed comes from $owner, not from a package of $arch"
        owners+=("${owner%%:*}")
    done
    expected=$(printf '%s\n' "${owners[@]}" | sort -u | tr '\n' ' ')
    seen=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/ *(.*//; s/^ *//' | sort -u | tr '\n' ' ')
    [ "$seen" = "$expected" ] || fail "expected Depends to name $expected(the holders of the libraries loaded), it names $seen"
done
[ "$failed" -eq 0 ] || exit 1
echo "the ARM packages hold what this machine's does, for their own architecture"
