#!/usr/bin/python3
"""What scripts/apt-repository and scripts/apt-upload know of a repository's
files, read with Debian's own tools: dpkg-deb for a package's control
fields, dpkg-source's own check (libdpkg-perl) for a source package and its
files, python3-debian for the indices.

plan FOLDER CONTROL ARCHS FILE...
    Checks every input before anything is written, and the folder as it is,
    and prints one line a file: where it comes from, a tab, where it goes
    in the pool. Refuses (status 1, saying why) a file that is no package
    or source package of velmora's (the binary packages CONTROL names, and
    their debug symbols), of an architecture the repository does not
    publish (ARCHS, or all), whose fields or version dpkg does not take,
    whose source package's files do not match its checksums; two inputs
    that would be one file with other bytes; a file the folder holds
    already with other bytes (clients hold its checksum); and a folder that
    holds anything this repository could not have written. A file goes
    into the pool under the name Debian's archive gives it, made from its
    own fields, whatever the input was called.

keep FOLDER N HELD
    Leaves in FOLDER/pool the newest N versions of each source package and
    the binary packages built from them; a binary whose source version is
    older goes, however its name or architecture changed. What the folder's
    current indices still name stays one more publish, unlisted: its paths
    are written to HELD, one a line. Prints each file removed.

unlist HELD INDEX...
    Removes from each index (Packages or Sources, plain) the packages whose
    files HELD names.

byhash FOLDER
    Removes from FOLDER/dists/*/*/*/by-hash/SHA256/ each index that the
    folder's current Release files do not name and that offers a package
    none of whose listed versions is in the pool any more.

named FOLDER
    Prints, one a line, every file that the folder's Release files and
    indices name: the indices by name and by hash, and the pool's files.

dates FOLDER
    Prints the Date of each Release in the folder, in seconds since 1970.

foreign FOLDER
    Prints each path read on standard input (relative, a folder's with a
    trailing /) that no repository of FOLDER's architectures could hold.
"""
import email.utils
import functools
import gzip
import hashlib
import lzma
import os
import re
import subprocess
import sys

from debian import deb822

SUITES = ("bookworm", "trixie")
# The sources this repository gives: velmora, and the keyring package it
# makes itself.
SOURCES = ("velmora", "velmora-archive-keyring")
NAME = r"[a-z0-9][a-z0-9+.-]+"
# A file of a source package, as dpkg-source names them: the tarballs
# (orig, orig-COMPONENT, debian, native), their signatures, a 1.0 diff.
SOURCE_PART = r"[A-Za-z0-9][A-Za-z0-9.+~_-]*\.(tar\.(gz|bz2|xz|lzma|zst)(\.asc)?|diff\.gz)"


class Refused(Exception):
    pass


def pool_dir(source):
    return f"pool/main/{source[:4] if source.startswith('lib') else source[0]}/{source}"


@functools.lru_cache(maxsize=None)
def ours_pattern(archs):
    """What may stand in a published folder: what this command writes."""
    suites, arches = "|".join(SUITES), "|".join(map(re.escape, archs))
    pools = "|".join(re.escape(pool_dir(s)) for s in SOURCES)
    index_dir = rf"dists/({suites})/main/(binary-({arches})|source)"
    whole = [
        rf"dists/({suites})/(Release|InRelease|Release\.gpg)",
        rf"{index_dir}/(Packages|Sources)(\.gz|\.xz)?",
        rf"{index_dir}/by-hash/SHA256/[0-9a-f]{{64}}",
        rf"({pools})/[a-z0-9][a-z0-9+.-]*_[A-Za-z0-9.+~_-]+\.(deb|dsc)",
        rf"({pools})/[a-z0-9][a-z0-9+.-]*_{SOURCE_PART}",
        # (velmora-archive-keyring.gpg: the keyring's name before it was a package's.)
        r"velmora-archive-keyring\.(pgp|gpg)",
        rf"velmora-({suites})\.sources",
        r"velmora\.pref",
    ]
    return re.compile("|".join(f"({w})" for w in whole))


def is_ours(rel, archs):
    """Whether a repository of ours could hold the path (a folder's ends in /)."""
    if rel.endswith("/"):
        # A folder is ours if some file of ours could stand in it.
        return any(p.startswith(rel) for p in _folder_prefixes(archs))
    return bool(ours_pattern(archs).fullmatch(rel))


def strangers(folder, archs):
    """What the folder holds that this command could not have written."""
    found = []
    for top, dirs, files in os.walk(folder):
        for name in files + dirs:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder) + ("/" if name in dirs else "")
            if os.path.islink(path) or not is_ours(rel, archs):
                found.append(rel)
    return sorted(found)


def foreign(folder):
    archs = ()
    for suite in SUITES:
        release = os.path.join(folder, "dists", suite, "Release")
        if os.path.isfile(release):
            with open(release, encoding="utf-8") as f:
                archs += tuple(deb822.Release(f).get("Architectures", "").split())
    archs = tuple(sorted(set(archs)))
    for line in sys.stdin:
        rel = line.rstrip("\n")
        if rel and not is_ours(rel, archs):
            print(rel)


@functools.lru_cache(maxsize=None)
def _folder_prefixes(archs):
    paths = [f"dists/{s}/main/{d}/by-hash/SHA256/" for s in SUITES
             for d in [f"binary-{a}" for a in archs] + ["source"]]
    paths += [pool_dir(s) + "/" for s in SOURCES]
    return tuple(paths)


def run(args):
    result = subprocess.run(args, capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr.strip()


def valid_version(version):
    return run(["dpkg", "--validate-version", "--", version])[0] == 0


def strip_epoch(version):
    return version.split(":", 1)[1] if ":" in version else version


def read_deb(path, binaries, archs):
    """(source, source version, pool path) of a .deb, or Refused."""
    status, out, err = run(["dpkg-deb", "--field", path])
    if status != 0:
        raise Refused(f"{path} is no package dpkg-deb can read ({err.splitlines()[-1] if err else status})")
    fields = deb822.Deb822(out)
    package, version, arch = (fields.get(f, "") for f in ("Package", "Version", "Architecture"))
    if not re.fullmatch(NAME, package):
        raise Refused(f"{path} names its package '{package}', which is no package name")
    if not valid_version(version):
        raise Refused(f"{path} has the version '{version}', which dpkg does not take")
    source, source_version = package, version
    if fields.get("Source"):
        m = re.fullmatch(rf"({NAME})(?: \((\S+)\))?", fields["Source"].strip())
        if not m or (m.group(2) and not valid_version(m.group(2))):
            raise Refused(f"{path} says it is built from '{fields['Source']}', which is no source package")
        source, source_version = m.group(1), m.group(2) or version
    if source != "velmora" or package not in binaries:
        raise Refused(f"{path} is {package} (from the source {source}), which is not velmora's: this repository "
                      f"gives {', '.join(sorted(binaries))} alone")
    if arch not in archs and arch != "all":
        raise Refused(f"{path} is for {arch}, which this repository does not publish ({' '.join(archs)}, all)")
    return source, source_version, f"{pool_dir(source)}/{package}_{strip_epoch(version)}_{arch}.deb"


# dpkg-source's own reading and check of a source package: its fields, and
# its files against every checksum and size the .dsc gives.
CHECK_DSC = r"""
use Dpkg::Source::Package;
my $p = Dpkg::Source::Package->new(filename => $ARGV[0]);
$p->check_checksums();
print "$p->{fields}{Source}\n$p->{fields}{Version}\n";
print "$_\n" for $p->get_files();
"""


def read_dsc(path):
    """(source, version, [(input, pool path)]) of a .dsc and its files."""
    status, out, err = run(["perl", "-e", CHECK_DSC, path])
    if status != 0:
        detail = re.sub(r"^-e: (error: )?", "", err.splitlines()[-1] if err else "", flags=re.M)
        raise Refused(f"{path} and the files beside it do not match: {detail}")
    source, version, *parts = out.splitlines()
    if source not in ("velmora",):
        raise Refused(f"{path} is the source package {source}, which is not velmora's")
    if not valid_version(version):
        raise Refused(f"{path} has the version '{version}', which dpkg does not take")
    where = pool_dir(source)
    files = [(path, f"{where}/{source}_{strip_epoch(version)}.dsc")]
    for part in parts:
        if not re.fullmatch(rf"{re.escape(source)}_{SOURCE_PART}", part):
            raise Refused(f"{path} names {part}, which is no file name of a source package of {source}")
        files.append((os.path.join(os.path.dirname(path), part), f"{where}/{part}"))
    return source, version, files


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(1 << 16), y.read(1 << 16)
            if p != q:
                return False
            if not p:
                return True


def binaries_of(control):
    with open(control, encoding="utf-8") as f:
        names = [p["Package"] for p in deb822.Deb822.iter_paragraphs(f) if "Package" in p]
    return set(names) | {n + "-dbgsym" for n in names}


def plan(folder, control, archs, inputs):
    archs = tuple(archs.split())
    binaries = binaries_of(control)
    dests = {}  # pool path -> input
    named_by_dsc = set()
    for path in inputs:
        if not os.path.isfile(path):
            raise Refused(f"no file {path}")
        if path.endswith(".dsc"):
            _, _, files = read_dsc(path)
            named_by_dsc.update(os.path.realpath(f) for f, _ in files[1:])
            pairs = files
        elif path.endswith(".deb"):
            pairs = [(path, read_deb(path, binaries, archs)[2])]
        else:
            continue
        for src, dest in pairs:
            if dest in dests and not same_bytes(dests[dest], src):
                raise Refused(f"{dests[dest]} and {src} would both be {dest}, with other bytes")
            dests[dest] = src
    for path in inputs:
        if not path.endswith((".dsc", ".deb")) and os.path.realpath(path) not in named_by_dsc:
            raise Refused(f"{path} is neither a package (.deb) nor a source package (.dsc), nor a file one names")
    for dest in dests:
        assert is_ours(dest, archs), dest
    if os.path.isdir(folder):
        found = strangers(folder, archs)
        if found:
            more = " …" if len(found) > 5 else ""
            raise Refused(f"{folder} holds what this command did not write ({' '.join(found[:5])}{more}); give --out a "
                          "new or empty folder, or one that holds its earlier output alone")
        for dest, src in sorted(dests.items()):
            published = os.path.join(folder, dest)
            if os.path.exists(published) and not same_bytes(src, published):
                raise Refused(f"{dest} is published already, with other contents: apt would refuse the new file "
                              f"({src}) against the checksum its users hold. Publish it under a new version.")
    elif os.path.exists(folder):
        raise Refused(f"--out {folder} is not a folder")
    for dest, src in sorted(dests.items()):
        print(f"{src}\t{dest}")


def compare_versions(a, b):
    if a == b:
        return 0
    return -1 if subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0 else 1


def read_index(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    elif data[:6] == b"\xfd7zXZ\x00":
        data = lzma.decompress(data)
    return data.decode("utf-8", errors="replace")


def stanza_files(fields):
    """The pool files one stanza of Packages or Sources names."""
    if "Filename" in fields:
        return [fields["Filename"]]
    directory = fields.get("Directory", "")
    return [os.path.join(directory, f["name"]) for f in fields.get("Files", [])]


def stanzas(text):
    """(raw text, fields) of each stanza of an index, as apt-ftparchive wrote it."""
    for raw in re.split(r"\n\n+", text.strip("\n")):
        if raw.strip():
            yield raw, deb822.Packages(raw) if re.search(r"^Filename:", raw, re.M) else deb822.Sources(raw)


def current_indices(folder):
    """The plain indices the folder's Release files name, by path."""
    found = []
    for suite in SUITES:
        release = os.path.join(folder, "dists", suite, "Release")
        if not os.path.isfile(release):
            continue
        with open(release, encoding="utf-8") as f:
            fields = deb822.Release(f)
        for entry in fields.get("SHA256", []):
            found.append((suite, entry["name"], entry["sha256"]))
    return found


def named_by_indices(folder):
    """The pool files the folder's current plain indices name."""
    named = set()
    for suite, name, _ in current_indices(folder):
        path = os.path.join(folder, "dists", suite, name)
        if os.path.basename(name) in ("Packages", "Sources") and os.path.isfile(path):
            for _, fields in stanzas(read_index(path)):
                named.update(stanza_files(fields))
    return named


def keep(folder, n, held_path):
    pool = os.path.join(folder, "pool")
    versions = {}  # source -> {source version: [paths]}
    for top, _, files in os.walk(pool):
        for name in files:
            path = os.path.join(top, name)
            if name.endswith(".deb"):
                fields = deb822.Deb822(subprocess.run(["dpkg-deb", "--field", path], capture_output=True, text=True,
                                                      check=True).stdout)
                source, source_version = fields["Package"], fields["Version"]
                if fields.get("Source"):
                    m = re.fullmatch(r"(\S+)(?: \((\S+)\))?", fields["Source"].strip())
                    source, source_version = m.group(1), m.group(2) or fields["Version"]
                versions.setdefault(source, {}).setdefault(source_version, []).append(path)
            elif name.endswith(".dsc"):
                with open(path, encoding="utf-8") as f:
                    dsc = deb822.Dsc(f)
                paths = [path] + [os.path.join(top, f["name"]) for f in dsc.get("Files", [])]
                versions.setdefault(dsc["Source"], {}).setdefault(dsc["Version"], []).extend(paths)
    listed = {os.path.join(folder, p) for p in named_by_indices(folder)}
    staying, going = set(), []
    for by_version in versions.values():
        ordered = sorted(by_version, key=functools.cmp_to_key(compare_versions), reverse=True)
        for i, version in enumerate(ordered):
            (going.extend if i >= n else staying.update)(by_version[version])
    held = set()
    for path in going:
        if path in staying or not os.path.exists(path):
            continue  # a tarball that a kept version names too
        if path in listed:
            held.add(path)
        else:
            os.remove(path)
            print(os.path.relpath(path, folder))
    for top, _, _ in os.walk(pool, topdown=False):
        if top != pool and not os.listdir(top):
            os.rmdir(top)
    with open(held_path, "w", encoding="utf-8") as f:
        f.writelines(os.path.relpath(p, folder) + "\n" for p in sorted(held))


def unlist(held_path, indices):
    with open(held_path, encoding="utf-8") as f:
        held = set(f.read().split())
    for index in indices:
        with open(index, encoding="utf-8") as f:
            text = f.read()
        kept = [raw for raw, fields in stanzas(text) if not held.intersection(stanza_files(fields))]
        with open(index, "w", encoding="utf-8") as f:
            f.write("".join(raw + "\n\n" for raw in kept))


def answered(folder, text):
    """Whether the pool still holds some listed version of each package."""
    offered = {}
    for _, fields in stanzas(text):
        files = [f for f in stanza_files(fields) if "Filename" in fields or f.endswith(".dsc")]
        key = (fields.get("Package"), fields.get("Architecture") if "Filename" in fields else "source")
        present = any(os.path.isfile(os.path.join(folder, f)) for f in files)
        offered[key] = offered.get(key, False) or present
    return all(offered.values())


def byhash(folder):
    named = {digest for _, _, digest in current_indices(folder)}
    for top, _, files in os.walk(os.path.join(folder, "dists")):
        if not top.endswith(os.path.join("by-hash", "SHA256")):
            continue
        for name in sorted(files):
            path = os.path.join(top, name)
            if name not in named and not answered(folder, read_index(path)):
                os.remove(path)
                print(os.path.relpath(path, folder))


def named(folder):
    paths = set()
    for suite, name, digest in current_indices(folder):
        index_dir = os.path.join("dists", suite, os.path.dirname(name))
        paths.update({os.path.join("dists", suite, name), os.path.join(index_dir, "by-hash", "SHA256", digest)})
    paths.update(named_by_indices(folder))
    for p in sorted(paths):
        print(p)


def dates(folder):
    for suite in SUITES:
        release = os.path.join(folder, "dists", suite, "Release")
        if os.path.isfile(release):
            with open(release, encoding="utf-8") as f:
                date = deb822.Release(f).get("Date", "")
            parsed = email.utils.parsedate_tz(date)
            if parsed is None:
                raise Refused(f"{release} has no Date that can be read ('{date}')")
            print(f"{suite} {email.utils.mktime_tz(parsed)}")


def main():
    usage = ("Usage: scripts/apt_repository_pool.py plan FOLDER CONTROL ARCHS FILE... | keep FOLDER N HELD"
             " | unlist HELD INDEX... | byhash FOLDER | named FOLDER | dates FOLDER | foreign FOLDER")
    args = sys.argv[1:]
    verbs = {"plan": (lambda a: len(a) >= 3, lambda a: plan(a[0], a[1], a[2], a[3:])),
             "keep": (lambda a: len(a) == 3 and a[1].isdigit(), lambda a: keep(a[0], int(a[1]), a[2])),
             "unlist": (lambda a: len(a) >= 1, lambda a: unlist(a[0], a[1:])),
             "byhash": (lambda a: len(a) == 1, lambda a: byhash(a[0])),
             "named": (lambda a: len(a) == 1, lambda a: named(a[0])),
             "dates": (lambda a: len(a) == 1, lambda a: dates(a[0])),
             "foreign": (lambda a: len(a) == 1, lambda a: foreign(a[0]))}
    if args in (["-h"], ["--help"]):
        print(usage + "\n\n" + __doc__)
    elif args and args[0] in verbs and verbs[args[0]][0](args[1:]):
        try:
            verbs[args[0]][1](args[1:])
        except Refused as e:
            sys.exit(str(e))
    else:
        sys.exit(usage)


if __name__ == "__main__":
    main()
