#!/usr/bin/env bash
# A base root is made once, however many runs need it at once, and never
# kept half-made:
# - three roots_base calls at once for a base that is not there yet call
#   mmdebstrap once, and all three are given the one whole tarball;
# - a making ended by TERM leaves no base, and the next making completes
#   it and clears what a dead one left beside it;
# - for real, with a cache of the test's own: a clean room and
#   scripts/repository-test bookworm/arm64 bookworm/armhf at once, the two
#   repository roots on the same Debian 12 base; both pass, and it is made
#   once.
# Needs root; run by .ci/run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/roots/machine.sh
. "$root/tests/roots/machine.sh"
on_test_machine "$0"
roots_host_ready amd64

# The stand-in is called as the roots' user would call mmdebstrap.
roots_as_user() { PATH=$work/bin:$PATH "$@"; }
# A stand-in for mmdebstrap: counts its calls, takes a moment, writes half
# its tarball and, where the case says so, stops there until it is killed.
mkdir "$work/bin"
cat >"$work/bin/mmdebstrap" <<STANDIN
#!/bin/bash
echo called >>"$work/calls"
target=\${!#}
mkdir -p "$work/tree/etc" && echo base >"$work/tree/etc/hostname"
tar -cf "$work/whole.tar" -C "$work/tree" .
head -c 4096 "$work/whole.tar" >"\$target"
sleep 1
[ -e "$work/hang" ] && { touch "$work/half-written"; exec sleep 600; }
cp "$work/whole.tar" "\$target"
STANDIN
chmod +x "$work/bin/mmdebstrap"
calls() { [ -e "$work/calls" ] && wc -l <"$work/calls" || echo 0; }

ROOTS_CACHE=$work/stand-in-cache
mkdir "$ROOTS_CACHE"
expected=$ROOTS_CACHE/bookworm-amd64.tar
for i in 1 2 3; do
    (roots_base bookworm amd64 >"$work/given.$i" 2>"$work/said.$i") &
done
wait
[ "$(calls)" -eq 1 ] || fail "expected mmdebstrap called once for three runs at once, it was called $(calls) times"
for i in 1 2 3; do
    [ "$(cat "$work/given.$i")" = "$expected" ] || { cat "$work/said.$i"; fail "expected run $i given $expected, it was given '$(cat "$work/given.$i")'"; }
done
[ "$(tar -xOf "$expected" ./etc/hostname)" = base ] || fail "expected $expected whole"
echo "three runs at once: mmdebstrap called once, all three given the whole base"

expected=$ROOTS_CACHE/trixie-amd64.tar
touch "$expected.new.dead01"
touch "$work/hang"
(roots_base trixie amd64 >/dev/null 2>"$work/said.hang") &
making=$!
wait_for "$work/half-written" 30 "the stand-in to write half a tarball"
kill -TERM -- "-$making"
wait "$making" && fail "expected the making ended by TERM to fail"
[ ! -e "$expected" ] || fail "expected no base after its making was ended, found $expected of $(stat -c %s "$expected") bytes"
rm "$work/hang"
roots_base trixie amd64 >/dev/null 2>"$work/said.after"
[ "$(tar -xOf "$expected" ./etc/hostname)" = base ] || fail "expected the next making to leave $expected whole"
stale=$(compgen -G "$expected.new.*" || true)
[ -z "$stale" ] || fail "expected nothing beside the base once it is made, found: $stale"
echo "a making ended by TERM left no base; the next completed it and cleared what dead ones left"

# For real: a cache with no base in it, and roots wanting it at once.
# Where the roots' user can reach it, as its own cache is.
export VELMORA_ROOTS_CACHE=$VELMORA_ROOTS_TMP/cache
install -d -o "$ROOTS_USER" "$VELMORA_ROOTS_CACHE"
"$root/scripts/clean-room" true >"$work/clean-room.log" 2>&1 </dev/null &
room=$!
"$root/scripts/repository-test" bookworm/arm64 bookworm/armhf >"$work/repository-test.log" 2>&1 </dev/null &
repository=$!
status=0
wait "$room" || status=$?
[ $status -eq 0 ] || { cat "$work/clean-room.log"; fail "expected the clean room to pass beside the repository test, status $status"; }
wait "$repository" || status=$?
[ $status -eq 0 ] || { cat "$work/repository-test.log"; fail "expected the repository test to pass beside the clean room, status $status"; }
made=$(grep -c 'making a base root of Debian bookworm for amd64 (apt)' "$work/repository-test.log" || true)
[ "$made" -eq 1 ] || fail "expected the base made once for the two repository roots, it was made $made times"
grep -h -E '^bookworm/(arm64|armhf) .* passed$|^== clean room: done' "$work/clean-room.log" "$work/repository-test.log"
echo "a clean room and two repository roots at once on bases not yet there: all passed, the repository roots' base made once"
