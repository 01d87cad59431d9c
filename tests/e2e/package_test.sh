#!/usr/bin/env bash
# Builds the Debian package from this build, installs it on the machine,
# starts velmora the way the menu entry does on a private Xvfb, ends it with
# Escape and removes the package again.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root (run scripts/test as root)"
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'ok installed'; then
    fail "velmora is already installed on this machine; remove it first (apt-get remove velmora)"
fi

work=$(mktemp -d)
xvfb=
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q velmora >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/pkg/velmora_*.deb)
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install $deb failed"; }

entry=/usr/share/applications/velmora.desktop
[ -f "$entry" ] || fail "expected the menu entry $entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
program=$(command -v "${exec_line%% *}") || fail "the entry's Exec line '$exec_line' names no installed program"
[ "$program" = /usr/bin/velmora ] || fail "expected Exec to start /usr/bin/velmora, it starts $program"
for icon in scalable/apps/velmora.svg {16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/velmora.png; do
    [ -s "/usr/share/icons/hicolor/$icon" ] || fail "expected the icon /usr/share/icons/hicolor/$icon"
done
man -w velmora >/dev/null 2>&1 || [ -f /usr/share/man/man6/velmora.6.gz ] || fail "expected the manual page velmora(6)"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
deadline=$((SECONDS + 20))
until [ -s "$work/display" ]; do
    [ $SECONDS -lt $deadline ] || fail "Xvfb did not start within 20 s"
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")"

# As the menu starts it: the entry's own command line.
LIBGL_ALWAYS_SOFTWARE=1 $exec_line >"$work/trace" 2>"$work/stderr" &
app=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Velmora for Oruna \(pelkadi 2001\)$' | head -n 1) ||
    fail "no window titled 'Velmora for Oruna (pelkadi 2001)' within 20 s; stderr: $(cat "$work/stderr")"
# The desktop ties the running window to the entry by its class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the menu entry names no StartupWMClass"
seen=$(xprop -id "$window" WM_CLASS) || fail "cannot read the window's WM_CLASS"
[[ "$seen" == *", \"$wm_class\"" ]] ||
    fail "expected the window's class to be the entry's StartupWMClass '$wm_class', xprop says: $seen"
xdotool windowfocus --sync "$window" key Escape
status=0
timeout 20 tail --pid="$app" -f /dev/null || fail "velmora did not end within 20 s of Escape"
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "expected exit status 0 after Escape, saw $status; stderr: $(cat "$work/stderr")"
lines=$(wc -l <"$work/trace")
last=$(tail -n 1 "$work/trace")
[ "$lines" -eq 500 ] && [ "$last" = "generating vertex 499" ] ||
    fail "expected 500 trace lines ending in 'generating vertex 499', saw $lines ending in '$last'"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q velmora >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; fail "apt-get remove velmora failed"; }
[ ! -e /usr/bin/velmora ] && [ ! -e "$entry" ] || fail "files remained after removing the package"
echo "installed $(basename "$deb"), ran $program from its menu entry as class $wm_class, Escape ended it with 0, removed it"
