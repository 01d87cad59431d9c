# Fresh Debian roots, for running the project's commands as a new machine
# would: shared by scripts/clean-room and scripts/repository-test.
# A root is made from Debian's packages alone (mmdebstrap), is new for
# every use and is removed afterwards. What may be kept between uses is a
# pristine base root as a tarball, which nothing of the project ever
# touched, and the .deb files apt downloaded, which the host's apt cache
# lends to every root and takes back; never anything installed.
#
# Nothing a root mounts is ever mounted on the machine itself: every command
# enters its root through a mount namespace and a process namespace of its
# own (roots_run), where /proc, /sys, /dev, /dev/pts and /dev/shm are
# mounted for it alone. On a systemd machine every mount is shared, and a
# root's mounts made in the machine's own namespace would appear in the
# machine's mount table, in each other root and under the machine's own
# /dev; in a namespace of their own they never leave it, and the kernel
# takes them away with its last process, however the run ends.

ROOTS_CACHE=${VELMORA_ROOTS_CACHE:-/var/cache/velmora/roots}
# Where the roots are unpacked while they are used: a root takes from a few
# hundred megabytes to several gigabytes, more than /tmp may hold.
ROOTS_TMP=${VELMORA_ROOTS_TMP:-/var/tmp}
# Older than this, a base root is made again, to start from the release's
# packages as they are today.
ROOTS_BASE_DAYS=7

# roots_host_ready [ARCH...]: mmdebstrap and, for roots of another
# architecture than this machine's, qemu through binfmt_misc, so that such a
# root's programs run as they would on their own machine.
roots_host_ready() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "fresh roots are made and entered as root (mmdebstrap, mount, chroot); run this with sudo" >&2
        exit 1
    fi
    local native a foreign=no
    native=$(dpkg --print-architecture)
    for a in "$@"; do [ "$a" = "$native" ] || foreign=yes; done
    if [ $foreign = yes ]; then
        ensure_packages mmdebstrap qemu-user-static binfmt-support arch-test
        [ -f /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        for a in "$@"; do
            [ "$a" = "$native" ] && continue
            update-binfmts --enable "$(roots_qemu "$a")" >/dev/null 2>&1 || true
            if ! arch-test "$a" >/dev/null 2>&1; then
                echo "programs for $a do not run here: qemu-user-static's binfmt_misc entry $(roots_qemu "$a") is not enabled" >&2
                exit 1
            fi
        done
    else
        ensure_packages mmdebstrap
    fi
}

roots_qemu() {
    case $1 in
        arm64) echo qemu-aarch64 ;;
        armhf) echo qemu-arm ;;
        *) echo "qemu-$1" ;;
    esac
}

# roots_base SUITE ARCH: prints the path of a pristine base root's tarball,
# made with mmdebstrap when there is none younger than ROOTS_BASE_DAYS. The
# base is Debian's default set (the required and important packages, as
# debootstrap makes), with the /etc/hosts that Debian's installer writes.
# Runs that need the same base at once take turns under a lock: one makes
# it, the others wait for it. It is written beside its place under a name
# of its own and moved there whole, so a run that dies while making it
# leaves no base behind, only a file that the next maker removes.
roots_base() {
    local suite=$1 arch=$2 tarball
    tarball=$ROOTS_CACHE/$suite-$arch.tar
    mkdir -p "$ROOTS_CACHE"
    (
        exec 9>"$tarball.lock"
        if ! flock -n 9; then
            echo "== waiting for another run that is making the base root of Debian $suite for $arch" >&2
            flock 9
        fi
        [ -n "$(find "$tarball" -mtime -"$ROOTS_BASE_DAYS" 2>/dev/null)" ] && exit 0
        echo "== making a base root of Debian $suite for $arch" >&2
        # Under the lock nobody else is writing one: these are a dead run's.
        rm -f "$tarball".new.*
        new=$(mktemp "$tarball.new.XXXXXX")
        trap 'rm -f "$new"' EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        local hosts='127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n'
        mmdebstrap --quiet --arch="$arch" --format=tar \
            --customize-hook="printf '$hosts' >\"\$1/etc/hosts\"" \
            "$suite" "$new" >&2 || { echo "mmdebstrap $suite $arch failed" >&2; exit 1; }
        chmod 0644 "$new"
        mv "$new" "$tarball"
    ) || exit 1
    echo "$tarball"
}

# roots_make DIR SUITE ARCH: a fresh root in DIR (which must not exist),
# unpacked from the base, with this network's name servers and certificate
# authorities, and the host's downloaded packages lent to its apt. Nothing
# is mounted in it here: each roots_run mounts what it needs for itself.
roots_make() {
    local dir=$1 suite=$2 arch=$3 tarball
    tarball=$(roots_base "$suite" "$arch")
    mkdir "$dir"
    tar -xf "$tarball" -C "$dir"
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    # The network's own certificate authorities, which this machine was
    # given beside Debian's: where HTTPS goes through them (to the npm
    # registry, say), a machine on this network has them too. The root's
    # ca-certificates takes them in once a command installs it.
    if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
        mkdir -p "$dir/usr/local/share/ca-certificates"
        cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
    fi
    mkdir -p "$dir/var/cache/apt/archives/partial"
    roots_share_debs /var/cache/apt/archives "$dir/var/cache/apt/archives"
}

# roots_share_debs FROM TO: the downloaded packages in FROM that TO lacks.
# Hard links where the two are on one file system: nothing is copied, and
# apt never writes into a file it did not make.
roots_share_debs() {
    # velmora's own packages are not Debian's: the tests make them again and
    # again under the same names (keyring packages with other keys, say), and
    # apt took such a cached file for the one its index named.
    find "$1" -maxdepth 1 -name '*.deb' ! -name 'velmora*' -exec cp -l -n -t "$2" {} + 2>/dev/null ||
        find "$1" -maxdepth 1 -name '*.deb' ! -name 'velmora*' -exec cp -n -t "$2" {} +
}

# What roots_run's first process does, in the new namespaces, before the
# root is entered: the mounts, private to the namespace (unshare made every
# mount in it private, so none of them reaches the machine), then COMMAND
# in the root as a child of its own. It stays as the namespace's first
# process, which the kernel spares the signals it has no handler for, to
# hand INT, TERM and HUP on to COMMAND; when COMMAND ends, so does it, and
# the kernel ends whatever COMMAND left running in the root.
# shellcheck disable=SC2016
ROOTS_ENTER='set -e
dir=$1 term=$2
shift 2
mount -t proc proc "$dir/proc"
mount --rbind /sys "$dir/sys"
mount --bind /dev "$dir/dev"
mount --bind /dev/pts "$dir/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$dir/dev/shm"
set +e
# A command started in the background by a shell without job control
# ignores INT and QUIT, and so would everything it runs; Ctrl-C must reach
# it as it reaches a command typed at a prompt.
env --default-signal=INT,QUIT chroot "$dir" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM="$term" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" <&0 &
command=$!
trap "kill -TERM $command 2>/dev/null" TERM
trap "kill -INT $command 2>/dev/null" INT
trap "kill -HUP $command 2>/dev/null" HUP
while :; do
    wait "$command"
    status=$?
    kill -0 "$command" 2>/dev/null || exit "$status"
done'

# roots_run DIR COMMAND...: COMMAND as root inside DIR, with the little
# environment a root login on a new machine has, in namespaces of its own.
# Its status is COMMAND's.
roots_run() {
    local dir=$1
    shift
    # --kill-child: should unshare itself be killed, the namespace's first
    # process goes with it, and everything in the root after that.
    unshare --mount --propagation private --pid --fork --kill-child \
        bash -c "$ROOTS_ENTER" roots-run "$dir" "${TERM:-dumb}" "$@"
}

# roots_processes DIR: the processes of the root in DIR: those whose root
# is in it, and those that still see a mount in it (a roots_run that has
# not entered the root yet, or is on its way out).
roots_processes() {
    local dir=$1
    {
        find /proc -mindepth 2 -maxdepth 2 -name root \( -lname "$dir" -o -lname "$dir/*" \) -printf '%h\n' 2>/dev/null
        grep -l -F " $dir/" /proc/[0-9]*/mountinfo 2>/dev/null | xargs -r -n 1 dirname
    } | sed 's|^/proc/||' | sort -n -u
}

# roots_end_tree PID...: ends PID and every process below it, and waits
# until they are gone. Each is stopped before its children are looked for,
# so none can start another unseen; then all are sent TERM and let go, and
# what is still there a few seconds later is killed.
roots_end_tree() {
    local pid all=() queue=("$@") alive state
    while [ ${#queue[@]} -gt 0 ]; do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        kill -STOP "$pid" 2>/dev/null || continue
        all+=("$pid")
        mapfile -t -O ${#queue[@]} queue < <(ps -o pid= --ppid "$pid" | tr -d ' ')
    done
    [ ${#all[@]} -gt 0 ] || return 0
    kill -TERM "${all[@]}" 2>/dev/null
    kill -CONT "${all[@]}" 2>/dev/null
    local deadline=$((SECONDS + 5))
    while :; do
        alive=()
        for pid in "${all[@]}"; do
            # A zombie is gone but for its parent's wait.
            state=$(ps -o stat= -p "$pid") && [[ $state != Z* ]] && alive+=("$pid")
        done
        [ ${#alive[@]} -eq 0 ] && return 0
        [ $SECONDS -lt $deadline ] || break
        sleep 0.2
    done
    kill -KILL "${alive[@]}" 2>/dev/null
    return 0
}

# roots_remove DIR: ends whatever still runs in DIR, gives the packages its
# apt downloaded to the host's cache, and removes it. Signals are ignored
# while it runs, so a second Ctrl-C cannot stop it halfway, and each step
# is taken whatever became of the one before; only the removal itself is
# refused while anything is still mounted in DIR or runs there.
roots_remove() (
    dir=$1
    trap '' INT TERM HUP
    set +e
    [ -d "$dir" ] || exit 0
    for round in TERM TERM KILL KILL; do
        mapfile -t left < <(roots_processes "$dir")
        [ ${#left[@]} -eq 0 ] && break
        kill -"$round" "${left[@]}" 2>/dev/null
        # Processes killed take a moment to go; they are looked for again.
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            [ -z "$(roots_processes "$dir")" ] && break
            sleep 0.2
        done
    done
    if [ -d "$dir/var/cache/apt/archives" ]; then
        roots_share_debs "$dir/var/cache/apt/archives" /var/cache/apt/archives
    fi
    roots_in_use "$dir" && exit 1
    rm -rf --one-file-system "$dir"
)

# roots_in_use DIR: whether anything still runs in DIR or is mounted in it,
# as this machine sees it; if so, it says what, and that DIR is kept.
roots_in_use() {
    local dir=$1 left
    left=$(roots_processes "$dir" | tr '\n' ' ')
    if [ -n "$left" ]; then
        echo "processes ${left% } still run in $dir; it is left in place" >&2
        return 0
    fi
    if awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        echo "$dir has file systems mounted in it; it is left in place" >&2
        return 0
    fi
    return 1
}
