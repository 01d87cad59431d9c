#!/usr/bin/env bash
# scripts/apt-repository publishing onto its own earlier output, as a
# maintainer publishes version after version:
# - of each package the newest N versions stay (--keep), listed in the
#   indices; the older leave the pool and the indices together, and an
#   index by its hash goes once nothing it offers is left;
# - every Release says Acquire-By-Hash, and every index it names is there
#   by its hash;
# - a file published once never changes: the same name with other bytes is
#   refused;
# - a publish interrupted at any point leaves the folder serving the
#   previous state (as it was, if interrupted before moving in), and the
#   next one completes it;
# - a publish whose clock is behind dates its Release no earlier than the
#   folder's last;
# - scripts/apt-upload copies the folder pool first, Release files last,
#   stale files after them, and refuses a destination that is not a
#   repository's.
set -euo pipefail
# shellcheck source=tests/e2e/apt_repository_fixture.sh
. "$(dirname "$0")/apt_repository_fixture.sh"
publisher=
trap '[ -n "$publisher" ] && kill -KILL -- "-$publisher" 2>/dev/null; fixture_cleanup' EXIT
# Made a month ago, so that a clock set back still finds it made.
gpg --batch --quiet --faked-system-time "$(($(date +%s) - 30 * 86400))" --passphrase '' \
    --quick-gen-key "velmora publishing test <publish@velmora.invalid>" ed25519 sign 1y \
    2>"$work/gpg.log" || { cat "$work/gpg.log" >&2; fail "gpg could not make a key"; }
key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
faketime_lib=$(find /usr/lib -name libfaketime.so.1 -path '*faketime*' | head -n 1)
[ -n "$faketime_lib" ] || fail "expected libfaketime (package libfaketime) to be installed"

out=$work/published
publish() { # [--keep N] DEB...: into $out; the command's words in $work/said
    "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$key" --out "$out" "$@" >"$work/said" 2>&1
}
# listed SUITE ARCH: the Package=Version pairs the plain index lists.
listed() {
    awk '/^Package:/ { p = $2 } /^Version:/ { print p "=" $2 }' "$out/dists/$1/main/binary-$2/Packages" | sort | tr '\n' ' '
}
# consistent: the folder as a client meets it: each InRelease verifies, each
# index it names is there by its hash with that hash, and each package
# those indices name is in the pool with its hash.
consistent() {
    python3 - "$out" <<'EOF'
import hashlib, os, re, subprocess, sys, gzip, lzma
out = sys.argv[1]
def sha(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()
problems = []
for suite in sorted(os.listdir(os.path.join(out, "dists"))):
    inrelease = os.path.join(out, "dists", suite, "InRelease")
    v = subprocess.run(["gpgv", "--keyring", os.path.join(out, "velmora-archive-keyring.pgp"), inrelease],
                       capture_output=True)
    if v.returncode != 0:
        problems.append(f"{suite}: InRelease does not verify")
    text = open(inrelease).read()
    if "\nAcquire-By-Hash: yes\n" not in text:
        problems.append(f"{suite}: no Acquire-By-Hash: yes")
    # apt fetches by the strongest hash the Release gives.
    strongest = next(h for h in ("SHA512", "SHA256") if f"\n{h}:\n" in text)
    section = text.split(f"\n{strongest}:\n", 1)[1].split("\n-----BEGIN PGP SIGNATURE", 1)[0]
    for line in section.splitlines():
        if not line.startswith(" "):
            break
        digest, size, name = line.split()
        path = os.path.join(out, "dists", suite, os.path.dirname(name), "by-hash", strongest, digest)
        if not os.path.isfile(path) or (strongest == "SHA256" and sha(path) != digest):
            problems.append(f"{suite}: {name} is not there by its hash {digest[:12]}")
            continue
        if os.path.basename(name) != "Packages":
            continue
        for block in open(path).read().split("\n\n"):
            f = dict(re.findall(r"^(Filename|SHA256): (.*)$", block, re.M))
            if f and (not os.path.isfile(os.path.join(out, f["Filename"])) or sha(os.path.join(out, f["Filename"])) != f["SHA256"]):
                problems.append(f"{suite}: {f['Filename']}, which {name} lists, is not in the pool as listed")
print("\n".join(problems))
sys.exit(1 if problems else 0)
EOF
}
# snapshot: every file of the folder with its hash.
snapshot() { (cd "$work" && find published -type f -exec sha256sum {} + | sort); }

# Four versions with --keep 2: after the third publish the first is gone.
declare -A by_hash_of=()
for v in 1 2 3; do
    publish --keep 2 "$(deb velmora-publish-test "$v")" "$(deb velmora-publish-test "$v" arm64)" ||
        { cat "$work/said"; fail "publishing version $v"; }
    problems=$(consistent) || fail "expected the folder consistent after publishing version $v, found: $problems"
    h=$(sha256sum <"$out/dists/trixie/main/binary-amd64/Packages" | cut -d' ' -f1)
    by_hash_of[$v]=$out/dists/trixie/main/binary-amd64/by-hash/SHA256/$h
    case $v in
        2)
            expected="velmora-archive-keyring=$(dpkg-deb -f "$out"/pool/main/v/velmora-archive-keyring/*_all.deb Version) velmora-publish-test=1 velmora-publish-test=2 "
            [ "$(listed trixie amd64)" = "$expected" ] || fail "expected trixie's amd64 index to list '$expected', it lists '$(listed trixie amd64)'"
            [ -f "${by_hash_of[1]}" ] || fail "expected the first publish's index still served by its hash"
            ;;
        3)
            expected="velmora-archive-keyring=$(dpkg-deb -f "$out"/pool/main/v/velmora-archive-keyring/*_all.deb Version) velmora-publish-test=2 velmora-publish-test=3 "
            [ "$(listed bookworm amd64)" = "$expected" ] || fail "expected bookworm's amd64 index to list '$expected', it lists '$(listed bookworm amd64)'"
            left=$(find "$out/pool" -name 'velmora-publish-test_1_*')
            [ -z "$left" ] || fail "expected version 1 gone from the pool with --keep 2, found: $left"
            [ ! -e "${by_hash_of[1]}" ] || fail "expected the first publish's index, which offers version 1 alone, gone from by-hash"
            [ -f "${by_hash_of[2]}" ] || fail "expected the second publish's index, whose version 2 is still in the pool, still served by its hash"
            ;;
    esac
done
echo "--keep 2: versions 2 and 3 listed and in the pool, version 1 gone with the index that offered it alone; each Release by hash"

# The same name with other bytes is refused, and nothing changes.
snapshot >"$work/snapshot.before"
other=$(deb velmora-publish-test 3)
printf 'Package: velmora-publish-test\nVersion: 3\nArchitecture: amd64\nMaintainer: someone else <s@velmora.invalid>\nDescription: other bytes\n' \
    >"$work/debs/velmora-publish-test-3-amd64/DEBIAN/control"
dpkg-deb -b "$work/debs/velmora-publish-test-3-amd64" "$other" >/dev/null
if publish --keep 2 "$other"; then fail "expected a version published already, with other bytes, to be refused"; fi
grep -q 'published already, with other contents' "$work/said" || { cat "$work/said"; fail "expected the refusal to say why"; }
snapshot | cmp -s - "$work/snapshot.before" || fail "expected the folder unchanged by the refused publish"
echo "the same version with other bytes: refused, the folder unchanged"

# Interrupted publishes of version 4: by TERM as soon as the work aside
# begins, by KILL once the new package is aside, by KILL once the new
# Release is signed aside (moving in may have begun).
new=$(deb velmora-publish-test 4)
stage=$work/.published.publishing
while IFS='|' read -r signal moment; do
    snapshot >"$work/snapshot.before"
    setsid "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$key" --out "$out" --keep 2 "$new" \
        >"$work/said" 2>&1 &
    publisher=$!
    deadline=$((SECONDS + 60)) hit=no
    while kill -0 "$publisher" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        case $moment in
            begun) [ -d "$stage" ] ;;
            package-aside) [ -f "$stage/pool/main/v/velmora-publish-test/velmora-publish-test_4_amd64.deb" ] ;;
            signed-aside) [ -f "$stage/dists/trixie/InRelease" ] && ! cmp -s "$stage/dists/trixie/InRelease" "$out/dists/trixie/InRelease" ;;
        esac && { kill "-$signal" -- "-$publisher" 2>/dev/null; hit=yes; break; }
        sleep 0.005
    done
    wait "$publisher" 2>/dev/null || true
    publisher=
    problems=$(consistent) || fail "expected the folder to serve a whole publish after $signal when $moment, found: $problems"
    # KILL leaves the work aside, for the next publish to remove; TERM does not.
    if [ "$signal" = TERM ] && [ -e "$stage" ]; then fail "expected nothing left beside the folder after TERM"; fi
    if [ $hit = yes ] && [ "$moment" != signed-aside ]; then
        snapshot | cmp -s - "$work/snapshot.before" ||
            { diff <(snapshot) "$work/snapshot.before" >&2; fail "expected the folder as it was after $signal when $moment"; }
    fi
    echo "$signal when $moment (caught: $hit): the folder serves a whole publish"
done <<'CASES'
TERM|begun
KILL|package-aside
KILL|signed-aside
CASES
publish --keep 2 "$new" || { cat "$work/said"; fail "expected the publish after the interrupted ones to work"; }
problems=$(consistent) || fail "expected the folder consistent after the completing publish, found: $problems"
[[ $(listed trixie amd64) == *"velmora-publish-test=4 "* ]] || fail "expected version 4 listed after the completing publish, listed: $(listed trixie amd64)"
[ ! -e "$stage" ] || fail "expected nothing left aside after a publish that completed"
echo "the next publish completed version 4 and left nothing aside"

# A publish from an older commit (its time, as builds take it, a year
# back), then one whose clock is three days behind: each dated after the
# folder's last, and its signed files with that time, which is what a web
# host's "not modified" goes by.
while IFS='|' read -r how version settings; do
    last=$(sed -n 's/^Date: //p' "$out/dists/trixie/Release")
    # shellcheck disable=SC2086 # the settings are words
    env $settings "$root/scripts/apt-repository" --url http://127.0.0.1/velmora --key "$key" --out "$out" --keep 2 \
        "$(deb velmora-publish-test "$version")" >"$work/said" 2>&1 || { cat "$work/said"; fail "publishing $how"; }
    for suite in bookworm trixie; do
        dated=$(sed -n 's/^Date: //p' "$out/dists/$suite/Release")
        [ "$(date -d "$dated" +%s)" -gt "$(date -d "$last" +%s)" ] ||
            fail "expected $suite's Release, published $how, dated after the last publish ($last), it says $dated"
        [ "$(stat -c %Y "$out/dists/$suite/InRelease")" -eq "$(date -d "$dated" +%s)" ] ||
            fail "expected $suite's InRelease to carry its date as its time, it is $(date -u -R -r "$out/dists/$suite/InRelease")"
    done
    echo "published $how: dated $dated, the last publish $last"
done <<CASES
from an older commit|5|SOURCE_DATE_EPOCH=$(($(date +%s) - 365 * 86400))
with the clock three days behind|5.1|LD_PRELOAD=$faketime_lib FAKETIME=-3d
CASES

# scripts/apt-upload, into a new folder and over it after the next publish.
upload() { "$root/scripts/apt-upload" "$out" "$1" >"$work/said" 2>&1; }
upload "$work/up/www/velmora" || { cat "$work/said"; fail "uploading into a new folder, its parents new too"; }
publish --keep 2 "$(deb velmora-publish-test 6)" || { cat "$work/said"; fail "publishing version 6"; }
upload "$work/up/www/velmora" || { cat "$work/said"; fail "uploading over the earlier upload"; }
diff -r "$out" "$work/up/www/velmora" >/dev/null || fail "expected the upload to equal the folder: $(diff -r -q "$out" "$work/up/www/velmora" | head -n 5)"
# The order: each line's rank (pool or by-hash 1, other files 2, Release 3,
# Release.gpg 4, InRelease 5) never falls.
awk '/^== / || /\/$/ || /^deleting / { next }
    { r = /^pool\/|\/by-hash\// ? 1 : /\/Release$/ ? 3 : /\/Release\.gpg$/ ? 4 : /\/InRelease$/ ? 5 : 2 }
    r < last { print "copied " $0 " after a file of rank " last; bad = 1 } { last = r }
    END { exit bad }' "$work/said" || { cat "$work/said"; fail "expected pool and by-hash first, then the indices, Release, Release.gpg, InRelease"; }
mkdir -p "$work/up-home"
echo keep >"$work/up-home/letter"
if upload "$work/up-home"; then fail "expected a destination holding a letter to be refused"; fi
[ "$(cat "$work/up-home/letter")" = keep ] || fail "expected the letter left as it was"
echo "scripts/apt-upload: pool and by-hash first, Release files last, the copy equal to the folder; a folder of other files refused"
