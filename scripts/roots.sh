# Fresh Debian roots, for running the project's commands as a new machine
# would: shared by scripts/clean-room and scripts/repository-test.
# A root is made from Debian's packages alone (mmdebstrap), is new for
# every use and is removed afterwards. What may be kept between uses is a
# pristine base root as a tarball, which nothing of the project ever
# touched, and the .deb files apt downloaded, which the host's apt cache
# lends to every root and takes back; never anything installed.

ROOTS_CACHE=${VELMORA_ROOTS_CACHE:-/var/cache/velmora/roots}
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
roots_base() {
    local suite=$1 arch=$2 tarball
    tarball=$ROOTS_CACHE/$suite-$arch.tar
    mkdir -p "$ROOTS_CACHE"
    if [ -z "$(find "$tarball" -mtime -"$ROOTS_BASE_DAYS" 2>/dev/null)" ]; then
        echo "== making a base root of Debian $suite for $arch" >&2
        local hosts='127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n'
        mmdebstrap --quiet --arch="$arch" --format=tar \
            --customize-hook="printf '$hosts' >\"\$1/etc/hosts\"" \
            "$suite" "$tarball.new" >&2 || { rm -rf "$tarball.new"; echo "mmdebstrap $suite $arch failed" >&2; exit 1; }
        mv "$tarball.new" "$tarball"
    fi
    echo "$tarball"
}

# roots_make DIR SUITE ARCH: a fresh root in DIR (which must not exist),
# unpacked from the base, with /proc, /sys, /dev, /dev/pts and a /dev/shm
# of its own mounted, this network's name servers and certificate
# authorities, and the host's downloaded packages lent to its apt.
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
    mount -t proc proc "$dir/proc"
    mount --rbind /sys "$dir/sys"
    mount --make-rslave "$dir/sys"
    mount --bind /dev "$dir/dev"
    mount --bind /dev/pts "$dir/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$dir/dev/shm"
    mkdir -p "$dir/var/cache/apt/archives/partial"
    roots_share_debs /var/cache/apt/archives "$dir/var/cache/apt/archives"
}

# roots_share_debs FROM TO: the downloaded packages in FROM that TO lacks.
# Hard links where the two are on one file system: nothing is copied, and
# apt never writes into a file it did not make.
roots_share_debs() {
    find "$1" -maxdepth 1 -name '*.deb' -exec cp -l -n -t "$2" {} + 2>/dev/null ||
        find "$1" -maxdepth 1 -name '*.deb' -exec cp -n -t "$2" {} +
}

# roots_run DIR COMMAND...: COMMAND as root inside DIR, with the little
# environment a root login on a new machine has.
roots_run() {
    local dir=$1
    shift
    chroot "$dir" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# roots_remove DIR: ends whatever still runs inside DIR, gives the packages
# its apt downloaded to the host's cache, unmounts and removes it.
roots_remove() {
    local dir=$1 pid round
    [ -d "$dir" ] || return 0
    for round in TERM TERM KILL; do
        local left=()
        for pid in /proc/[0-9]*; do
            [ "$(readlink "$pid/root" 2>/dev/null)" = "$dir" ] && left+=("${pid#/proc/}")
        done
        [ ${#left[@]} -eq 0 ] && break
        kill -"$round" "${left[@]}" 2>/dev/null || true
        sleep 1
    done
    if [ -d "$dir/var/cache/apt/archives" ]; then
        roots_share_debs "$dir/var/cache/apt/archives" /var/cache/apt/archives || true
    fi
    local mounts
    mapfile -t mounts < <(awk -v d="$dir" 'index($2, d "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
    for m in "${mounts[@]}"; do
        umount "$m" 2>/dev/null || umount -l "$m"
    done
    if awk -v d="$dir" 'index($2, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
        echo "$dir still has file systems mounted in it; left in place" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}
