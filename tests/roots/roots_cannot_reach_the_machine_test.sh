#!/usr/bin/env bash
# From inside a clean room and a package build, as scripts/clean-room and
# scripts/debian make them, what a root may try against the machine leaves
# the machine as it was: setting the host name, writing under /sys, making
# a node for the machine's disk. A build besides has no network: it reaches
# no port the machine listens on, has no interface but the loopback, and a
# port it listens on is not one the machine sees.
# Needs root; run by .ci/run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/roots/machine.sh
. "$root/tests/roots/machine.sh"
on_test_machine "$0"
roots_host_ready amd64
ensure_packages sbuild dpkg-dev python3

host_name=$(hostname)
pages=/sys/kernel/mm/ksm/pages_to_scan
[ -w "$pages" ] || fail "expected $pages, which root may write, to try a write under /sys with"
pages_before=$(cat "$pages")
disk=$(findmnt -n -o MAJ:MIN --target /)
# machine_unchanged WHEN: the host name and the /sys setting as they were.
machine_unchanged() {
    [ "$(hostname)" = "$host_name" ] || { hostname "$host_name"; fail "$1: expected the host name $host_name kept, it became $(hostname)"; }
    [ "$(cat "$pages")" = "$pages_before" ] ||
        { echo "$pages_before" >"$pages"; fail "$1: expected $pages to stay $pages_before"; }
}
# refused LOG WHAT: the root said WHAT was refused.
refused() {
    grep -q -x "reach: $2: refused" "$1" || { cat "$1" >&2; fail "expected '$2' refused inside, saw: $(grep "reach: $2" "$1" || echo nothing)"; }
}

# The clean room: the build's own script, run as the room's command.
sed "s/MACHINE_PORT/9/; s/DISK/$disk/" "$root/tests/roots/reaching-out/debian/reach" >"$work/reach"
"$root/scripts/clean-room" "$(sed '/^perl /,$d' "$work/reach")" >"$work/room.log" 2>&1 </dev/null ||
    { cat "$work/room.log" >&2; fail "expected the clean room's command to end well"; }
for what in "write under /sys" "make the disk's node"; do refused "$work/room.log" "$what"; done
grep -q -x "reach: set the host name: done" "$work/room.log" || { cat "$work/room.log" >&2; fail "expected the room to name itself, in a namespace of its own"; }
machine_unchanged "after a clean room"
echo "a clean room named itself in a namespace of its own; /sys and the disk's node were refused; the machine is as it was"

# The build: a port the machine listens on, and the source package.
python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1); s.settimeout(300)
print(s.getsockname()[1], flush=True)
try:
    s.accept(); print("connected", flush=True)
except socket.timeout:
    pass
' >"$work/listener" &
listener=$!
wait_for_line() { local deadline=$((SECONDS + $3)); until grep -q "$2" "$1" 2>/dev/null; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.1; done; }
wait_for_line "$work/listener" . 10 || fail "expected the machine's listener to start"
port=$(head -n 1 "$work/listener")
build=$(roots_dir "$VELMORA_ROOTS_TMP" build)
mkdir "$build/source"
cp -r "$root/tests/roots/reaching-out" "$build/source/velmora-reaching-out-1"
sed -i "s/MACHINE_PORT/$port/; s/DISK/$disk/" "$build/source/velmora-reaching-out-1/debian/reach"
(cd "$build/source" && dpkg-source -b velmora-reaching-out-1 >/dev/null)
roots_own "$build/source"
roots_sbuild "$build" bookworm unstable "$build/source/velmora-reaching-out_1.dsc" "" --arch-all --no-arch-any >/dev/null &
sbuild=$!
# The build's log grows as it goes: once it listens, the machine tries.
deadline=$((SECONDS + 600))
until log=$(compgen -G "$build/*.build" | head -n 1) && grep -q '^reach: listening on' "$log"; do
    kill -0 "$sbuild" 2>/dev/null || { cat "$build/sbuild.out" >&2; fail "expected the build to listen on a port"; }
    [ $SECONDS -lt $deadline ] || fail "expected the build to listen on a port within 600 s"
    sleep 0.2
done
inner=$(sed -n 's/^reach: listening on //p' "$log")
if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)' "$inner" 2>/dev/null; then
    fail "expected the port $inner the build listens on not to be the machine's, the machine reached it"
fi
wait "$sbuild" || { cat "$build/sbuild.out" >&2; fail "expected the build to end well"; }
log=$(compgen -G "$build/*.build" | head -n 1)
kill "$listener" 2>/dev/null || true
wait "$listener" 2>/dev/null || true
for what in "write under /sys" "make the disk's node" "connect to the machine's port" "a connection from outside"; do
    refused "$log" "$what"
done
! grep -q connected "$work/listener" || fail "expected the machine's port $port not reached from the build"
interfaces=$(sed -n 's/^reach: interfaces: //p' "$log")
[ "$interfaces" = "lo " ] || fail "expected the build to have the loopback alone, it has: $interfaces"
machine_unchanged "after a build"
echo "a build: the host name, /sys and the disk's node left alone, no interface but lo, the machine's port $port not reached, its own port $inner not the machine's"
