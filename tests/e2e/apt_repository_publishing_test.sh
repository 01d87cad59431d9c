#!/usr/bin/env bash
# scripts/apt-repository publishing onto its own earlier output, as a
# maintainer publishes version after version:
# - of each source package the newest N versions stay (--keep), with the
#   packages built from them whatever their architecture became, listed in
#   the indices; what the previous publish listed besides stays one publish
#   longer, unlisted, and the previous Release's indices stay by hash, so a
#   client that read that Release finishes its update and its install
#   whatever N is; an index by its hash goes once nothing it offers is left;
# - every Release says Acquire-By-Hash, and every index it names is there
#   by its hash;
# - a version published once never changes: the same package, version and
#   architecture with other bytes is refused, whatever the file is called;
# - a publish interrupted at any point leaves the folder serving the
#   previous state (as it was, if interrupted before moving in), and the
#   next one completes it;
# - a publish is dated after the folder's last; a folder whose last Release
#   is dated ahead of the clock is refused, saying how far and what to do,
#   and --date-now dates it now, its keyring package's version still rising;
# - scripts/apt-upload copies the folder pool first, Release files last,
#   stale files after them, leaves what the destination's indices named,
#   refuses a folder older than the destination's, and a destination that
#   is not a repository's; neither it nor a second publish goes ahead while
#   a publish holds the folder.
set -euo pipefail
# shellcheck source=tests/e2e/apt_repository_fixture.sh
. "$(dirname "$0")/apt_repository_fixture.sh"
publisher=
trap '[ -n "$publisher" ] && kill -KILL -- "-$publisher" 2>/dev/null; fixture_cleanup' EXIT
# Made a month ago, so that a clock set back still finds it made.
newkey() {
    gpg --batch --quiet --faked-system-time "$(($(date +%s) - 30 * 86400))" --passphrase '' \
        --quick-gen-key "$1 <$1@velmora.invalid>" ed25519 sign 1y 2>"$work/gpg.log" ||
        { cat "$work/gpg.log" >&2; fail "gpg could not make a key"; }
    gpg --batch --with-colons --list-secret-keys "=$1 <$1@velmora.invalid>" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
key=$(newkey "velmora publishing test")
# This machine's own libfaketime: the ARM tests install other
# architectures' beside it, which the loader would ignore.
faketime_lib=$(find /usr/lib -name libfaketime.so.1 -path "*/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/*" | head -n 1)
[ -n "$faketime_lib" ] || fail "expected libfaketime (package libfaketime) to be installed for $(dpkg-architecture -qDEB_HOST_MULTIARCH)"
faked=$(LD_PRELOAD=$faketime_lib FAKETIME=-3d date +%s)
[ $(($(date +%s) - faked)) -gt $((3 * 86400 - 60)) ] ||
    fail "expected $faketime_lib with FAKETIME=-3d to set the clock three days back, date says $(date -u -R -d "@$faked")"

out=$work/published
publish() { # [OPTION...] FILE...: into $out; the command's words in $work/said
    "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$key" --out "$out" "$@" >"$work/said" 2>&1
}
# listed SUITE ARCH: the Package=Version pairs the plain index lists.
listed() {
    awk '/^Package:/ { p = $2 } /^Version:/ { print p "=" $2 }' "$out/dists/$1/main/binary-$2/Packages" | sort | tr '\n' ' '
}
keyring_version() {
    find "$out/pool/main/v/velmora-archive-keyring" -name '*_all.deb' -printf '%f\n' |
        sed 's/^velmora-archive-keyring_\(.*\)_all\.deb$/\1/' | sort -V | tail -n 1
}
check() { # WHAT: the folder consistent as a client meets it
    local problems
    problems=$(consistent "$out") || fail "expected the folder consistent $1, found: $problems"
}

# Four versions with --keep 2: the third leaves the first unlisted but in
# the pool, for a client holding the second's index; the fourth removes it.
declare -A by_hash_of=()
for v in 1 2 3 4; do
    publish --keep 2 "$(deb "$v")" "$(deb "$v" arm64)" || { cat "$work/said"; fail "publishing version $v"; }
    check "after publishing version $v"
    h=$(sha256sum <"$out/dists/trixie/main/binary-amd64/Packages" | cut -d' ' -f1)
    by_hash_of[$v]=$out/dists/trixie/main/binary-amd64/by-hash/SHA256/$h
    k="velmora-archive-keyring=$(keyring_version)"
    case $v in
        3)
            [ "$(listed bookworm amd64)" = "$k velmora=2 velmora=3 " ] || fail "expected bookworm's amd64 index to list '$k velmora=2 velmora=3', it lists '$(listed bookworm amd64)'"
            [ -f "$out/pool/main/v/velmora/velmora_1_amd64.deb" ] || fail "expected version 1, which the second publish listed, still in the pool"
            [ -f "${by_hash_of[1]}" ] || fail "expected the first publish's index served by its hash while version 1 is in the pool"
            ;;
        4)
            [ "$(listed trixie arm64)" = "$k velmora=3 velmora=4 " ] || fail "expected trixie's arm64 index to list '$k velmora=3 velmora=4', it lists '$(listed trixie arm64)'"
            left=$(find "$out/pool" -name 'velmora_1_*')
            [ -z "$left" ] || fail "expected version 1 gone from the pool two publishes after it left the index, found: $left"
            [ -f "$out/pool/main/v/velmora/velmora_2_arm64.deb" ] || fail "expected version 2, which the third publish listed, still in the pool"
            [ ! -e "${by_hash_of[1]}" ] || fail "expected the first publish's index, which offers version 1 alone, gone from by-hash"
            [ -f "${by_hash_of[2]}" ] || fail "expected the second publish's index, whose version 2 is still in the pool, still served by its hash"
            ;;
    esac
done
echo "--keep 2: the newest two listed; the one before stays a publish longer, unlisted; the index offering only what left goes"

# --keep 1: a client that read the previous InRelease finishes its update
# and its install against the new folder.
rm -rf "$work/previous"
cp -a "$out/dists" "$work/previous"
publish --keep 1 "$(deb 5)" || { cat "$work/said"; fail "publishing version 5 with --keep 1"; }
problems=$(consistent "$out" "$out/velmora-archive-keyring.pgp" "$work/previous") ||
    fail "expected a client holding the previous InRelease to find every index and package it names after --keep 1, found: $problems"
[ "$(listed trixie amd64)" = "velmora-archive-keyring=$(keyring_version) velmora=5 " ] || fail "expected --keep 1 to list version 5 alone, it lists '$(listed trixie amd64)'"
echo "--keep 1: version 5 alone listed; the previous Release's indices and packages still served"

# Versions are counted by source: the binaries of an architecture dropped
# (any to all) go with their source versions.
for v in 6 7 8; do
    publish --keep 1 "$(deb "$v" all)" || { cat "$work/said"; fail "publishing version $v for all architectures"; }
done
check "after velmora moved to Architecture: all"
left=$(find "$out/pool" -name 'velmora_*_amd64.deb' -o -name 'velmora_*_arm64.deb')
[ -z "$left" ] || fail "expected the amd64 and arm64 packages gone once their source versions left, found: $left"
echo "velmora moved to Architecture: all: the older architectures' packages left with their versions"

# The same version with other bytes is refused, whatever the file is
# called, and nothing changes.
snapshot "$out" >"$work/snapshot.before"
other=$(deb 8 all velmora "Homepage: https://other.velmora.invalid/")
mv "$other" "$work/debs/velmora_8-rebuilt_all.deb"
if publish "$work/debs/velmora_8-rebuilt_all.deb"; then fail "expected another build of version 8, with other bytes, refused"; fi
grep -q 'velmora_8_all.deb is published already, with other contents' "$work/said" ||
    { cat "$work/said"; fail "expected the refusal to name the published velmora_8_all.deb"; }
snapshot "$out" | cmp -s - "$work/snapshot.before" || fail "expected the folder unchanged by the refused publish"
echo "another build of version 8, called velmora_8-rebuilt_all.deb: refused, the folder unchanged"

# Interrupted publishes of version 9: by TERM as soon as the work aside
# begins, by KILL once the new package is aside, by KILL once the new
# Release is signed aside (moving in may have begun).
new=$(deb 9 all)
stage=$work/.published.publishing
while IFS='|' read -r signal moment; do
    snapshot "$out" >"$work/snapshot.before"
    setsid "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$key" --out "$out" --keep 2 "$new" \
        >"$work/said" 2>&1 &
    publisher=$!
    deadline=$((SECONDS + 60)) hit=no
    while kill -0 "$publisher" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        case $moment in
            begun) [ -d "$stage" ] ;;
            package-aside) [ -f "$stage/pool/main/v/velmora/velmora_9_all.deb" ] ;;
            signed-aside) [ -f "$stage/dists/trixie/InRelease" ] && ! cmp -s "$stage/dists/trixie/InRelease" "$out/dists/trixie/InRelease" ;;
        esac && { kill "-$signal" -- "-$publisher" 2>/dev/null; hit=yes; break; }
        sleep 0.005
    done
    wait "$publisher" 2>/dev/null || true
    publisher=
    check "after $signal when $moment"
    # KILL leaves the work aside, for the next publish to remove; TERM does not.
    if [ "$signal" = TERM ] && [ -e "$stage" ]; then fail "expected nothing left beside the folder after TERM"; fi
    if [ $hit = yes ] && [ "$moment" != signed-aside ]; then
        snapshot "$out" | cmp -s - "$work/snapshot.before" ||
            { diff <(snapshot "$out") "$work/snapshot.before" >&2; fail "expected the folder as it was after $signal when $moment"; }
    fi
    echo "$signal when $moment (caught: $hit): the folder serves a whole publish"
done <<'CASES'
TERM|begun
KILL|package-aside
KILL|signed-aside
CASES
publish --keep 2 "$new" || { cat "$work/said"; fail "expected the publish after the interrupted ones to work"; }
check "after the completing publish"
[[ $(listed trixie amd64) == *"velmora=9 "* ]] || fail "expected version 9 listed after the completing publish, listed: $(listed trixie amd64)"
[ ! -e "$stage" ] || fail "expected nothing left aside after a publish that completed"
echo "the next publish completed version 9 and left nothing aside"

# Dates. A publish from an older commit (its time, as builds take it, a
# year back) is dated now, after the folder's last, and its signed files
# carry that time, which is what a web host's "not modified" goes by.
last=$(sed -n 's/^Date: //p' "$out/dists/trixie/Release")
SOURCE_DATE_EPOCH=$(($(date +%s) - 365 * 86400)) publish --keep 2 "$(deb 10 all)" || { cat "$work/said"; fail "publishing from an older commit"; }
for suite in bookworm trixie; do
    dated=$(sed -n 's/^Date: //p' "$out/dists/$suite/Release")
    if [ "$(date -d "$dated" +%s)" -le "$(date -d "$last" +%s)" ] || [ "$(date -d "$dated" +%s)" -gt "$(date +%s)" ]; then
        fail "expected $suite's Release, published from an older commit, dated after the last publish ($last) and not ahead of now, it says $dated"
    fi
    [ "$(stat -c %Y "$out/dists/$suite/InRelease")" -eq "$(date -d "$dated" +%s)" ] ||
        fail "expected $suite's InRelease to carry its date as its time, it is $(date -u -R -r "$out/dists/$suite/InRelease")"
done
echo "published from an older commit: dated $dated, the last publish $last"

# A clock behind the folder's last Release, and a folder published with a
# clock a day ahead (a key added then, so that its keyring package is
# dated tomorrow): refused with how far ahead and what to do, the folder
# as it was; --date-now then dates it now, and the keyring package's next
# version still rises.
next=$(newkey "velmora publishing test, next")
while IFS='|' read -r how ahead_by settings; do
    snapshot "$out" >"$work/snapshot.before"
    # shellcheck disable=SC2086 # the settings are words
    if env $settings "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$key" --out "$out" \
        "$(deb 11 all)" >"$work/said" 2>&1; then
        fail "expected a publish $how refused"
    fi
    for words in "$ahead_by" "set it right" "--date-now"; do
        grep -q -F -- "$words" "$work/said" || { cat "$work/said"; fail "expected the refusal of a publish $how to say '$words'"; }
    done
    snapshot "$out" | cmp -s - "$work/snapshot.before" || fail "expected the folder unchanged by the publish $how"
    [ ! -e "$stage" ] || fail "expected nothing left beside the folder by the publish $how"
    echo "refused, $how: $(head -n 1 "$work/said" | cut -c1-160)…"
done <<CASES
with the clock three days behind|2 days 23 hours|LD_PRELOAD=$faketime_lib FAKETIME=-3d
CASES
LD_PRELOAD=$faketime_lib FAKETIME=+1d publish --next-key "$next" "$(deb 11 all)" ||
    { cat "$work/said"; fail "publishing with the clock a day ahead"; }
tomorrow=$(keyring_version)
if publish "$(deb 12 all)"; then fail "expected the publish after one dated a day ahead refused"; fi
grep -q -F "0 days 23 hours" "$work/said" || { cat "$work/said"; fail "expected the refusal to say the last publish is 23 hours ahead"; }
publish --date-now --next-key "$next" --next-key "$(newkey "velmora publishing test, third")" "$(deb 12 all)" ||
    { cat "$work/said"; fail "publishing with --date-now after the publish a day ahead"; }
dated=$(date -d "$(sed -n 's/^Date: //p' "$out/dists/trixie/Release")" +%s)
[ "$dated" -le "$(date +%s)" ] || fail "expected --date-now to date the Release now, it is dated $(date -u -R -d "@$dated")"
dpkg --compare-versions "$(keyring_version)" gt "$tomorrow" ||
    fail "expected the keyring package's version to rise past $tomorrow, it is $(keyring_version)"
check "after --date-now"
if publish --next-key "$next" "$work/debs/velmora_12_all.deb"; then
    fail "expected a keyring package counted on from $(keyring_version), dated ahead, refused without --date-now"
fi
grep -q -F "velmora-archive-keyring $(keyring_version) is dated" "$work/said" ||
    { cat "$work/said"; fail "expected the refusal to name the keyring package dated ahead"; }
echo "a day ahead, then refused; --date-now dated it $(date -u -R -d "@$dated"), velmora-archive-keyring $tomorrow then $(keyring_version)"

# scripts/apt-upload, into a new folder and over it after the next publish.
upload() { "$root/scripts/apt-upload" "${1:-$out}" "$work/up/www/velmora" >"$work/said" 2>&1; }
upload || { cat "$work/said"; fail "uploading into a new folder, its parents new too"; }
cp -a "$out" "$work/older"
# (The keys go back to one: a new keyring package, counted on from tomorrow's.)
publish --date-now --keep 1 "$(deb 13 all)" || { cat "$work/said"; fail "publishing version 13"; }
upload || { cat "$work/said"; fail "uploading over the earlier upload"; }
diff -r "$out" "$work/up/www/velmora" >/dev/null || fail "expected the upload to equal the folder: $(diff -r -q "$out" "$work/up/www/velmora" | head -n 5)"
# The order: each line's rank (pool or by-hash 1, other files 2, Release 3,
# Release.gpg 4, InRelease 5) never falls.
awk '/^== / || /\/$/ || /^deleting / { next }
    { r = /^pool\/|\/by-hash\// ? 1 : /\/Release$/ ? 3 : /\/Release\.gpg$/ ? 4 : /\/InRelease$/ ? 5 : 2 }
    r < last { print "copied " $0 " after a file of rank " last; bad = 1 } { last = r }
    END { exit bad }' "$work/said" || { cat "$work/said"; fail "expected pool and by-hash first, then the indices, Release, Release.gpg, InRelease"; }
echo "scripts/apt-upload: pool and by-hash first, Release files last, the copy equal to the folder"

# Two publishes without an upload: what the destination's indices name
# stays there through the next upload, and goes with the one after.
publish --keep 1 "$(deb 14 all)" && publish --keep 1 "$(deb 15 all)" || { cat "$work/said"; fail "publishing versions 14 and 15"; }
[ ! -e "$out/pool/main/v/velmora/velmora_13_all.deb" ] || fail "expected version 13 gone from the folder two publishes on"
upload || { cat "$work/said"; fail "uploading versions 14 and 15"; }
[ -f "$work/up/www/velmora/pool/main/v/velmora/velmora_13_all.deb" ] ||
    fail "expected the upload to leave velmora_13_all.deb, which the destination's index named"
problems=$(consistent "$work/up/www/velmora") || fail "expected the destination consistent after the upload, found: $problems"
publish --keep 1 "$(deb 16 all)" || { cat "$work/said"; fail "publishing version 16"; }
upload || { cat "$work/said"; fail "uploading version 16"; }
[ ! -e "$work/up/www/velmora/pool/main/v/velmora/velmora_13_all.deb" ] || fail "expected velmora_13_all.deb gone once no index there named it"
echo "scripts/apt-upload: kept what the destination's index named for one upload more"

# Refused, the destination as it was: an older folder over a newer one; an
# upload while a publish holds the folder; a destination of other files.
snapshot "$work/up/www/velmora" >"$work/snapshot.before"
if upload "$work/older"; then fail "expected an older folder's upload over a newer one refused"; fi
grep -q 'newer than' "$work/said" || { cat "$work/said"; fail "expected the refusal of the older folder to say why"; }
exec 8>>"$work/.published.lock"
flock -n 8 || fail "could not take the publishing lock"
if upload; then fail "expected an upload while a publish holds the folder refused"; fi
grep -q 'under way' "$work/said" || { cat "$work/said"; fail "expected the refusal during a publish to say why"; }
snapshot "$out" >"$work/folder.before"
if publish "$(deb 17 all)"; then fail "expected a publish while another holds the folder refused"; fi
grep -q 'under way' "$work/said" || { cat "$work/said"; fail "expected the refusal of a second publish to say why"; }
snapshot "$out" | cmp -s - "$work/folder.before" || fail "expected the folder unchanged by a publish refused for another under way"
exec 8>&-
snapshot "$work/up/www/velmora" | cmp -s - "$work/snapshot.before" || fail "expected the destination unchanged by the refused uploads"
mkdir -p "$work/up-home"
echo keep >"$work/up-home/letter"
if "$root/scripts/apt-upload" "$out" "$work/up-home" >"$work/said" 2>&1; then fail "expected a destination holding a letter to be refused"; fi
[ "$(cat "$work/up-home/letter")" = keep ] || fail "expected the letter left as it was"
echo "refused: an older folder's upload, an upload and a publish while a publish is under way, an upload over other files"
