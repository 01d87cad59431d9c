#!/usr/bin/env bash
# The keys of scripts/apt-repository over the years:
# - an expired key is refused, as signing key or as next key, before
#   anything is written, saying how to extend it; one that expires within 90
#   days is warned of, with the same advice; one with a year left is not;
#   a key that signs with subkeys is judged by the one gpg signs with, the
#   newest, which then signs;
# - velmora-archive-keyring holds exactly the keys users must hold, the
#   same file the folder offers for the first fetch, and its version rises
#   when they change (extended, a next key added, the old one retired), and
#   only then;
# - after a rotation the repository is signed by the new key alone;
# - a key that the published keyring does not hold is refused unless
#   --replace-keyring says the old one is lost.
set -euo pipefail
# shellcheck source=tests/e2e/apt_repository_fixture.sh
. "$(dirname "$0")/apt_repository_fixture.sh"
now=$(date +%s)
# newkey NAME EXPIRY [MADE-DAYS-AGO]: a key, printed as its fingerprint.
newkey() {
    gpg --batch --quiet --faked-system-time "$((now - ${3:-0} * 86400))" --passphrase '' \
        --quick-gen-key "$1 <$1@velmora.invalid>" ed25519 sign "$2" 2>>"$work/gpg.log" ||
        { cat "$work/gpg.log" >&2; fail "gpg could not make the key $1"; }
    gpg --batch --with-colons --list-keys "=$1 <$1@velmora.invalid>" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
package=$(deb 1 all)
publish() { # OUT KEY [OPTION...]: the command's status; its words in $work/said
    local out=$1 key=$2
    shift 2
    "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$key" --out "$out" "$@" \
        "$package" >"$work/said" 2>&1
}
fingerprints() { gpg --batch --with-colons --show-keys "$1" 2>/dev/null | awk -F: '$1 == "pub" { want = 1; next } want && $1 == "fpr" { print $10; want = 0 }' | sort | tr '\n' ' '; }

year=$(newkey year 1y)
# Lifetimes: refused, warned of, or neither; as the signing key or the next.
while IFS='|' read -r name expiry made role outcome words; do
    k=$(newkey "$name" "$expiry" "$made")
    out=$work/lifetime-$name
    case $role in
        signing) publish "$out" "$k" ;;
        next) publish "$out" "$year" --next-key "$k" ;;
    esac && status=published || status=refused
    case $outcome in
        refused)
            [ $status = refused ] || { cat "$work/said"; fail "expected the $role key $name ($expiry, made $made days ago) refused"; }
            [ ! -e "$out" ] || fail "expected nothing written when the $role key $name is refused"
            ;;
        warned | quiet)
            [ $status = published ] || { cat "$work/said"; fail "expected publishing with the $role key $name ($expiry) to work"; }
            ;;
    esac
    if [ -n "$words" ]; then
        for w in "$words" "gpg --quick-set-expire $k"; do
            grep -q -F "$w" "$work/said" || { cat "$work/said"; fail "expected the $role key $name $outcome, saying '$w'"; }
        done
    elif grep -q -E 'expire' "$work/said"; then
        cat "$work/said"
        fail "expected no word of expiry for the $role key $name ($expiry)"
    fi
    echo "$role key $name ($expiry, made $made days ago): $outcome"
done <<'CASES'
expired|1d|3|signing|refused|expired on
soon|30d|0|signing|warned|expires on
long|1y|0|signing|quiet|
expired-next|1d|3|next|refused|expired on
soon-next|30d|0|next|warned|expires on
CASES

# Keys that sign with subkeys: gpg signs with the newest valid signing
# subkey, and that one's expiry is what is judged (and what signs), however
# long an older one lasts.
while IFS='|' read -r name older newer outcome; do
    gpg --batch --quiet --faked-system-time "$((now - 10 * 86400))" --passphrase '' \
        --quick-gen-key "$name <$name@velmora.invalid>" ed25519 cert 10y 2>>"$work/gpg.log" ||
        { cat "$work/gpg.log" >&2; fail "gpg could not make the key $name"; }
    k=$(gpg --batch --with-colons --list-keys "=$name <$name@velmora.invalid>" | awk -F: '$1 == "fpr" { print $10; exit }')
    gpg --batch --quiet --faked-system-time "$((now - 5 * 86400))" --passphrase '' --quick-add-key "$k" ed25519 sign "$older" 2>>"$work/gpg.log"
    gpg --batch --quiet --passphrase '' --quick-add-key "$k" ed25519 sign "$newer" 2>>"$work/gpg.log"
    newest_subkey=$(gpg --batch --with-colons --list-keys "$k" | awk -F: '$1 == "fpr" { f = $10 } END { print f }')
    out=$work/subkeys-$name
    publish "$out" "$k" || { cat "$work/said"; fail "expected publishing with $name (subkeys $older, then $newer) to work"; }
    case $outcome in
        warned) grep -q -F "its signing subkey $newest_subkey, which gpg signs with" "$work/said" ||
            { cat "$work/said"; fail "expected $name warned of its newest signing subkey $newest_subkey ($newer)"; } ;;
        quiet) if grep -q expire "$work/said"; then cat "$work/said"; fail "expected no word of expiry for $name"; fi ;;
    esac
    gpgv --status-fd 1 --keyring "$out/velmora-archive-keyring.pgp" "$out/dists/trixie/InRelease" 2>/dev/null |
        grep -q "VALIDSIG $newest_subkey " || fail "expected $name's repository signed by its newest signing subkey $newest_subkey"
    echo "signing subkeys of $older, then $newer: signed by the newer, $outcome"
done <<'CASES'
long-then-short|5y|20d|warned
short-then-long|20d|5y|quiet
CASES

# keyring_state OUT: the keyring package's newest version and its keys.
out=$work/repository
keyring_state() {
    local deb='' d
    for d in "$out"/pool/main/v/velmora-archive-keyring/*_all.deb; do
        if [ -z "$deb" ] || dpkg --compare-versions "$(dpkg-deb -f "$d" Version)" gt "$(dpkg-deb -f "$deb" Version)"; then deb=$d; fi
    done
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/keyrings/velmora-archive-keyring.pgp >"$work/packaged.gpg"
    cmp -s "$work/packaged.gpg" "$out/velmora-archive-keyring.pgp" ||
        fail "expected the keyring package to hold the keyring file the folder offers"
    echo "$(dpkg-deb -f "$deb" Version) $(fingerprints "$work/packaged.gpg")"
}
verifies() { # KEY...: whether trixie's InRelease verifies against those keys alone
    gpg --batch --export "$@" >"$work/only.gpg"
    gpgv --keyring "$work/only.gpg" "$out/dists/trixie/InRelease" >/dev/null 2>&1
}
current=$(newkey current 1y)
next=$(newkey next 2y)
previous_version=
# step WHAT EXPECTED-KEYS CHANGES SIGNER [OPTION...]
step() {
    local what=$1 keys=$2 changes=$3 signer=$4 state version
    shift 4
    publish "$out" "$signer" "$@" || { cat "$work/said"; fail "publishing: $what"; }
    state=$(keyring_state)
    version=${state%% *}
    [ "${state#* }" = "$keys" ] || fail "after '$what', expected the keyring to hold $keys, it holds ${state#* }"
    if [ "$changes" = yes ]; then
        [ -n "$version" ] && { [ -z "$previous_version" ] || dpkg --compare-versions "$version" gt "$previous_version"; } ||
            fail "after '$what', expected velmora-archive-keyring newer than $previous_version, it is $version"
    else
        [ "$version" = "$previous_version" ] || fail "after '$what', expected velmora-archive-keyring to stay $previous_version, it is $version"
    fi
    verifies "$signer" || fail "after '$what', expected the repository to verify against $signer alone"
    echo "$what: velmora-archive-keyring $version, the keys $keys"
    previous_version=$version
}
both=$(printf '%s\n' "$current" "$next" | sort | tr '\n' ' ')
step "the first publish" "$current " yes "$current"
step "publishing again with the same key" "$current " no "$current"
gpg --batch --quiet --quick-set-expire "$current" 3y 2>>"$work/gpg.log"
step "the key extended" "$current " yes "$current"
step "a next key added" "$both" yes "$current" --next-key "$next"
step "the next key signing, the old one retired" "$next " yes "$next"
if verifies "$current"; then fail "expected the repository, after the rotation, signed by $next alone"; fi

# The retired key, or any the keyring lacks, is refused; --replace-keyring
# takes it.
if publish "$out" "$current"; then fail "expected the retired key, which the published keyring lacks, refused"; fi
grep -q -F -- "--next-key $current" "$work/said" || { cat "$work/said"; fail "expected the refusal to say how to bring the key in"; }
step "a lost key replaced" "$current " yes "$current" --replace-keyring
