#!/usr/bin/env bash
# scripts/clean-room on a machine whose mounts propagate as a systemd
# machine's do (every mount shared): whether its command ends, it is ended
# by TERM while mmdebstrap readies the root or (also by Ctrl-C) while its
# command runs, or two rooms are live at once, the machine's mount table is
# what it was before (also while the rooms run), its /dev/shm is the same
# file system with the same files, and no folder of a room, nor any
# process, is left behind.
# Needs root; run by .ci/run. Makes the base root first if there is none.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/roots/machine.sh
. "$root/tests/roots/machine.sh"
on_test_machine "$0"

# The base root, made before anything is looked at.
roots_host_ready amd64
roots_base bookworm amd64 important >/dev/null

remember_machine

# room COMMAND: starts a clean room in a process group of its own; pid is
# its pid, and what it says goes to the file log names.
room() {
    log=$(mktemp "$work/room.XXXXXX")
    "$root/scripts/clean-room" "$1" >"$log" 2>&1 </dev/null &
    pid=$!
}
# ended PID LOG EXPECTED_STATUS WHAT: waits for the room's end.
ended() {
    local pid=$1 log=$2 expected=$3 what=$4 status=0
    wait "$pid" || status=$?
    [ "$status" -eq "$expected" ] || { cat "$log" >&2; fail "$what: expected status $expected, saw $status"; }
}

# A command that ends.
room true
ended "$pid" "$log" 0 "scripts/clean-room true"
nothing_left "scripts/clean-room true" "$pid"

# Ended by TERM while mmdebstrap unpacks and readies the root: to the
# room's whole process group, as a terminal or a supervisor sends it, and
# to the script alone, as kill sends it.
while IFS='|' read -r target how; do
    room true
    wait_for "$VELMORA_ROOTS_TMP/velmora-clean-room.*/mmdebstrap.*" 60 "mmdebstrap's root begun"
    machine_is_as_before "$how"
    kill -TERM -- "$target$pid"
    ended "$pid" "$log" 143 "$how"
    nothing_left "$how" "$pid"
done <<'CASES'
-|TERM to the room's group while its root is readied
|TERM to the script alone while its root is readied
CASES

# Ended while its command runs: by TERM to the script, as kill sends it,
# and by INT to the whole group, as Ctrl-C does; each sent again and again
# while the room is being removed, which must not stop the removal halfway.
while IFS='|' read -r signal target expected how; do
    room 'touch /dev/shm/velmora-room /root/started && sleep 600'
    wait_for "$VELMORA_ROOTS_TMP/velmora-clean-room.*/mmdebstrap.*/root/started" 120 "the command started"
    machine_is_as_before "while the command runs"
    kill -"$signal" -- "$target$pid"
    deadline=$((SECONDS + 30))
    while compgen -G "$VELMORA_ROOTS_TMP/*" >/dev/null && [ $SECONDS -lt $deadline ]; do
        kill -"$signal" -- "$target$pid" 2>/dev/null || true
        sleep 0.05
    done
    ended "$pid" "$log" "$expected" "$how"
    nothing_left "$how" "$pid"
done <<'CASES'
TERM||143|TERM to the script, again and again, while the command runs
INT|-|130|INT to its group (Ctrl-C), again and again, while the command runs
CASES

# Two rooms live at once: each has its own /dev/shm, and neither's mounts
# reach the machine or the other.
two='touch /dev/shm/velmora-room /root/started; until [ -e /root/go ]; do sleep 0.1; done; [ -e /dev/shm/velmora-room ]'
room "$two"
pid1=$pid log1=$log
room "$two"
pid2=$pid log2=$log
deadline=$((SECONDS + 120))
until [ "$(compgen -G "$VELMORA_ROOTS_TMP/velmora-clean-room.*/mmdebstrap.*/root/started" | wc -l)" -eq 2 ]; do
    [ $SECONDS -lt $deadline ] || fail "expected two rooms' commands started within 120 s"
    sleep 0.1
done
machine_is_as_before "while two rooms run"
for r in "$VELMORA_ROOTS_TMP"/velmora-clean-room.*/mmdebstrap.*/root/started; do touch "${r%/started}/go"; done
ended "$pid1" "$log1" 0 "the first of two rooms at once"
ended "$pid2" "$log2" 0 "the second of two rooms at once"
nothing_left "two rooms at once" "$pid1"
nothing_left "two rooms at once" "$pid2"
