#!/usr/bin/env bash
# After scripts/test on a fresh machine: Wine is this machine's own and
# runs, and every arm64 and armhf package on the machine is one that the
# ARM build and test lists name, or one those need (their Depends, followed
# all the way down), never one that apt chose to fill a recommendation.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

said=$(env -u DISPLAY wine --version 2>&1) || fail "expected wine --version to run, it said: $said"
# wine64 alone also says that wine32 (i386) is missing; only 64-bit
# programs are run here.
echo "wine --version: $(tail -n 1 <<<"$said")"

named=()
for arch in "${ARM_ARCHITECTURES[@]}"; do
    # shellcheck disable=SC2207 # package names have no spaces
    named+=($(arm_build_packages "$arch") $(arm_test_packages "$arch"))
done
# Every package the lists reach through Depends and Pre-Depends; apt-cache
# puts each at the start of a line (virtual ones in <>).
mapfile -t reached < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${named[@]}" | grep -v '^ ' | tr -d '<>' | sort -u)
declare -A allowed=()
for p in "${reached[@]}"; do allowed[$p]=1; done

pattern=$(printf ':%s$|' "${ARM_ARCHITECTURES[@]}")
mapfile -t installed < <(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' |
    awk '$1 == "ii" { print $2 }' | grep -E "${pattern%|}")
[ ${#installed[@]} -gt 0 ] || fail "expected the ARM lists' packages to be installed, found no ${ARM_ARCHITECTURES[*]} package"
stray=()
for p in "${installed[@]}"; do
    [ -n "${allowed[$p]:-}" ] || stray+=("$p")
done
if [ ${#stray[@]} -gt 0 ]; then
    fail "expected only the ARM lists' packages and what they depend on; also installed: ${stray[*]}"
fi
echo "${#installed[@]} arm64 and armhf packages installed, each named by the ARM lists or needed by them" \
    "(${#reached[@]} packages reached from ${named[*]})"
