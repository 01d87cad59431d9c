# shellcheck shell=bash
# Sourced by the tests of scripts/apt-repository: a folder of the test's
# own ($work), removed at the end with the GnuPG home in it ($GNUPGHOME)
# and its agent; fail; deb and dsc, small packages and source packages to
# publish; snapshot and consistent, the folder as a client meets it.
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

# deb VERSION [ARCH] [NAME] [FIELD...]: a package with nothing in it, of
# velmora unless NAME says otherwise, with the control fields given besides
# (Source: …); printed as its path. Built whatever the caller's umask.
deb() {
    local version=$1 arch=${2:-amd64} name=${3:-velmora} d
    shift $(($# < 3 ? $# : 3))
    d=$work/debs/$name-$version-$arch
    rm -rf "$d"
    mkdir -p "$d/DEBIAN"
    { printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: t <t@velmora.invalid>\n' "$name" "$version" "$arch"
      [ $# -eq 0 ] || printf '%s\n' "$@"
      printf 'Description: test package %s\n' "$version"; } >"$d/DEBIAN/control"
    chmod -R u=rwX,go=rX "$d"
    # (--nocheck: a version dpkg would not take is among the cases.)
    dpkg-deb --nocheck -b "$d" "$work/debs/${name}_${version}_$arch.deb" 2>&1 >/dev/null | grep -v 'not checking contents' >&2 || true
    echo "$work/debs/${name}_${version}_$arch.deb"
}

# dsc DIR SOURCE VERSION FORMAT PART...: a source package in DIR whose
# .dsc names the files PART (made with their names as contents where they
# are missing), with every checksum dpkg-source gives; printed as its path.
dsc() {
    local dir=$1 source=$2 version=$3 format=$4 p
    shift 4
    mkdir -p "$dir"
    for p in "$@"; do [ -e "$dir/$p" ] || echo "$p" >"$dir/$p"; done
    sums() { for p in "${@:2}"; do printf ' %s %s %s\n' "$($1 <"$dir/$p" | cut -d' ' -f1)" "$(stat -c %s "$dir/$p")" "$p"; done; }
    { printf 'Format: %s\nSource: %s\nBinary: %s\nArchitecture: any\nVersion: %s\nMaintainer: t <t@velmora.invalid>\n' \
        "$format" "$source" "$source" "$version"
      printf 'Checksums-Sha1:\n'; sums sha1sum "$@"
      printf 'Checksums-Sha256:\n'; sums sha256sum "$@"
      printf 'Files:\n'; sums md5sum "$@"; } >"$dir/${source}_${version#*:}.dsc"
    echo "$dir/${source}_${version#*:}.dsc"
}

# snapshot FOLDER: every file below it with its hash and mode.
snapshot() { (cd "$1" && find . -type f -printf '%m ' -exec sha256sum {} \; | sort -k 3); }

# consistent FOLDER [KEYRING [DISTS]]: the folder as a client meets it:
# each InRelease (DISTS's, another publish's, if given) verifies against
# KEYRING (the folder's own), each index it names is there by its hash with
# that hash, and each package those indices name is in the pool with its
# hash. Prints what is wrong.
consistent() {
    /usr/bin/python3 - "$1" "${2:-$1/velmora-archive-keyring.pgp}" "${3:-$1/dists}" <<'EOF'
import hashlib, os, subprocess, sys
from debian import deb822
out, keyring, dists = sys.argv[1:]
def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
problems = []
for suite in sorted(os.listdir(dists)):
    inrelease = os.path.join(dists, suite, "InRelease")
    if subprocess.run(["gpgv", "--keyring", keyring, inrelease], capture_output=True).returncode != 0:
        problems.append(f"{suite}: InRelease does not verify")
    with open(inrelease) as f:
        release = deb822.Release(f)
    if release.get("Acquire-By-Hash") != "yes":
        problems.append(f"{suite}: no Acquire-By-Hash: yes")
    # apt fetches by the strongest hash the Release gives.
    if release.get("SHA512"):
        problems.append(f"{suite}: a SHA512 list, whose hashes no by-hash file has")
    for entry in release["SHA256"]:
        path = os.path.join(out, "dists", suite, os.path.dirname(entry["name"]), "by-hash", "SHA256", entry["sha256"])
        if not os.path.isfile(path) or sha(path) != entry["sha256"]:
            problems.append(f"{suite}: {entry['name']} is not there by its hash {entry['sha256'][:12]}")
            continue
        if os.path.basename(entry["name"]) not in ("Packages", "Sources"):
            continue
        with open(path) as f:
            for p in deb822.Packages.iter_paragraphs(f):
                files = [(p["Filename"], p["SHA256"])] if "Filename" in p else \
                    [(os.path.join(p["Directory"], f["name"]), f["sha256"]) for f in deb822.Sources(p).get("Checksums-Sha256", [])]
                for name, digest in files:
                    if not os.path.isfile(os.path.join(out, name)) or sha(os.path.join(out, name)) != digest:
                        problems.append(f"{suite}: {name}, which {entry['name']} lists, is not in the pool as listed")
print("\n".join(problems))
sys.exit(1 if problems else 0)
EOF
}
