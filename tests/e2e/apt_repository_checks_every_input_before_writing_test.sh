#!/usr/bin/env bash
# scripts/apt-repository checks every input, and the folder, before it
# writes anything, and publishes only what a client can verify and fetch:
# - refused, with a non-zero status, a word of why, the folder exactly as it
#   was and nothing left beside it: a package dpkg-deb cannot read, a
#   version dpkg does not take, a package or source package that is not
#   velmora's, an architecture the repository does not publish, another
#   build of a published version whatever its file is called, two inputs
#   that would be one file with other bytes, a source package whose files
#   do not match its checksums or that names a file outside its folder, a
#   file that is neither, and an address without a host;
# - taken, into the pool under the name Debian's archive gives each, and
#   listed: a package whose file has another name, an epoch, debug symbols,
#   source packages of each shape dpkg-source makes (a signed upstream
#   tarball, a 1.0 diff), after which the folder is still added to;
# - as a maintainer runs it, in a UTF-8 locale whose collation is not C's,
#   with an umask of 077 and a relative --out: version after version with
#   one architecture dropped, the folder whole for a client each time, every
#   file readable by all.
set -euo pipefail
# shellcheck source=tests/e2e/apt_repository_fixture.sh
. "$(dirname "$0")/apt_repository_fixture.sh"
gpg --batch --quiet --passphrase '' --quick-gen-key "velmora input test <input@velmora.invalid>" ed25519 sign 1y \
    2>"$work/gpg.log" || { cat "$work/gpg.log" >&2; fail "gpg could not make a key"; }
key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
out=$work/published
publish() { # [--url URL] FILE...: into $out; the command's words in $work/said
    local url=http://127.0.0.1/velmora
    [ "$1" = --url ] && { url=$2; shift 2; }
    "$root/scripts/apt-repository" --url "$url" --key "$key" --out "$out" "$@" >"$work/said" 2>&1
}
publish "$(deb 1.0)" || { cat "$work/said"; fail "the first publish"; }

# The inputs of each refused case, one a line.
inputs() {
    local d=$work/case/$1
    rm -rf "$d" && mkdir -p "$d"
    case $1 in
        truncated) head -c 300 "$(deb 1.1)" >"$d/velmora_1.1_amd64.deb" && echo "$d/velmora_1.1_amd64.deb" ;;
        spaced-version) deb "1.1 beta" ;;
        bash) deb 99:9.9 amd64 bash ;;
        other-source) deb 1.1 amd64 velmora "Source: someone-else" ;;
        other-binary) deb 1.1 amd64 velmora-extra "Source: velmora" ;;
        i386) deb 1.1 i386 ;;
        rebuilt) deb 1.0 amd64 velmora "Homepage: https://rebuilt.velmora.invalid/" >/dev/null &&
            mv "$work/debs/velmora_1.0_amd64.deb" "$d/velmora_1.0-rebuilt_amd64.deb" && echo "$d/velmora_1.0-rebuilt_amd64.deb" ;;
        twice) deb 1.2 >/dev/null && mv "$work/debs/velmora_1.2_amd64.deb" "$d/first.deb" && echo "$d/first.deb" &&
            deb 1.2 amd64 velmora "Homepage: https://twice.velmora.invalid/" ;;
        dsc-other-bytes) dsc "$d" velmora 1.1 "3.0 (native)" velmora_1.1.tar.xz && echo changed >>"$d/velmora_1.1.tar.xz" ;;
        dsc-missing-file) dsc "$d" velmora 1.1 "3.0 (native)" velmora_1.1.tar.xz && rm "$d/velmora_1.1.tar.xz" ;;
        dsc-bash) dsc "$d" bash 9.9 "3.0 (native)" bash_9.9.tar.xz ;;
        dsc-escaping) mkdir -p "$d/src" "$work/case/secret" && echo secret >"$work/case/secret/velmora_1.1.tar.xz" &&
            cp "$work/case/secret/velmora_1.1.tar.xz" "$d/src/" &&
            dsc "$d/src" velmora 1.1 "3.0 (native)" velmora_1.1.tar.xz >/dev/null &&
            sed -i 's| velmora_1.1.tar.xz$| ../../secret/velmora_1.1.tar.xz|' "$d/src/velmora_1.1.dsc" && echo "$d/src/velmora_1.1.dsc" ;;
        letter) echo "Dear maintainer" >"$d/letter.txt" && echo "$d/letter.txt" ;;
        file-url) echo --url && echo "file://$work/www" && deb 1.1 ;;
    esac
}
while IFS='|' read -r case words; do
    snapshot "$out" >"$work/snapshot.before"
    mapfile -t args < <(inputs "$case")
    if publish "${args[@]}"; then cat "$work/said"; fail "expected $case refused, it was published"; fi
    grep -q -F -- "$words" "$work/said" || { cat "$work/said"; fail "expected the refusal of $case to say '$words'"; }
    snapshot "$out" | cmp -s - "$work/snapshot.before" ||
        { diff <(snapshot "$out") "$work/snapshot.before" >&2; fail "expected the folder exactly as it was after refusing $case"; }
    [ ! -e "$work/.published.publishing" ] || fail "expected nothing left beside the folder after refusing $case"
    echo "refused $case: $(grep -v '^Installing' "$work/said" | head -n 1 | cut -c1-150)"
done <<'CASES'
truncated|is no package dpkg-deb can read
spaced-version|has the version '1.1 beta', which dpkg does not take
bash|is bash (from the source bash), which is not velmora's
other-source|(from the source someone-else), which is not velmora's
other-binary|is velmora-extra (from the source velmora), which is not velmora's
i386|is for i386, which this repository does not publish
rebuilt|pool/main/v/velmora/velmora_1.0_amd64.deb is published already, with other contents
twice|would both be pool/main/v/velmora/velmora_1.2_amd64.deb, with other bytes
dsc-other-bytes|and the files beside it do not match
dsc-missing-file|and the files beside it do not match
dsc-bash|is the source package bash, which is not velmora's
dsc-escaping|velmora_1.1.dsc
letter|is neither a package (.deb) nor a source package (.dsc)
file-url|give the http:// or https:// address
CASES

# Taken: each input, and where it must then stand in the pool. A source
# package is listed in the signed Sources, a package in its Packages.
while IFS='|' read -r case pooled; do
    d=$work/case/$case
    rm -rf "$d" && mkdir -p "$d"
    case $case in
        copy-named) cp "$(deb 1.6)" "$d/velmora 1.6 (copy).deb" && args=("$d/velmora 1.6 (copy).deb") ;;
        epoch) args=("$(deb 1:2.0)") ;;
        debug-symbols) args=("$(deb 2.0 amd64 velmora-dbgsym "Source: velmora (1:2.0)")") ;;
        signed-upstream) args=("$(dsc "$d" velmora 2.1-1 "3.0 (quilt)" velmora_2.1.orig.tar.xz velmora_2.1.orig.tar.xz.asc \
            velmora_2.1-1.debian.tar.xz)") ;;
        diff) args=("$(dsc "$d" velmora 2.2-1 "1.0" velmora_2.2.orig.tar.gz velmora_2.2-1.diff.gz)") ;;
    esac
    publish "${args[@]}" || { cat "$work/said"; fail "expected $case published"; }
    for p in $pooled; do
        [ -f "$out/pool/main/v/velmora/$p" ] || fail "expected $case in the pool as $p, the pool holds: $(ls "$out/pool/main/v/velmora")"
        case $p in
            *.deb) grep -q -x "Filename: pool/main/v/velmora/$p" "$out/dists/trixie/main/binary-amd64/Packages" ||
                fail "expected trixie's amd64 Packages to list $p" ;;
            *.dsc) grep -q " $p\$" "$out/dists/bookworm/main/source/Sources" || fail "expected bookworm's Sources to list $p" ;;
        esac
    done
    problems=$(consistent "$out") || fail "expected the folder consistent after publishing $case, found: $problems"
    echo "published $case as $pooled"
done <<'CASES'
copy-named|velmora_1.6_amd64.deb
epoch|velmora_2.0_amd64.deb
debug-symbols|velmora-dbgsym_2.0_amd64.deb
signed-upstream|velmora_2.1-1.dsc velmora_2.1.orig.tar.xz.asc
diff|velmora_2.2-1.dsc velmora_2.2-1.diff.gz
CASES
publish "$(deb 3.0)" || { cat "$work/said"; fail "expected the folder added to after the source packages of each shape"; }
echo "the folder is added to after them"

# As a maintainer runs it: a UTF-8 locale of its own (made here, as the
# machine may have none), whose collation orders the pool otherwise than C.
locales=$work/locales
mkdir -p "$locales"
localedef -i en_US -f UTF-8 "$locales/en_US.UTF-8" 2>"$work/localedef.log" || { cat "$work/localedef.log"; fail "localedef en_US.UTF-8"; }
[ "$(printf 'velmora_1.0_arm64.deb\nvelmora-archive-keyring_1_all.deb\n' | LOCPATH=$locales LC_ALL=en_US.UTF-8 sort | head -n 1)" = \
    velmora_1.0_arm64.deb ] || fail "expected en_US.UTF-8 to sort velmora_ before velmora-, as C does not"
mkdir -p "$work/maintainer/src"
for v in 1.0 1.1 1.2 1.3; do
    args=("$(dsc "$work/maintainer/src" velmora "$v" "3.0 (native)" "velmora_$v.tar.xz")")
    archs="amd64 arm64 armhf"
    [ $v = 1.3 ] && archs="amd64 armhf"
    for a in $archs; do args+=("$(deb "$v" "$a")"); done
    args=("${args[@]/#$work\/maintainer\//}")
    (cd "$work/maintainer" && umask 077 && LOCPATH=$locales LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
        "$root/scripts/apt-repository" --url https://example.org/velmora --key "$key" --out ./repo "${args[@]}") \
        >"$work/said" 2>&1 || { cat "$work/said"; fail "publishing $v in en_US.UTF-8, umask 077, --out ./repo"; }
    problems=$(consistent "$work/maintainer/repo") || fail "expected the folder whole after publishing $v as a maintainer, found: $problems"
done
modes=$(find "$work/maintainer/repo" \( -type f ! -perm 0644 \) -o \( -type d ! -perm 0755 \) -printf '%m %p\n' | head -n 5)
[ -z "$modes" ] || fail "expected every file 0644 and folder 0755 under umask 077, found: $modes"
[ ! -e "$work/maintainer/.repo.publishing" ] || fail "expected nothing left beside ./repo"
echo "as a maintainer runs it (en_US.UTF-8, umask 077, --out ./repo): 1.0 to 1.3, arm64 dropped at 1.3, the folder whole each time, every file readable by all"
