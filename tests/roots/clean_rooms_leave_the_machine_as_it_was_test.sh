#!/usr/bin/env bash
# scripts/clean-room on a machine whose mounts propagate as a systemd
# machine's do (every mount shared): whether its command ends, it is ended
# by TERM while the root is made, while the root's file systems are being
# mounted or while its command runs, or two rooms are live at once, the
# machine's mount table is what it was before (also while the rooms run),
# its /dev/shm is the same file system with the same files, and no folder
# of a room, nor any process, is left behind.
# Needs root; run by .ci/run. Makes the base root first if there is none.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "clean rooms need root"

# The machine to test on: a mount namespace of this test's own, isolated
# from the real machine's, with every mount in it made shared, and a
# /var/tmp of its own, so that what the rooms leave there is this test's
# alone to see.
if [ "${VELMORA_ROOTS_TEST_MACHINE:-}" != yes ]; then
    tmp=$(mktemp -d /var/tmp/roots-test-machine.XXXXXX)
    status=0
    unshare --mount --propagation private env VELMORA_ROOTS_TEST_MACHINE=yes VELMORA_ROOTS_TEST_TMP="$tmp" "$0" || status=$?
    rm -rf --one-file-system "$tmp"
    exit $status
fi
mount --make-rshared /
mount --bind "$VELMORA_ROOTS_TEST_TMP" /var/tmp
mount --make-shared /var/tmp

work=$(mktemp -d)
trap 'rm -f /dev/shm/velmora-roots-test-$$; rm -rf "$work" || true' EXIT
# The base root, made before anything is looked at.
(. "$root/scripts/lib.sh" && . "$root/scripts/roots.sh" && roots_host_ready amd64 && roots_base bookworm amd64 >/dev/null)

# Stand-ins for tar and mount that do the real work, then stop where the
# case wants the room stopped, until they are killed.
mkdir "$work/bin"
for tool in tar mount; do
    cat >"$work/bin/$tool" <<STANDIN
#!/bin/bash
/usr/bin/$tool "\$@" || exit
case "\${VELMORA_ROOTS_TEST_PAUSE:-}:\$*" in
    making:*" -C /var/tmp/velmora-clean-room."* | mounts:"--rbind /sys "*) touch "$work/paused"; exec sleep 600 ;;
esac
STANDIN
    chmod +x "$work/bin/$tool"
done

marker=/dev/shm/velmora-roots-test-$$
echo here >"$marker"
shm_device=$(stat -c %d /dev/shm)
mounts_before=$(cat /proc/self/mountinfo)

# the machine_is_as_before WHEN: the mount table, /dev/shm, /var/tmp and
# what runs, against what they were before the first case.
machine_is_as_before() {
    local when=$1 left
    if [ "$(cat /proc/self/mountinfo)" != "$mounts_before" ]; then
        diff <(echo "$mounts_before") /proc/self/mountinfo >&2 || true
        fail "$when: expected the machine's mount table as before (above: < before, > now)"
    fi
    [ "$(stat -c %d /dev/shm)" = "$shm_device" ] ||
        fail "$when: expected /dev/shm on device $shm_device, it is on $(stat -c %d /dev/shm)"
    [ "$(cat "$marker" 2>/dev/null)" = here ] || fail "$when: expected $marker, made before, still in /dev/shm"
    [ ! -e /dev/shm/velmora-room ] || fail "$when: expected the file a room made in its /dev/shm not in the machine's"
}
nothing_left() {
    local when=$1 group=$2 left
    machine_is_as_before "$when"
    left=$(ls -A /var/tmp)
    [ -z "$left" ] || fail "$when: expected no folder of a room left in /var/tmp, found: $left"
    # A zombie has ended already; only the machine's init has yet to see it.
    left=$(ps -o pid=,stat=,args= -g "$group" | awk '$2 !~ /^Z/' || true)
    [ -z "$left" ] || fail "$when: expected no process of the room left, found: $left"
    echo "$when: ended as expected, and the machine is as it was"
}

# room COMMAND [PAUSE]: starts a clean room in a process group of its own;
# pid is its pid, and what it says goes to the file log names.
room() {
    log=$(mktemp "$work/room.XXXXXX")
    PATH=$work/bin:$PATH VELMORA_ROOTS_TEST_PAUSE=${2:-} setsid "$root/scripts/clean-room" "$1" >"$log" 2>&1 </dev/null &
    pid=$!
}
# wait_for PATTERN SECONDS WHAT: until a file matches PATTERN.
wait_for() {
    local deadline=$((SECONDS + $2))
    until compgen -G "$1" >/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "expected $3 within $2 s"
        sleep 0.1
    done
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

# Ended by TERM while the root is made: to the room's whole process group,
# as a terminal or a supervisor sends it, since a signal to the script
# alone waits for the unpacking to end.
rm -f "$work/paused"
room true making
wait_for "$work/paused" 60 "the root unpacked"
machine_is_as_before "while the root is made"
kill -TERM -- "-$pid"
ended "$pid" "$log" 143 "TERM while the root is made"
nothing_left "TERM while the root is made" "$pid"

# Ended by TERM, to the script alone, while the root's file systems are
# being mounted: /proc and /sys are, /dev is not yet.
rm -f "$work/paused"
room true mounts
wait_for "$work/paused" 60 "the root's /sys mounted"
machine_is_as_before "while the root's file systems are mounted"
kill -TERM "$pid"
ended "$pid" "$log" 143 "TERM while the root's file systems are mounted"
nothing_left "TERM while the root's file systems are mounted" "$pid"

# Ended by TERM while its command runs, and a second TERM while the room
# is being removed, which must not stop the removal halfway.
room 'touch /dev/shm/velmora-room /root/started && sleep 600'
wait_for "/var/tmp/velmora-clean-room.*/root/root/started" 60 "the command started"
machine_is_as_before "while the command runs"
kill -TERM "$pid"
deadline=$((SECONDS + 30))
while compgen -G "/var/tmp/velmora-clean-room.*" >/dev/null && [ $SECONDS -lt $deadline ]; do
    kill -TERM "$pid"
    sleep 0.05
done
ended "$pid" "$log" 143 "TERM, then TERM again, while the command runs"
nothing_left "TERM, then TERM again, while the command runs" "$pid"

# Two rooms live at once: each has its own /dev/shm, and neither's mounts
# reach the machine or the other.
two='touch /dev/shm/velmora-room /root/started; until [ -e /root/go ]; do sleep 0.1; done; [ -e /dev/shm/velmora-room ]'
room "$two"
pid1=$pid log1=$log
room "$two"
pid2=$pid log2=$log
deadline=$((SECONDS + 60))
until [ "$(compgen -G "/var/tmp/velmora-clean-room.*/root/root/started" | wc -l)" -eq 2 ]; do
    [ $SECONDS -lt $deadline ] || fail "expected two rooms' commands started within 60 s"
    sleep 0.1
done
machine_is_as_before "while two rooms run"
for r in /var/tmp/velmora-clean-room.*/root; do touch "$r/root/go"; done
ended "$pid1" "$log1" 0 "the first of two rooms at once"
ended "$pid2" "$log2" 0 "the second of two rooms at once"
nothing_left "two rooms at once" "$pid1"
nothing_left "two rooms at once" "$pid2"
