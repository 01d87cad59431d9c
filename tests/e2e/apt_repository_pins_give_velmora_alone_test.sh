#!/usr/bin/env bash
# The apt preferences scripts/apt-repository publishes, as apt weighs them
# with a user's own pins: velmora's packages (any architecture, any binary
# package of its source) at 500; a bash that a stolen key signed into the
# repository at -1, also when the user pins a whole release (Package: *,
# n=bookworm) above it; a repository of the user's own (file:) untouched.
# A pin the user gives that package by name comes first, as the documents
# say. apt runs here with a configuration and lists of its own, against
# the folder served on 127.0.0.1.
set -euo pipefail
# shellcheck source=tests/e2e/apt_repository_fixture.sh
. "$(dirname "$0")/apt_repository_fixture.sh"
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; fixture_cleanup' EXIT
gpg --batch --quiet --passphrase '' --quick-gen-key "velmora pin test <pin@velmora.invalid>" ed25519 sign 1y \
    2>"$work/gpg.log" || { cat "$work/gpg.log" >&2; fail "gpg could not make a key"; }
key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$work/www/velmora
"$root/scripts/apt-repository" --url "http://127.0.0.1:$port/velmora" --key "$key" --out "$out" \
    "$(deb 1.0)" "$(deb 1.0 arm64)" "$(deb 1.0 amd64 velmora-dbgsym "Source: velmora")" >"$work/said" 2>&1 ||
    { cat "$work/said"; fail "publishing"; }

# What a stolen key could do: a bash of a higher version listed in
# bookworm's amd64 index, and the Release signed again.
cp "$(deb 99:9.9 amd64 bash "Essential: yes")" "$out/pool/main/v/velmora/"
(cd "$out" && apt-ftparchive --arch amd64 packages pool >dists/bookworm/main/binary-amd64/Packages &&
    rm dists/bookworm/main/binary-amd64/Packages.* dists/bookworm/InRelease &&
    apt-ftparchive -o APT::FTPArchive::Release::Origin=velmora -o APT::FTPArchive::Release::Codename=bookworm \
        -o APT::FTPArchive::Release::Suite=bookworm -o "APT::FTPArchive::Release::Architectures=amd64 arm64" \
        -o APT::FTPArchive::Release::Components=main release dists/bookworm >"$work/Release" &&
    mv "$work/Release" dists/bookworm/Release &&
    gpg --batch --yes --local-user "$key" --clearsign -o dists/bookworm/InRelease dists/bookworm/Release)
grep -q -x 'Package: bash' "$out/dists/bookworm/main/binary-amd64/Packages" || fail "expected bash signed into the index"

# The user's own repository, on disk.
mkdir -p "$work/own"
cp "$(deb 1.0 amd64 hello)" "$work/own/"
(cd "$work/own" && apt-ftparchive packages . >Packages && apt-ftparchive release . >Release)

/usr/bin/python3 -m http.server --bind 127.0.0.1 "$port" --directory "$work/www" >"$work/server.log" 2>&1 &
server=$!
deadline=$((SECONDS + 20))
until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$server" 2>/dev/null; then cat "$work/server.log"; fail "the web server did not start"; fi
    sleep 0.1
done

# apt of its own: this machine's installed packages, two architectures.
a=$work/apt
mkdir -p "$a/etc/apt/sources.list.d" "$a/etc/apt/preferences.d" "$a/var/lib/apt/lists/partial" \
    "$a/var/cache/apt/archives/partial" "$a/var/lib/dpkg"
cp /var/lib/dpkg/status "$a/var/lib/dpkg/status"
: >"$a/etc/apt/sources.list"
sed "s|^Signed-By: .*|Signed-By: $out/velmora-archive-keyring.pgp|" "$out/velmora-bookworm.sources" >"$a/etc/apt/sources.list.d/velmora.sources"
echo "deb [trusted=yes] file:$work/own ./" >"$a/etc/apt/sources.list.d/own.list"
cp "$out/velmora.pref" "$a/etc/apt/preferences.d/"
# shellcheck disable=SC2054 # apt's list of architectures is one word
apt_options=(-o "Dir=$a" -o "Dir::State::status=$a/var/lib/dpkg/status" -o APT::Architecture=amd64
    -o APT::Architectures=amd64,arm64 -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log"; fail "apt-get update"; }
if grep -E '^(W|E): ' "$work/update.log"; then fail "expected apt-get update without a warning"; fi

# priority PACKAGE VERSION: the priority apt gives that version.
priority() {
    apt-cache "${apt_options[@]}" policy "$1" | awk -v v="$2" '$1 == v || ($1 == "***" && $2 == v) { print $NF; exit }'
}
while IFS='|' read -r pin expected; do
    printf '%b' "$pin" >"$a/etc/apt/preferences"
    got=
    for p in velmora=1.0 velmora:arm64=1.0 velmora-dbgsym=1.0 hello=1.0 bash=99:9.9; do
        got+="${p%=*} $(priority "${p%=*}" "${p#*=}"), "
    done
    [ "$got" = "$expected" ] || fail "with the user's pin '${pin//\\n/ \/ }', expected '$expected', apt gives '$got'"
    echo "the user's pin '${pin//\\n/ \/ }': $got"
done <<'CASES'
|velmora 500, velmora:arm64 500, velmora-dbgsym 500, hello 500, bash -1, 
Package: *\nPin: release n=bookworm\nPin-Priority: 900\n|velmora 500, velmora:arm64 500, velmora-dbgsym 500, hello 500, bash -1, 
Package: *\nPin: origin ""\nPin-Priority: 990\n|velmora 500, velmora:arm64 500, velmora-dbgsym 500, hello 990, bash -1, 
Package: bash\nPin: release n=bookworm\nPin-Priority: 900\n|velmora 500, velmora:arm64 500, velmora-dbgsym 500, hello 500, bash 900, 
CASES
