# Fresh Debian roots, made and entered by Debian's own tools in their
# unshare modes, as Debian's buildds, debci and piuparts service use them:
# shared by scripts/clean-room, scripts/debian and scripts/repository-test.
# Everything here is glue between those tools:
# - mmdebstrap makes each base root as a tarball (roots_base), kept and made
#   again after ROOTS_BASE_DAYS, as the buildds refresh theirs; the buildd
#   one is where sbuild looks for it;
# - mmdebstrap again runs a command in a throwaway root unpacked from a base
#   (roots_room), for the clean room and the checks no tool makes;
# - autopkgtest-virt-unshare holds a root open for a test that talks to it
#   step by step (roots_testbed_open, inroot, roots_testbed_close);
# - sbuild builds (roots_sbuild).
# Each runs as an ordinary user with a range of subordinate ids (ROOTS_USER),
# made when the project's commands run as root: in a root, its root is that
# user, and every other id is one of the range, so nothing in a root is root
# on the machine. A root has its own user, mount, PID, IPC and host name
# namespaces; of /dev it sees only null, zero, full, random, urandom, tty and
# a pseudo-terminal of its own, and /sys belongs to the machine's root, so it
# can read it and not write to it. Its network is the machine's, to reach
# Debian's archive; sbuild takes even that from a build.

ROOTS_TMP=${VELMORA_ROOTS_TMP:-/var/tmp}
# Older than this, a base root is made again, to start from the release's
# packages as they are today.
ROOTS_BASE_DAYS=7
ROOTS_BUILD_USER=velmora-builder

# roots_host_ready [ARCH...]: the roots' user, mmdebstrap and, for roots of
# another architecture than this machine's, qemu through binfmt_misc, so
# that such a root's programs run as they would on their own machine.
roots_host_ready() {
    local native a foreign=no
    native=$(dpkg --print-architecture)
    for a in "$@"; do [ "$a" = "$native" ] || foreign=yes; done
    if [ $foreign = yes ]; then
        ensure_packages mmdebstrap uidmap qemu-user-static binfmt-support arch-test
        if [ "$(id -u)" -eq 0 ]; then
            [ -f /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        fi
        for a in "$@"; do
            [ "$a" = "$native" ] && continue
            [ "$(id -u)" -eq 0 ] && { update-binfmts --enable "$(roots_qemu "$a")" >/dev/null 2>&1 || true; }
            if ! arch-test "$a" >/dev/null 2>&1; then
                echo "programs for $a do not run here: qemu-user-static's binfmt_misc entry $(roots_qemu "$a") is not enabled" >&2
                exit 1
            fi
        done
    else
        ensure_packages mmdebstrap uidmap
    fi
    roots_user_ready
}

roots_qemu() {
    case $1 in
        arm64) echo qemu-aarch64 ;;
        armhf) echo qemu-arm ;;
        *) echo "qemu-$1" ;;
    esac
}

# roots_user_ready: ROOTS_USER, who makes and enters the roots, with
# ROOTS_HOME and ROOTS_CACHE (where sbuild looks for its tarballs). Run as
# root, it is ROOTS_BUILD_USER, made here with a range of subordinate ids
# the first time; anyone else is that user, and needs such a range.
roots_user_ready() {
    if [ "$(id -u)" -eq 0 ]; then
        ROOTS_USER=$ROOTS_BUILD_USER
        if ! id "$ROOTS_USER" >/dev/null 2>&1; then
            # An ordinary user: useradd gives it a range of ids of its own
            # in /etc/subuid and /etc/subgid, beside any other user's.
            useradd --create-home --home-dir "/var/lib/$ROOTS_USER" --shell /usr/sbin/nologin \
                --comment "velmora's package builds and fresh roots" "$ROOTS_USER"
            echo "made the user $ROOTS_USER, who makes the fresh roots and builds in them," \
                "with the subordinate ids $(grep "^$ROOTS_USER:" /etc/subuid | cut -d: -f2,3 | tr : +)" >&2
        fi
    else
        ROOTS_USER=$(id -un)
    fi
    if ! grep -q "^$ROOTS_USER:" /etc/subuid || ! grep -q "^$ROOTS_USER:" /etc/subgid; then
        echo "$ROOTS_USER has no subordinate ids for the roots' users; give it some, as root:" >&2
        echo "  usermod --add-subuids 200000-265535 --add-subgids 200000-265535 $ROOTS_USER" >&2
        exit 1
    fi
    ROOTS_HOME=$(getent passwd "$ROOTS_USER" | cut -d: -f6)
    ROOTS_CACHE=${VELMORA_ROOTS_CACHE:-$ROOTS_HOME/.cache/sbuild}
    [ "$(id -u)" -eq 0 ] && install -d -o "$ROOTS_USER" -g "$ROOTS_USER" "$ROOTS_CACHE"
    mkdir -p "$ROOTS_CACHE"
}

# roots_as_user COMMAND...: COMMAND as ROOTS_USER, with no environment but
# what is named here, so that nothing of the caller's (DEB_BUILD_OPTIONS,
# say) reaches a root.
roots_as_user() {
    local env=(HOME="$ROOTS_HOME" USER="$ROOTS_USER" LOGNAME="$ROOTS_USER" PATH=/usr/sbin:/usr/bin:/sbin:/bin
        LC_ALL=C.UTF-8 TZ=UTC TMPDIR="$ROOTS_TMP" TERM="${TERM:-dumb}")
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "$ROOTS_USER" -- env -i "${env[@]}" "$@"
    else
        env -i "${env[@]}" "$@"
    fi
}

# roots_dir PARENT PREFIX: a new folder under PARENT that ROOTS_USER owns.
roots_dir() {
    local d
    d=$(mktemp -d "$1/$2.XXXXXX")
    chmod 0755 "$d"
    roots_own "$d"
    echo "$d"
}

# roots_base SUITE ARCH [VARIANT]: prints the path of a pristine base
# root's tarball of mmdebstrap's VARIANT (buildd unless given), made when
# there is none younger than ROOTS_BASE_DAYS. The buildd one is named as
# sbuild names its own (SUITE-ARCH.tar); the important one, a machine as
# Debian's installer leaves it, has the /etc/hosts the installer writes.
# Runs that need the same base at once take turns under a lock: one makes
# it, the others wait for it. It is written beside its place under a name
# of its own and moved there whole, so a run that dies while making it
# leaves no base behind, only a file that the next maker removes.
roots_base() {
    local suite=$1 arch=$2 variant=${3:-buildd} tarball options=()
    tarball=$ROOTS_CACHE/$suite-$arch.tar
    [ "$variant" = buildd ] || tarball=$ROOTS_CACHE/$suite-$arch-$variant.tar
    case $variant in
        important)
            local hosts='127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n'
            options=(--customize-hook="printf '$hosts' >\"\$1/etc/hosts\"")
            ;;
    esac
    # Unpacked by a user who cannot make device nodes: mmdebstrap and the
    # tools give each root its own few.
    options+=(--skip=output/dev)
    # The lock is the roots' user's, who may make the base alone another time.
    [ -e "$tarball.lock" ] || { : >>"$tarball.lock" && roots_own "$tarball.lock"; }
    (
        exec 9>>"$tarball.lock"
        if ! flock -n 9; then
            echo "== waiting for another run that is making the base root of Debian $suite for $arch ($variant)" >&2
            flock 9
        fi
        [ -n "$(find "$tarball" -mtime -"$ROOTS_BASE_DAYS" 2>/dev/null)" ] && exit 0
        echo "== making a base root of Debian $suite for $arch ($variant)" >&2
        # Under the lock nobody else is writing one: these are a dead run's.
        rm -f "$tarball".new.*
        new=$(mktemp "$tarball.new.XXXXXX")
        trap 'rm -f "$new"' EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        roots_own "$new"
        (cd / && roots_as_user mmdebstrap --quiet --mode=unshare --variant="$variant" --arch="$arch" --format=tar \
            "${options[@]}" "$suite" "$new") >&2 || { echo "mmdebstrap $suite $arch $variant failed" >&2; exit 1; }
        chmod 0644 "$new"
        mv "$new" "$tarball"
    ) || exit 1
    echo "$tarball"
}

# roots_room SUITE ARCH VARIANT MMDEBSTRAP-OPTION...: a throwaway root,
# unpacked by mmdebstrap from the base of that VARIANT, its sources
# updated, then the options' hooks run; mmdebstrap removes it at the end,
# however it ends. Its status is mmdebstrap's.
roots_room() {
    local suite=$1 arch=$2 variant=$3 base
    shift 3
    base=$(roots_base "$suite" "$arch" "$variant")
    (cd / && roots_as_user mmdebstrap --quiet --mode=unshare --variant=custom --arch="$arch" \
        --setup-hook="tar-in $base /" --setup-hook='mkdir -p "$1/dev"' "$@" "$suite" /dev/null)
}

# roots_testbed_open DIR SUITE ARCH: a root in DIR (which must not exist,
# in a folder of ROOTS_USER's), unpacked from the apt base by
# autopkgtest-virt-unshare and held open until roots_testbed_close; then
# inroot COMMAND... runs COMMAND in it as its root. The root goes when the
# server's input closes, which it does when this shell ends, however.
roots_testbed_open() {
    local dir=$1 suite=$2 arch=$3 base line
    ROOTS_TESTBED_DIR=$dir
    base=$(roots_base "$suite" "$arch" apt)
    mkfifo "$dir.in" "$dir.out"
    roots_own "$dir.in" "$dir.out"
    (cd / && roots_as_user autopkgtest-virt-unshare --arch "$arch" --tarball "$base" --unpack-dir "$dir" \
        <"$dir.in" >"$dir.out" 2>"$dir.log") &
    ROOTS_TESTBED_PID=$!
    exec 7>"$dir.in" 8<"$dir.out"
    rm -f "$dir.in" "$dir.out"
    read -r line <&8 && [ "$line" = ok ] || { cat "$dir.log" >&2; return 1; }
    echo open >&7
    read -r line <&8 && [[ $line == ok* ]] || { cat "$dir.log" >&2; return 1; }
    echo print-execute-command >&7
    read -r line <&8 && [[ $line == ok* ]] || { cat "$dir.log" >&2; return 1; }
    line=${line#ok }
    local IFS=, word
    ROOTS_TESTBED_EXEC=()
    for word in ${line%% *}; do ROOTS_TESTBED_EXEC+=("$(printf '%b' "${word//%/\\x}")"); done
}
# What this machine's root wrote into the root from outside is made the
# root's own first: its root could not change it otherwise.
inroot() {
    [ "$(id -u)" -ne 0 ] || find "$ROOTS_TESTBED_DIR" -xdev -uid 0 -exec chown -h "$ROOTS_USER:" {} +
    roots_as_user "${ROOTS_TESTBED_EXEC[@]}" env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

# roots_own PATH...: files made here for a root (written into a testbed
# from outside, or handed to a tool), made ROOTS_USER's, who is its root.
roots_own() { [ "$(id -u)" -ne 0 ] || chown -R "$ROOTS_USER:" "$@"; }

# roots_testbed_close: the root removed, and the server gone.
roots_testbed_close() {
    local line
    echo quit >&7 2>/dev/null
    read -r -t 120 line <&8 || true
    exec 7>&- 8<&-
    wait "$ROOTS_TESTBED_PID" 2>/dev/null || true
}

# roots_end PID...: ends PID and everything below it (the tools a script
# started, under runuser), and waits until they are gone: TERM lets each
# tool remove its root, as each does on TERM; what is still there two
# minutes on is killed.
roots_end() {
    local pid all=() queue=("$@") alive deadline
    while [ ${#queue[@]} -gt 0 ]; do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        kill -0 "$pid" 2>/dev/null || continue
        all+=("$pid")
        mapfile -t -O ${#queue[@]} queue < <(pgrep -P "$pid")
    done
    [ ${#all[@]} -gt 0 ] || return 0
    kill -TERM "${all[@]}" 2>/dev/null
    deadline=$((SECONDS + 120))
    while :; do
        alive=()
        for pid in "${all[@]}"; do
            # A zombie is gone but for its parent's wait.
            [[ $(ps -o stat= -p "$pid") == [^Z]* ]] && alive+=("$pid")
        done
        [ ${#alive[@]} -eq 0 ] && return 0
        [ $SECONDS -lt $deadline ] || break
        sleep 0.2
    done
    kill -KILL "${alive[@]}" 2>/dev/null
    return 0
}

# roots_sbuild DIR SUITE DISTRIBUTION DSC BUILD-OPTIONS [SBUILD-OPTION...]:
# sbuild, in its unshare mode, builds DSC, whose changelog names
# DISTRIBUTION, in DIR (a folder of ROOTS_USER's) on this machine's
# architecture (for another with --host=ARCH), from mmdebstrap's buildd
# root of SUITE, as Debian's buildds do: the build has no network, and
# DEB_BUILD_OPTIONS is BUILD-OPTIONS alone. sbuild's home is an empty
# folder, so that no user's ~/.sbuildrc decides an option; lintian,
# piuparts and autopkgtest are left to their own steps. Prints the call;
# its output is in DIR/sbuild.out, and the status is sbuild's.
roots_sbuild() {
    local dir=$1 suite=$2 distribution=$3 dsc=$4 build_options=$5 base arch
    shift 5
    arch=$(dpkg --print-architecture)
    base=$(roots_base "$suite" "$arch" buildd)
    # --dist is the changelog's distribution, which sbuild writes in the
    # .changes; the root is SUITE's all the same.
    local args=(--chroot-mode=unshare --chroot="$base" --dist="$distribution" --build="$arch" --no-run-lintian
        --no-run-piuparts --no-run-autopkgtest "$@" "$dsc")
    mkdir -p "$dir/.home"
    roots_own "$dir/.home"
    echo "DEB_BUILD_OPTIONS=\"$build_options\" sbuild ${args[*]}"
    (cd "$dir" && roots_as_user env HOME="$dir/.home" DEB_BUILD_OPTIONS="$build_options" sbuild "${args[@]}") \
        >"$dir/sbuild.out" 2>&1
}
