# Shared by scripts/run, scripts/test and scripts/bench: the Debian packages
# each needs, installed only when missing.

# Every command answers -h or --help with its opening comment, which says
# what it does and how it is called, and does nothing else.
offer_help() {
    case ${1-} in
        -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    esac
}

# shellcheck disable=SC2034
BUILD_PACKAGES=(cmake g++ make libgl-dev libglut-dev libx11-dev libgl1-mesa-dri)
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb libx11-dev libxtst-dev libpng-dev x11-utils libfaketime clang-format clang-tidy valgrind
               dbus-daemon openbox fluxbox xfwm4 mutter kwin-x11 marco mate-desktop-common
               mate-settings-daemon-common mate-themes metacity fvwm weston xwayland xdotool sway x11-xserver-utils
               apt-utils gpg python3 python3-debian libdpkg-perl locales rsync)
HEADLESS_PACKAGES=(xvfb xdotool imagemagick)
PACKAGE_PACKAGES=(dpkg-dev debhelper)
WEB_PACKAGES=(cmake make python3 emscripten)
WEB_TEST_PACKAGES=(chromium firefox-esr webkit2gtk-driver xvfb openbox xdotool x11-utils)
# arm_build_packages / arm_test_packages ARCH: Debian's cross toolchain for
# an ARM architecture and that architecture's own libraries, installed beside
# this machine's (multiarch); what runs its programs here under emulation.
arm_build_packages() { echo "crossbuild-essential-$1 libgl-dev:$1 libglut-dev:$1 libx11-dev:$1"; }
arm_test_packages() { echo "qemu-user libgl1-mesa-dri:$1 libfaketime:$1"; }
ARM_ARCHITECTURES=(arm64 armhf)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 googletest dpkg-dev nsis icoutils zip unzip)

# release_test_options ROOT: one a line, what the release preset's tests take beyond
# the program's own: velmora.exe under Wine, the web page in browsers, the
# ARM packages under emulation. Not in the preset, so that building the
# package with it (scripts/package) needs none of Wine, the browsers or
# qemu; CMake's cache keeps them once given.
release_test_options() {
    printf '%s\n' "-DVELMORA_WINDOWS_EXE=$1/build-windows/velmora.exe" "-DVELMORA_WEB_PAGE=$1/build-web/index.html" \
        -DVELMORA_ARM_TESTS=ON
}

# ensure_packages PACKAGE...: installs what is missing, as root with apt-get;
# anyone else is told the command and the script stops.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    apt-get update -q >&2
    local native=() foreign=() this
    this=$(dpkg --print-architecture)
    for p in "${missing[@]}"; do
        case $p in
            *:"$this" | *:all) native+=("$p") ;;
            *:*) foreign+=("$p") ;;
            *) native+=("$p") ;;
        esac
    done
    # Once another architecture is allowed, apt fills a recommendation that
    # this machine's architecture has no package for with that
    # architecture's: wine64 recommends wine32, which exists for armhf, and
    # an armhf Wine cannot run here. So this machine's packages come without
    # any other architecture's, and another architecture's (named here only
    # for their libraries) without their recommendations.
    if [ ${#native[@]} -gt 0 ]; then
        local refused=()
        mapfile -t refused < <(apt-get install -s -q "${native[@]}" 2>/dev/null |
            awk -v this="$this" '$1 == "Inst" && $2 ~ /:/ && $2 !~ ":" this "$" { print $2 "-" }')
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${native[@]}" "${refused[@]}" >&2
    fi
    if [ ${#foreign[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${foreign[@]}" >&2
    fi
}

# ensure_native_wine: an earlier scripts/test could leave another
# architecture's wine32 here (see ensure_packages), which turns wine into a
# program this machine cannot run.
ensure_native_wine() {
    local a
    for a in $(dpkg --print-foreign-architectures); do
        [ "$a" = i386 ] && continue
        if dpkg-query -W -f='${Status}\n' "wine32:$a" 2>/dev/null | grep -q '^install ok installed$'; then
            echo "wine32:$a is installed, so wine starts a program built for $a, which this machine cannot run;" \
                "remove it with: sudo apt-get purge --autoremove wine32:$a" >&2
            exit 1
        fi
    done
}

# ensure_architectures ARCH...: lets dpkg install packages of these
# architectures beside this machine's own (multiarch), as root; anyone else
# is told the commands and the script stops.
ensure_architectures() {
    local missing=() a
    for a in "$@"; do
        [ "$a" = "$(dpkg --print-architecture)" ] || dpkg --print-foreign-architectures | grep -qx "$a" || missing+=("$a")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Packages of ${missing[*]} cannot be installed here yet. Allow them with:" >&2
        for a in "${missing[@]}"; do echo "  sudo dpkg --add-architecture $a" >&2; done
        echo "  sudo apt-get update" >&2
        exit 1
    fi
    for a in "${missing[@]}"; do
        echo "Adding the architecture $a" >&2
        dpkg --add-architecture "$a"
    done
    apt-get update -q >&2
}

# ensure_test_user: sway will not run as root, and the end-to-end tests run
# it as this user when they run as root.
TEST_USER=velmora-tests
ensure_test_user() {
    [ "$(id -u)" -eq 0 ] || return 0
    id "$TEST_USER" >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$TEST_USER"
}

# own_git_checkout ROOT: whether ROOT is a git checkout of its own, not a
# tree unpacked inside someone else's.
own_git_checkout() {
    [ "$(git -C "$1" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$1" && pwd -P)" ]
}

# package_environment ROOT: what Debian's packages are built in here, as a
# build in a fresh root builds them: the time that ends up in them is the
# newest changelog entry's, files get the modes the install rules give them
# whatever the builder's umask, and times are written in UTC.
package_environment() {
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Timestamp)
    export SOURCE_DATE_EPOCH
    export TZ=UTC
    umask 022
}

# source_package ROOT DIR: the Debian source package of the tree in ROOT,
# velmora_VERSION.dsc and .tar.xz in DIR, made by dpkg-source from the
# tree's own files: those git tracks and the new ones it does not ignore,
# or outside git all but the build folders. Each file gets the changelog's
# time and modes no umask changed, so the same files give the same tarball
# wherever they lie. Prints the .dsc's path.
source_package() {
    local root=$1 dir=$2 version timestamp tree
    version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
    timestamp=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)
    tree=$dir/source/velmora-$version
    rm -rf "$dir/source" "$dir/velmora_$version.dsc" "$dir/velmora_$version.tar.xz"
    mkdir -p "$tree"
    if own_git_checkout "$root"; then
        (cd "$root" && git ls-files -z --cached --others --exclude-standard |
            tar --null --no-recursion --ignore-failed-read -T - -cf -) | tar -xf - -C "$tree"
    else
        (cd "$root" && tar --exclude='./build*' --exclude=./tests/web/node_modules -cf - .) | tar -xf - -C "$tree"
    fi
    chmod -R u+rwX,go+rX,go-w "$tree"
    find "$tree" -exec touch -h -d "@$timestamp" {} +
    local said
    said=$(cd "$dir/source" && SOURCE_DATE_EPOCH=$timestamp dpkg-source -b "velmora-$version" 2>&1) ||
        { echo "$said" >&2; echo "dpkg-source -b failed" >&2; return 1; }
    mv "$dir/source/velmora_$version.dsc" "$dir/source/velmora_$version.tar.xz" "$dir/"
    rm -rf "$dir/source"
    echo "$dir/velmora_$version.dsc"
}

# keyring_package ROOT KEYRING VERSION EPOCH DIR: the package
# velmora-archive-keyring VERSION, which installs KEYRING (binary OpenPGP
# keys) as /usr/share/keyrings/velmora-archive-keyring.pgp, built from
# data/keyring as Debian builds a package: its .dsc and .tar.xz, the
# _all.deb, .buildinfo and .changes, in DIR. EPOCH dates the changelog
# entry, which names each key and its expiry. Needs debhelper.
keyring_package() {
    local root=$1 keyring=$2 version=$3 epoch=$4 dir=$5 build src keys
    build=$(mktemp -d)
    src=$build/velmora-archive-keyring-$version
    mkdir -p "$src"
    cp -r "$root/data/keyring/debian" "$src/"
    cp "$keyring" "$src/velmora-archive-keyring.pgp"
    keys=$(gpg --batch --with-colons --show-keys "$keyring" 2>/dev/null | awk -F: '
        $1 == "pub" { expires = $7; want = 1; next }
        want && $1 == "fpr" {
            printf "    - %s, %s\n", $10, expires == "" ? "which does not expire" : "valid until " strftime("%Y-%m-%d", expires, 1)
            want = 0
        }')
    {
        echo "velmora-archive-keyring ($version) unstable; urgency=medium"
        echo
        echo "  * The keys that sign velmora's apt repository:"
        echo "$keys"
        echo
        echo " -- Velmora developers <velmora@example.org>  $(LC_ALL=C date -u -R -d "@$epoch")"
    } >"$src/debian/changelog"
    chmod -R u+rwX,go+rX,go-w "$src"
    find "$src" -exec touch -h -d "@$epoch" {} +
    if ! (cd "$src" && SOURCE_DATE_EPOCH=$epoch TZ=UTC dpkg-buildpackage -us -uc >"$build/build.log" 2>&1); then
        cat "$build/build.log" >&2
        rm -rf "$build"
        echo "building velmora-archive-keyring $version failed" >&2
        return 1
    fi
    mkdir -p "$dir"
    mv "$build"/velmora-archive-keyring_"$version"{.dsc,.tar.xz,_all.deb,_*.buildinfo,_*.changes} "$dir/"
    rm -rf "$build"
}

# reproducible_environment: what packages must not depend on. Times that end
# up in them come from SOURCE_DATE_EPOCH: where it is not set, the last
# commit's date, or outside git the date of the newest entry in
# debian/changelog. Files get the modes the install rules give them, whatever
# the builder's umask, and times are written in UTC.
reproducible_environment() {
    local root=$1
    if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        if own_git_checkout "$root"; then
            SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
        else
            SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)
        fi
        if [ -z "$SOURCE_DATE_EPOCH" ]; then
            echo "cannot tell the source's date: set SOURCE_DATE_EPOCH (seconds since 1970)" >&2
            exit 1
        fi
    fi
    export SOURCE_DATE_EPOCH
    export TZ=UTC
    umask 022
}

# web_toolchain_environment ROOT: Debian's Emscripten as an ordinary user
# can run it. It keeps its system libraries in a cache that only root may
# write and that it will not build into; this tree keeps its own. Its
# JavaScript tools need Debian's acorn, which a node that did not come from
# Debian does not look for.
web_toolchain_environment() {
    export EM_CACHE=$1/build-emscripten/cache
    export EM_FROZEN_CACHE=
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
}

# install_web_test_driver ROOT: puppeteer-core, pinned in tests/web, which
# drives Debian's Chromium through the DevTools protocol and Debian's Firefox
# through WebDriver BiDi; no browser is downloaded. Debian's node and npm
# where the machine has none of its own (a node from elsewhere carries its
# own npm, which Debian's npm package would replace along with that node).
install_web_test_driver() {
    command -v node >/dev/null && command -v npm >/dev/null || ensure_packages nodejs npm
    (cd "$1/tests/web" && npm ci --no-audit --no-fund --loglevel=error) >&2
}

# fetch_debian_source PACKAGE DIR: Debian's source of PACKAGE, unpacked
# into DIR, from the archives this machine's packages come from. apt-get
# source needs deb-src entries, which a machine seldom has: they are made
# here from its deb entries, one-line (sources.list) or deb822 (.sources),
# for an apt of this call's own, so the machine's configuration and package
# lists are left as they are and no root is needed.
fetch_debian_source() {
    local package=$1 dir=$2 own f
    own=$(mktemp -d)
    mkdir -p "$own/sources.list.d" "$own/lists/partial" "$own/cache/archives/partial"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
    done >"$own/sources.list.d/deb-src.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$own/sources.list.d/$(basename "$f")"
    done
    local apt=(-o "Dir::Etc::SourceList=$own/sources.list.d/deb-src.list" -o "Dir::Etc::SourceParts=$own/sources.list.d"
        -o "Dir::State::Lists=$own/lists" -o "Dir::Cache=$own/cache" -o "Debug::NoLocking=1")
    local status=0
    # An archive that offers no sources (a vendor's) only warns here.
    apt-get "${apt[@]}" update -q >"$own/update.log" 2>&1 || true
    (cd "$dir" && apt-get "${apt[@]}" source -q "$package") >"$own/source.log" 2>&1 || status=$?
    if [ $status -ne 0 ]; then
        cat "$own/update.log" "$own/source.log" >&2
        echo "apt-get source $package failed" >&2
    fi
    rm -rf "$own"
    return $status
}

# start_xvfb DIR: starts a private Xvfb, sets DISPLAY and XVFB_PID.
start_xvfb() {
    local dir=$1 deadline=$((SECONDS + 20))
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    XVFB_PID=$!
    until [ -s "$dir/display" ]; do
        if [ $SECONDS -ge $deadline ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$dir/xvfb.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$dir/display")"
}
