# shellcheck shell=bash
# Sourced by the tests of scripts/apt-repository: a folder of the test's
# own ($work), removed at the end with the GnuPG home in it ($GNUPGHOME)
# and its agent; fail; and deb, small packages to publish.
# shellcheck disable=SC2034 # the tests use it
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
fixture_cleanup() {
    gpgconf --homedir "$GNUPGHOME" --kill gpg-agent 2>/dev/null || true
    rm -rf "$work"
}
trap fixture_cleanup EXIT

# deb NAME VERSION [ARCH]: a package with nothing in it, printed as its path.
deb() {
    local arch=${3:-amd64} d=$work/debs/$1-$2-${3:-amd64}
    mkdir -p "$d/DEBIAN"
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: t <t@velmora.invalid>\nDescription: test package %s\n' \
        "$1" "$2" "$arch" "$2" >"$d/DEBIAN/control"
    dpkg-deb -b "$d" "$work/debs/${1}_${2}_$arch.deb" >/dev/null
    echo "$work/debs/${1}_${2}_$arch.deb"
}
