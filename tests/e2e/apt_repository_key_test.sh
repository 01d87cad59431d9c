#!/usr/bin/env bash
# scripts/apt-repository signs with exactly the key it is named and
# publishes that key alone: a name that more than one secret key answers to
# (an e-mail address the maintainer's personal key shares) or none does is
# refused, naming the candidates, before anything is written; --out is
# added to only when it holds nothing but the command's own earlier output.
set -euo pipefail
# shellcheck source=tests/e2e/apt_repository_fixture.sh
. "$(dirname "$0")/apt_repository_fixture.sh"

# The maintainer's keyring: the archive key, a personal key with the same
# e-mail address, and someone else's key.
newkey() {
    gpg --batch --quiet --passphrase '' --quick-gen-key "$1" ed25519 sign 1d 2>>"$work/gpg.log" ||
        { cat "$work/gpg.log" >&2; fail "gpg could not make a key for '$1'"; }
    gpg --batch --with-colons --list-secret-keys "=$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
# shellcheck disable=SC2034 # the cases below name them
archive=$(newkey "velmora archive <maintainer@velmora.invalid>")
# shellcheck disable=SC2034
personal=$(newkey "A. Maintainer <maintainer@velmora.invalid>")
# shellcheck disable=SC2034
other=$(newkey "Someone Else <someone@velmora.invalid>")

package=$(deb 1 all)

publish() { # OUT KEY: the command's status; its words in $work/said
    "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$2" --out "$1" "$package" >"$work/said" 2>&1
}

# Names that do not pick out one key: refused, with the keys they name.
while IFS='|' read -r name expected_words expected_fingerprints; do
    out=$work/refused
    if publish "$out" "$name"; then
        cat "$work/said"
        fail "expected '$name' to be refused, the command published with it"
    fi
    grep -q -F "$expected_words" "$work/said" ||
        { cat "$work/said"; fail "expected the refusal of '$name' to say '$expected_words'"; }
    for f in $expected_fingerprints; do
        f=${!f}
        grep -q -F "$f" "$work/said" || { cat "$work/said"; fail "expected the refusal of '$name' to name the candidate $f"; }
    done
    [ ! -e "$out" ] || fail "expected nothing written for '$name', $out exists"
    echo "refused '$name': $(head -n 1 "$work/said")"
done <<'CASES'
maintainer@velmora.invalid|names 2 secret keys|archive personal
velmora.invalid|names 3 secret keys|archive personal other
nobody@velmora.invalid|has no secret key|
CASES

# The archive key by its fingerprint: it alone signs and is published.
out=$work/published
publish "$out" "$archive" || { cat "$work/said"; fail "publishing with the key $archive"; }
mapfile -t keys < <(gpg --batch --with-colons --show-keys "$out/velmora-archive-keyring.pgp" | awk -F: '$1 == "pub" { want = 1; next } want && $1 == "fpr" { print $10; want = 0 }')
[ "${keys[*]}" = "$archive" ] || fail "expected the published keyring to hold the one key $archive, it holds: ${keys[*]:-none}"
for suite in bookworm trixie; do
    gpgv --keyring "$out/velmora-archive-keyring.pgp" "$out/dists/$suite/InRelease" >"$work/gpgv" 2>&1 ||
        { cat "$work/gpgv"; fail "expected $suite's InRelease to verify against the published key alone"; }
done
grep -q -x "  $archive" "$work/said" || { cat "$work/said"; fail "expected the command to print the key's fingerprint $archive"; }
echo "published with $archive alone, and said so"

# --out: added to over its own earlier output, made in an empty folder,
# refused where anything else stands, which is left as it was.
publish "$out" "$archive" || { cat "$work/said"; fail "expected publishing again over the earlier output to work"; }
mkdir "$work/empty"
publish "$work/empty" "$archive" || { cat "$work/said"; fail "expected publishing into an empty folder to work"; }
for stranger in "notes.txt" "dists/bookworm/mine"; do
    mkdir -p "$work/strange"
    rm -rf "${work:?}/strange"/*
    cp -r "$out"/. "$work/strange/"
    echo keep >"$work/strange/$stranger"
    if publish "$work/strange" "$archive"; then
        fail "expected a folder holding $stranger beside a repository to be refused"
    fi
    [ "$(cat "$work/strange/$stranger" 2>/dev/null)" = keep ] || fail "expected $stranger to be left as it was"
done
mkdir -p "$work/home"
echo keep >"$work/home/letter"
if publish "$work/home" "$archive"; then fail "expected a folder that holds no repository to be refused"; fi
[ "$(cat "$work/home/letter")" = keep ] || fail "expected the letter in a refused folder to be left as it was"
echo "--out: added to over its own output and made in an empty folder; refused, and left as it was, where other files stand"
