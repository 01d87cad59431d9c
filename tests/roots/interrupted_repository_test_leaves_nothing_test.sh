#!/usr/bin/env bash
# scripts/repository-test interrupted by INT while its roots are at work,
# on a machine whose mounts propagate as a systemd machine's do: sent to
# the script alone (kill -INT), its cleanup ends the workers and what they
# started before it removes the roots; sent to its whole process group, as
# Ctrl-C in a terminal does, it cleans up what the workers left. Either way
# it ends with status 130, and no mount, process or folder of it is left.
# Needs root; run by .ci/run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/roots/machine.sh
. "$root/tests/roots/machine.sh"
on_test_machine "$0"
remember_machine

# roots_at_work N: whether N roots are unpacked and have begun their
# checks: apt has run in each.
roots_at_work() {
    local r busy=0
    for r in "$VELMORA_ROOTS_TMP"/velmora-repository-test.*/roots/*/root; do
        [ -d "$r/etc" ] && [ -e "${r%/root}/update-debian.log" ] && busy=$((busy + 1))
    done
    [ $busy -ge "$1" ]
}

while IFS='|' read -r target how; do
    log=$work/$how.log
    "$root/scripts/repository-test" bookworm/amd64 trixie/amd64 >"$log" 2>&1 </dev/null &
    pid=$!
    deadline=$((SECONDS + 600))
    until roots_at_work 2; do
        kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; fail "$how: scripts/repository-test ended before its roots were at work"; }
        [ $SECONDS -lt $deadline ] || { cat "$log" >&2; fail "$how: expected two roots at work within 600 s"; }
        sleep 0.2
    done
    machine_is_as_before "$how, while two roots are at work"
    kill -INT -- "$target$pid"
    status=0
    wait "$pid" || status=$?
    [ $status -eq 130 ] || { cat "$log" >&2; fail "$how: expected status 130, saw $status"; }
    nothing_left "$how" "$pid"
done <<'CASES'
|INT to the script alone
-|INT to its process group
CASES
