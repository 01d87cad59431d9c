#!/usr/bin/env python3
"""The pool's housekeeping for scripts/apt-repository.

keep FOLDER N
    Leaves in FOLDER/pool the newest N versions of each binary package (by
    name and architecture) and of each source package; older ones go, a
    source package with the files it names. Prints each file removed.

byhash FOLDER
    Removes from FOLDER/dists/*/*/*/by-hash/SHA256/ each index that offers a
    package none of whose versions listed there is still in the pool: a
    client holding it could install nothing of that package, so it has
    served its time. An index that the pool still answers stays, which is
    what lets a client whose update read the previous Release finish
    against the folder as the next publish left it. Prints each file
    removed.
"""
import functools
import gzip
import lzma
import os
import subprocess
import sys


def compare_versions(a, b):
    if a == b:
        return 0
    lower = subprocess.run(["dpkg", "--compare-versions", a, "lt", b]).returncode == 0
    return -1 if lower else 1


def paragraphs(text):
    """deb822 paragraphs as dicts; continuation lines join their field."""
    for block in text.split("\n\n"):
        fields, last = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and last:
                fields[last] += "\n" + line.strip()
            elif ":" in line:
                last, value = line.split(":", 1)
                fields[last] = value.strip()
        if fields:
            yield fields


def dsc_files(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        fields = next(paragraphs(f.read().replace("\r", "")), {})
    names = [line.split()[-1] for line in fields.get("Files", "").splitlines() if line.strip()]
    return fields, names


def keep(folder, n):
    pool = os.path.join(folder, "pool")
    groups = {}  # (kind, name, arch) -> {version: [paths]}
    for top, _, files in os.walk(pool):
        for name in files:
            path = os.path.join(top, name)
            if name.endswith(".deb"):
                out = subprocess.run(["dpkg-deb", "-f", path, "Package", "Version", "Architecture"],
                                     capture_output=True, text=True, check=True).stdout
                fields = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
                key = ("deb", fields["Package"], fields["Architecture"])
                groups.setdefault(key, {}).setdefault(fields["Version"], []).append(path)
            elif name.endswith(".dsc"):
                fields, parts = dsc_files(path)
                key = ("dsc", fields["Source"], "source")
                paths = [path] + [os.path.join(top, p) for p in parts]
                groups.setdefault(key, {}).setdefault(fields["Version"], []).extend(paths)
    still_named = set()
    going = []
    for versions in groups.values():
        ordered = sorted(versions, key=functools.cmp_to_key(compare_versions), reverse=True)
        for i, version in enumerate(ordered):
            if i >= n:
                going.extend(versions[version])
            else:
                still_named.update(versions[version])
    # A file two source versions name (a shared tarball) stays while one does.
    for path in going:
        if path not in still_named and os.path.exists(path):
            os.remove(path)
            print(os.path.relpath(path, folder))
    for top, dirs, files in os.walk(pool, topdown=False):
        if top != pool and not os.listdir(top):
            os.rmdir(top)


def read_index(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    elif data[:6] == b"\xfd7zXZ\x00":
        data = lzma.decompress(data)
    return data.decode("utf-8", errors="replace")


def answered(folder, text):
    """Whether the pool still holds some listed version of each package."""
    offered = {}
    for fields in paragraphs(text):
        if "Filename" in fields:
            key = (fields.get("Package"), fields.get("Architecture"))
            files = [fields["Filename"]]
        else:
            key = (fields.get("Package"), "source")
            files = [os.path.join(fields.get("Directory", ""), line.split()[-1])
                     for line in fields.get("Files", "").splitlines()
                     if line.strip().endswith(".dsc")]
        present = any(os.path.isfile(os.path.join(folder, f)) for f in files)
        offered[key] = offered.get(key, False) or present
    return all(offered.values())


def byhash(folder):
    dists = os.path.join(folder, "dists")
    for top, _, files in os.walk(dists):
        if not top.endswith(os.path.join("by-hash", "SHA256")):
            continue
        for name in sorted(files):
            path = os.path.join(top, name)
            if not answered(folder, read_index(path)):
                os.remove(path)
                print(os.path.relpath(path, folder))


def main():
    usage = "Usage: scripts/apt_repository_pool.py keep FOLDER N | byhash FOLDER"
    if sys.argv[1:] in (["-h"], ["--help"]):
        print(usage + "\n\n" + __doc__)
    elif len(sys.argv) == 4 and sys.argv[1] == "keep":
        keep(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "byhash":
        byhash(sys.argv[2])
    else:
        sys.exit(usage)


if __name__ == "__main__":
    main()
