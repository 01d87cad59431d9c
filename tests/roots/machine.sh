# Sourced by the roots' tests, with root set to the source tree: a machine
# whose mounts propagate as a systemd machine's do, what it must still be
# after a run, and the roots' own helpers (scripts/roots.sh). On the
# machine, work is a folder for the test, removed when it ends.
# The machine is a mount namespace of the test's own, isolated from the
# real machine's, with every mount in it made shared; the roots go to a
# folder of the test's own (VELMORA_ROOTS_TMP, in /var/tmp like theirs, open
# to the roots' user as /tmp is), so that what a run leaves there is the
# test's alone to see.

# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
# shellcheck source=scripts/roots.sh
. "$root/scripts/roots.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

# on_test_machine "$0" "$@": the test runs again on the test's machine.
on_test_machine() {
    [ "$(id -u)" -eq 0 ] || fail "fresh roots need root"
    [ "${VELMORA_ROOTS_TEST_MACHINE:-}" = yes ] && return 0
    local tmp status=0
    tmp=$(mktemp -d /var/tmp/roots-test-machine.XXXXXX)
    chmod 1777 "$tmp"
    unshare --mount --propagation private env VELMORA_ROOTS_TEST_MACHINE=yes VELMORA_ROOTS_TMP="$tmp" "$@" || status=$?
    rm -rf --one-file-system "$tmp"
    exit $status
}
if [ "${VELMORA_ROOTS_TEST_MACHINE:-}" = yes ]; then
    mount --make-rshared /
    work=$(mktemp -d)
    # A test that fails midway ends the runs it started, each with all it
    # started, as a terminal's TERM would: none outlives the test.
    # shellcheck disable=SC2154 # job is the loop's own, in the trap
    trap 'for job in $(jobs -p); do kill -TERM -- "-$job" 2>/dev/null; done; wait
          rm -f "${shm_marker:-}"; rm -rf "$work" || true' EXIT
    # With job control, each run a test starts is a process group of its
    # own, as a command in a terminal is, and takes INT as one does: without
    # it, bash starts a command in the background with INT ignored, which no
    # trap can undo.
    set -m
fi

# remember_machine: what machine_is_as_before compares with: the mount
# table, and /dev/shm with a file made in it.
remember_machine() {
    shm_marker=/dev/shm/velmora-roots-test-$$
    echo here >"$shm_marker"
    shm_device=$(stat -c %d /dev/shm)
    mounts_before=$(cat /proc/self/mountinfo)
}

# machine_is_as_before WHEN: the mount table and /dev/shm as remembered,
# and no file of a root's own /dev/shm in the machine's.
machine_is_as_before() {
    local when=$1
    if [ "$(cat /proc/self/mountinfo)" != "$mounts_before" ]; then
        diff <(echo "$mounts_before") /proc/self/mountinfo >&2 || true
        fail "$when: expected the machine's mount table as before (above: < before, > now)"
    fi
    [ "$(stat -c %d /dev/shm)" = "$shm_device" ] ||
        fail "$when: expected /dev/shm on device $shm_device, it is on $(stat -c %d /dev/shm)"
    [ "$(cat "$shm_marker" 2>/dev/null)" = here ] || fail "$when: expected $shm_marker, made before, still in /dev/shm"
    [ ! -e /dev/shm/velmora-room ] || fail "$when: expected the file a root made in its /dev/shm not in the machine's"
}

# nothing_left WHEN GROUP: the machine as before, no folder of a root left,
# and nothing running of the process group GROUP.
nothing_left() {
    local when=$1 group=$2 left
    machine_is_as_before "$when"
    left=$(ls -A "$VELMORA_ROOTS_TMP")
    [ -z "$left" ] || fail "$when: expected no folder of a run left in $VELMORA_ROOTS_TMP, found: $left"
    # A zombie has ended already; only the machine's init has yet to see it.
    left=$(ps -o pid=,stat=,args= -g "$group" | awk '$2 !~ /^Z/' || true)
    [ -z "$left" ] || fail "$when: expected no process of the run left, found: $left"
    echo "$when: ended as expected, and the machine is as it was"
}

# wait_for PATTERN SECONDS WHAT: until a file matches PATTERN.
wait_for() {
    local deadline=$((SECONDS + $2))
    until compgen -G "$1" >/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "expected $3 within $2 s"
        sleep 0.1
    done
}
