#!/usr/bin/env python3
"""Compares two build artefacts byte for byte; where they differ, says where
first: the member of a .deb, the file inside its tar archives, a source
tarball or a zip, the header field or section of a Windows executable, or the file inside
an NSIS installer (with 7z, where it is installed). Exit status 0 when the
two are identical, 1 when they differ, 2 when they cannot be read."""

import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def first_byte(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def ar_members(data):
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, at = [], 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[0:16].decode().rstrip().rstrip("/")
        size = int(header[48:58].decode().strip())
        members.append((name, header, data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


def describe_ar_header(a, b):
    fields = [("name", 0, 16), ("time", 16, 28), ("owner", 28, 34), ("group", 34, 40), ("mode", 40, 48),
              ("size", 48, 58)]
    for field, start, end in fields:
        if a[start:end] != b[start:end]:
            return "its %s: %s against %s" % (field, a[start:end].decode().strip(), b[start:end].decode().strip())
    return "its header"


def tar_difference(name, a, b):
    with tarfile.open(fileobj=io.BytesIO(a)) as ta, tarfile.open(fileobj=io.BytesIO(b)) as tb:
        ma, mb = ta.getmembers(), tb.getmembers()
        for x, y in zip(ma, mb):
            if x.name != y.name:
                return "%s: the files come in another order, %s against %s" % (name, x.name, y.name)
            for field in ("mode", "uid", "gid", "uname", "gname", "mtime", "size", "type", "linkname"):
                if getattr(x, field) != getattr(y, field):
                    return "%s: %s, its %s: %r against %r" % (name, x.name, field, getattr(x, field), getattr(y, field))
            if x.isfile():
                ca, cb = ta.extractfile(x).read(), tb.extractfile(y).read()
                if ca != cb:
                    return "%s: %s, its content from byte %d" % (name, x.name, first_byte(ca, cb))
        if len(ma) != len(mb):
            longer, other = (ma, "first") if len(ma) > len(mb) else (mb, "second")
            return "%s: only the %s has %s" % (name, other, longer[min(len(ma), len(mb))].name)
    return "%s: the same files, compressed differently" % name


def unpacked(member):
    """The bytes of a tar inside a .deb, whatever it is compressed with."""
    name, _, data = member
    if name.endswith(".zst"):
        return subprocess.run(["zstd", "-dc"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return data  # tarfile opens gzip, xz and bzip2 itself


def deb_difference(a, b):
    """Every member that differs, so that a file in data.tar is named even
    where its checksum in control.tar's md5sums differs first."""
    ma, mb = ar_members(a), ar_members(b)
    if [m[0] for m in ma] != [m[0] for m in mb]:
        return "the members differ: %s against %s" % (" ".join(m[0] for m in ma), " ".join(m[0] for m in mb))
    said = []
    for x, y in zip(ma, mb):
        if x[2] != y[2]:
            if ".tar" in x[0]:
                said.append(tar_difference(x[0], unpacked(x), unpacked(y)))
            else:
                said.append("%s, its content from byte %d" % (x[0], first_byte(x[2], y[2])))
        elif x[1] != y[1]:
            said.append("%s, %s" % (x[0], describe_ar_header(x[1], y[1])))
    return "; ".join(said) if said else "the archive itself"


def zip_difference(path_a, path_b):
    with zipfile.ZipFile(path_a) as za, zipfile.ZipFile(path_b) as zb:
        ia, ib = za.infolist(), zb.infolist()
        for x, y in zip(ia, ib):
            if x.filename != y.filename:
                return "the files come in another order: %s against %s" % (x.filename, y.filename)
            for field in ("date_time", "external_attr", "create_system", "compress_type", "extra", "comment"):
                if getattr(x, field) != getattr(y, field):
                    return "%s, its %s: %r against %r" % (x.filename, field, getattr(x, field), getattr(y, field))
            ca, cb = za.read(x), zb.read(y)
            if ca != cb:
                return "%s, its content from byte %d" % (x.filename, first_byte(ca, cb))
        if len(ia) != len(ib):
            return "one has %d files, the other %d" % (len(ia), len(ib))
    return "the archive's own records"


def pe_difference(a, b, offset):
    """Names the part of a Windows executable that holds the byte at offset."""
    try:
        pe = struct.unpack_from("<I", a, 0x3C)[0]
        coff = pe + 4
        sections, optional_size = struct.unpack_from("<H", a, coff + 2)[0], struct.unpack_from("<H", a, coff + 16)[0]
        if coff + 4 <= offset < coff + 8:
            return "the header's time stamp (TimeDateStamp): %d against %d" % (
                struct.unpack_from("<I", a, coff + 4)[0], struct.unpack_from("<I", b, coff + 4)[0])
        optional = coff + 20
        if optional + 64 <= offset < optional + 68:
            return "the header's checksum"
        table = optional + optional_size
        if offset < table + 40 * sections:
            return "the headers, at byte %d" % offset
        end = 0
        for i in range(sections):
            entry = table + 40 * i
            name = a[entry:entry + 8].rstrip(b"\0").decode(errors="replace")
            size, start = struct.unpack_from("<II", a, entry + 16)
            end = max(end, start + size)
            if start <= offset < start + size:
                return "section %s, %d bytes in" % (name, offset - start)
        if offset >= end:
            return "the data after the sections (an installer's payload), %d bytes in" % (offset - end)
    except (struct.error, UnicodeDecodeError):
        pass
    return "byte %d" % offset


def installer_listing(path):
    """The files of an NSIS installer in its own order, with the time each
    carries (empty when none), as 7z reads them."""
    listing = subprocess.run(["7z", "l", "-slt", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             check=True).stdout.decode(errors="replace")
    files, current = [], None
    for line in listing.split("\n")[listing.split("\n").index("----------") + 1:]:
        key, _, value = line.partition(" = ")
        if key == "Path":
            current = {"Path": value}
            files.append(current)
        elif current is not None and key in ("Modified", "Attributes"):
            current[key] = value
    return files


def installer_difference(path_a, path_b):
    """Names the first file inside two NSIS installers that differs, where 7z is there to read them."""
    if shutil.which("7z") is None:
        return None
    try:
        la, lb = installer_listing(path_a), installer_listing(path_b)
    except (subprocess.CalledProcessError, ValueError):
        return None
    with tempfile.TemporaryDirectory() as work:
        out = []
        for i, path in enumerate((path_a, path_b)):
            out.append(os.path.join(work, str(i)))
            subprocess.run(["7z", "x", "-y", "-o" + out[i], path], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        for x, y in zip(la, lb):
            if x["Path"] != y["Path"]:
                return "the files come in another order: %s against %s" % (x["Path"], y["Path"])
            for field in ("Modified", "Attributes"):
                if x.get(field) != y.get(field):
                    return "%s, its %s: %r against %r" % (x["Path"], field.lower(), x.get(field), y.get(field))
            contents = []
            for tree in out:
                try:
                    with open(os.path.join(tree, x["Path"]), "rb") as f:
                        contents.append(f.read())
                except OSError:
                    contents.append(None)
            if contents[0] != contents[1] and None not in contents:
                return "%s, its content from byte %d" % (x["Path"], first_byte(contents[0], contents[1]))
        if len(la) != len(lb):
            return "one holds %d files, the other %d" % (len(la), len(lb))
    return None


def difference(path_a, path_b):
    with open(path_a, "rb") as f:
        a = f.read()
    with open(path_b, "rb") as f:
        b = f.read()
    if a == b:
        return None
    offset = first_byte(a, b)
    where = "byte %d" % offset
    if a.startswith(b"!<arch>\n") and b.startswith(b"!<arch>\n"):
        where = deb_difference(a, b)
    elif zipfile.is_zipfile(path_a) and zipfile.is_zipfile(path_b):
        where = zip_difference(path_a, path_b)
    elif a.startswith(b"MZ"):
        where = pe_difference(a, b, offset)
        inside = installer_difference(path_a, path_b) if "payload" in where else None
        if inside:
            where += "; inside: " + inside
    elif path_a.endswith((".tar.xz", ".tar.gz")):
        where = tar_difference(os.path.basename(path_a), a, b)
    elif path_a.endswith(".html"):
        where += " (line %d)" % (a[:offset].count(b"\n") + 1)
    return "%s and %s differ (%d and %d bytes): first in %s" % (path_a, path_b, len(a), len(b), where)


def main():
    usage = "Usage: tests/reproducible/first_difference.py FIRST SECOND"
    if sys.argv[1:] in (["-h"], ["--help"]):
        print(usage + "\n\n" + __doc__)
        return 0
    if len(sys.argv) != 3:
        print(usage, file=sys.stderr)
        return 2
    try:
        said = difference(sys.argv[1], sys.argv[2])
    except (OSError, ValueError, tarfile.TarError, zipfile.BadZipFile, subprocess.CalledProcessError) as e:
        print("cannot compare %s and %s: %s" % (sys.argv[1], sys.argv[2], e), file=sys.stderr)
        return 2
    if said is None:
        print("same: %s" % os.path.basename(sys.argv[1]))
        return 0
    print(said)
    return 1


if __name__ == "__main__":
    sys.exit(main())
