#!/usr/bin/env python3
"""Builds real NTFS images with mkntfs and ntfs-3g for the end-to-end tests.

Each image follows a recipe: files of the kinds users lose are written through
an ntfs-3g mount, most of them deleted, and the volume is unmounted cleanly.
Next to every image a manifest (JSON) records what each file was: its path, its
MFT record number, its content hash, whether it was deleted and whether the
undelete list is expected to show it.

Images are cached in the output folder under a name that carries a hash of the
recipe and of this script, and are built under a temporary name that is renamed
only once the build is complete, so an interrupted build is never reused.

Python standard library only. Needs root (or FUSE rights), /dev/fuse, mkntfs,
ntfs-3g and fusermount; The Sleuth Kit's istat is used to verify that the
volume really holds what the recipe asked for (fragments, attribute lists).

Usage: ntfsimg.py OUTDIR [NAME...]   (no NAME: every recipe)
       ntfsimg.py --list
"""

from __future__ import annotations

import errno
import fcntl
import glob
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# ---------------------------------------------------------------------------
# Recipes. Every key changes the cache hash, so a change rebuilds the image.

# Sizes of resident tiny files: they start past offset 0x1B0 of a 1024-byte
# record, so 100 and 300 bytes cross the update-sequence stride at 510 and the
# 700-byte one only stays resident in 4096-byte records.
TINY_SIZES = [10, 100, 300, 500, 700]

FULL = {
    "tiny": True, "empty": True, "contiguous": True, "sparse": True,
    "extended": True, "names": True, "long_name": True, "attrs": True,
    "deleted_dir": True, "same_name": True, "ads": True, "in_use": True,
    "recycle": True, "clean_names": True,
}

RECIPES = {
    # 512-byte clusters: the clusters-per-record byte is +2 (two clusters).
    "c512": {"size_mib": 24, "sector": 512, "cluster": 512,
             "features": FULL, "gaps": {"files": 12, "clusters": 3},
             "attrlist": {"clusters": 4000}},
    # The common Windows layout: 4 KiB clusters, 1 KiB records (byte 0xF6).
    "c4096": {"size_mib": 48, "sector": 512, "cluster": 4096,
              "features": FULL, "gaps": {"files": 12, "clusters": 2},
              "attrlist": {"clusters": 4000}},
    # 64 KiB clusters: files smaller than a cluster, big cluster arithmetic.
    "c64k": {"size_mib": 96, "sector": 512, "cluster": 65536,
             "features": FULL, "gaps": {"files": 10, "clusters": 1},
             "attrlist": None},
    # 4096-byte sectors and records: clusters-per-record byte +1.
    "r4k": {"size_mib": 48, "sector": 4096, "cluster": 4096,
            "features": FULL, "gaps": {"files": 12, "clusters": 2},
            "attrlist": {"clusters": 7000}},
    # 2 MiB clusters (sectors-per-cluster byte 0xF7 = 2^9 sectors of 4096)
    # and 4096-byte records (byte 0xF4). mkntfs needs at least ~512 MiB for
    # them; the file is sparse. The Sleuth Kit refuses this geometry, so its
    # files are checked against their original content only.
    "c2m": {"size_mib": 512, "sector": 4096, "cluster": 2097152,
            "features": FULL, "gaps": None, "attrlist": None},
}


# The wizard's end-to-end test (tests/gui): every kind the select files page
# tells apart (images, videos, music by extension, in any case), resident,
# empty, fragmented and same-name files and a Recycle Bin pair; files wholly
# and partly overwritten and an orphan (states), real pictures and texts to
# preview (preview). Kept apart
# from RECIPES, whose images the command-line tests check feature by feature.
GUI_RECIPE = {"size_mib": 48, "sector": 512, "cluster": 4096,
              "features": {"tiny": True, "empty": True, "contiguous": True,
                           "same_name": True, "recycle": True,
                           "deleted_dir": True, "media": True, "in_use": True,
                           "states": True, "preview": True},
              "gaps": {"files": 12, "clusters": 2}, "attrlist": None}

# Names a hostile disk may carry, for the command-line tests of what reaches
# a terminal: every C0 control, DEL, the C1 controls, the bidirectional
# embeddings, overrides and isolates, the line and paragraph separators,
# terminal escape sequences and a name that would forge a row of the
# tab-separated listing. Kept apart from RECIPES, like GUI_RECIPE.
HOSTILE_NAMES = (
    ["c0_%02x_%s_end.txt" % (c, chr(c)) for c in range(1, 0x20)]
    + ["del_\x7f_end.txt",
       "c1_" + "".join(chr(c) for c in range(0x80, 0xA0)) + "_end.txt",
       "evil\n999\t1\tDeleted\tforged.txt",
       "\x1b[2J\x1b[Hcleared.txt",
       "\x1b]0;pwned\x07title.txt",
       "hidden\rrecord.txt",
       "csi_\u009b31mred.txt",
       "invoice_\u202efdp.exe",
       "\u202a\u202b\u202c\u202d_\u2066\u2067\u2068\u2069_end.txt",
       "line\u2028para\u2029_end.txt"]
    # Cells a spreadsheet would run as formulas, and CSV's own characters.
    + ["=1+2.txt", "+cmd.txt", "-rm.txt", "@SUM(A1).txt", 'comma, "quoted".txt'])

HOSTILE_RECIPE = {"size_mib": 16, "sector": 512, "cluster": 4096,
                  "features": {"hostile_names": True, "in_use": True},
                  "gaps": None, "attrlist": None}

# Texts of the recycle-bin companions.
RECYCLE_V1_PATH = "C:\\Users\\u\\Documents\\report.txt"
RECYCLE_V2_PATH = "C:\\Users\\u\\Pictures\\Holiday 2023\\beach.jpg"

ATTR_WORDS = [
    (0x1, "Read Only-"), (0x2, "Hidden-"), (0x4, "System File-"),
    (0x10, "Directory-"), (0x4000, "Encrypted-"), (0x80, "Normal-"),
    (0x200, "Sparse File-"), (0x400, "Reparse Point-"),
    (0x800, "Compressed-"), (0x1000, "Offline-"), (0x2000, "Indexed-"),
    (0x10000000, "Directory-"),
]

FIRST_LISTED_RECORD = 24


def status_text(attributes: int, deleted: bool = True) -> str:
    """The status words the undelete list shows for an attribute word."""
    text = "".join(word for bit, word in ATTR_WORDS if attributes & bit)
    return text + ("Deleted" if deleted else "")


def blob(seed: str, size: int) -> bytes:
    """Deterministic bytes that never repeat within a file."""
    return hashlib.shake_256(seed.encode("utf-8")).digest(size) if size else b""


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def sha256_file(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def filetime(unix_seconds: float) -> int:
    return int(unix_seconds * 10_000_000) + 116444736000000000


def recycle_companion_v1(path: str, size: int, deleted_at: float) -> bytes:
    """Windows Vista to 8.1 layout: the path at offset 24, 520 bytes."""
    name = path.encode("utf-16-le")
    return (struct.pack("<qqQ", 1, size, filetime(deleted_at))
            + name + b"\0" * (520 - len(name)))


def recycle_companion_v2(path: str, size: int, deleted_at: float) -> bytes:
    """Windows 10 layout: a character count at 24, the path from 28."""
    name = (path + "\0").encode("utf-16-le")
    return (struct.pack("<qqQI", 2, size, filetime(deleted_at), len(name) // 2)
            + name)


# ---------------------------------------------------------------------------
# Recovery depth: the cases a volume made elsewhere holds. Built with
# build(name, outdir, DEPTH_RECIPES[name], populate_depth) (or
# populate_mft_extension); the tests check them against fls and icat.

DEPTH_RECIPES = {
    # Folders (three levels of deleted ones, one whose record was reused),
    # files overwritten wholly and in part, compressed files, Recycle Bin
    # pairs with a live and a deleted companion, named streams.
    "depth": {"size_mib": 48, "sector": 512, "cluster": 4096,
              "mount_options": ",compression", "depth": 1},
    # So many files that the $MFT, in many fragments, moves its $FILE_NAME
    # out of record 0 into an extension record.
    "mftext": {"size_mib": 64, "sector": 512, "cluster": 4096,
               "mftext": {"files": 20000, "kept": 500, "every_big": 8}},
    # One large compressed file for the decompression benchmark.
    "compressed_bench": {"size_mib": 128, "sector": 512, "cluster": 4096,
                         "mount_options": ",compression", "bench_mib": 48},
}


def populate_compressed_bench(b: Builder, recipe: dict) -> None:
    b.mkdir("Packed")
    b.set_attributes("Packed", 0x10 | 0x800)
    size = recipe["bench_mib"] << 20
    # Mostly text, with stretches that don't shrink, as real documents and logs.
    data = bytearray()
    i = 0
    while len(data) < size:
        data += compressible("log%d" % i, 300 * 1024)
        data += blob("bin%d" % i, 20 * 1024)
        i += 1
    # Left in use: ntfs-3g drops the parts of a deleted file that it kept
    # in extension records, and a file this large has them.
    b.write("Packed/big.log", bytes(data[:size]), ["compressed"], listed=False)
    b.keep("Packed/big.log")


def compressible(seed: str, size: int) -> bytes:
    """Text-like bytes that LZNT1 shrinks well."""
    words = [b"alpha ", b"beta ", b"gamma ", b"delta\n", b"kalvero ", b"%s " % seed.encode()]
    out = bytearray()
    i = 0
    while len(out) < size:
        out += words[(i * 7 + len(out) // 97) % len(words)]
        i += 1
    return bytes(out[:size])


def populate_depth(b: Builder, recipe: dict) -> None:
    cs = b.cluster
    # Phase 1, on a fresh volume: the lowest records and clusters, deleted
    # once phase 2 is written. ntfs-3g hands out the lowest free record, and
    # after a remount the lowest free cluster, so phase 3 takes these again.
    b.mkdir("Old")
    b.write("sacrifice1.txt", b"s" * 50, ["sacrifice"])
    b.write("sacrifice2.txt", b"s" * 50, ["sacrifice"])
    b.write("over/one.bin", blob("one", 24 * cs), ["overwritten"])
    b.write("over/two.bin", blob("two", 32 * cs), ["overwritten"])
    b.write("Old/orphan.txt", blob("orphan child", 300), ["orphan"])

    # Phase 2: everything else, deleted only at the very end.
    to_delete = []

    def add(rel, data, tags=(), delete=True):
        b.write(rel, data, tags)
        if delete:
            to_delete.append(rel)

    # Three levels of folders, all deleted with their files.
    add("A/B/C/deep.txt", blob("deep", 2 * cs + 5), ["deep"])
    add("A/B/mid.txt", blob("mid", 700), ["deep"])
    add("A/top.txt", blob("top", 90), ["deep"])
    # Compressed: a folder marked for compression before files are written
    # into it; units that shrink, units that don't, and holes.
    b.mkdir("Packed")
    b.set_attributes("Packed", 0x10 | 0x800)
    add("Packed/text.txt", compressible("text", 200 * 1024 + 333), ["compressed"])
    add("Packed/mixed.bin", compressible("mixed", 70 * 1024) + blob("noise", 90 * 1024)
        + compressible("tail", 5000), ["compressed"])
    b.write_sparse("Packed/holes.bin", [(0, compressible("h1", 20000)),
                                        (256 * 1024, compressible("h2", 9000))],
                   300 * 1024, ["compressed", "sparse"])
    to_delete.append("Packed/holes.bin")
    add("Packed/small.txt", compressible("small", 3000), ["compressed"])
    # Recycle Bin: one companion stays in place, one is deleted too.
    rb = "$Recycle.Bin/S-1-5-21-1-2-3-1001/"
    live = blob("live companion data", 3 * cs + 1)
    add(rb + "$RLIVE01.doc", live, ["recycle", "recycle_live"])
    b.write(rb + "$ILIVE01.doc", recycle_companion_v2(
        "C:\\Users\\u\\Documents\\Plans\\budget.doc", len(live), 1.7e9),
        ["recycle_companion"], listed=False)
    gone = blob("gone companion data", 1234)
    add(rb + "$RGONE02.txt", gone, ["recycle", "recycle_gone"])
    add(rb + "$IGONE02.txt", recycle_companion_v1(
        "C:\\Users\\u\\Desktop\\notes.txt", len(gone), 1.7e9), ["recycle_companion"])
    for rel, original in ((rb + "$RLIVE01.doc", "C:\\Users\\u\\Documents\\Plans\\budget.doc"),
                          (rb + "$RGONE02.txt", "C:\\Users\\u\\Desktop\\notes.txt")):
        b.entries[rel]["original_path"] = original
        b.entries[rel]["restored_name"] = original.rsplit("\\", 1)[1]
    # Named streams.
    add("streams/doc.txt", blob("doc main", 500), ["ads"])
    for stream, data in (("Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=3\r\n"),
                         ("big", blob("big stream", 3 * cs + 7))):
        with open(b.full("streams/doc.txt") + ":" + stream, "wb") as f:
            f.write(data)
        b.entries["streams/doc.txt"].setdefault("streams", {})[stream] = sha256(data)
    add("plain.txt", blob("plain", 5000), ["plain"])

    # Phase 3: a new folder in Old's record (its child becomes an orphan),
    # then a file that takes every free cluster, cut back so that the second
    # half of part.bin's clusters is free again and whole.bin's are not.
    for rel in ("Old/orphan.txt", "over/one.bin", "over/two.bin", "sacrifice1.txt", "sacrifice2.txt"):
        b.delete(rel)
    b.delete("Old")
    b.remount()
    b.mkdir("New")
    b.write("new_owner.txt", b"new", ["owner"], listed=False)
    if not b.entries["Old"].get("record_reused"):
        raise RuntimeError("the folder's record was not reused")
    b.fill("filler.bin")
    filler = os.stat(b.full("filler.bin")).st_ino
    b.remount()
    raw = RawVolume(b.image)

    def clusters(record):
        return data_clusters(raw, record)

    filler_vcn = {lcn: vcn for vcn, lcn in enumerate(clusters(filler)) if lcn is not None}
    taken = {rel: [filler_vcn.get(c) for c in clusters(b.entries[rel]["record"])]
             for rel in ("over/one.bin", "over/two.bin")}
    if any(None in v for v in taken.values()):
        raise RuntimeError("the filler did not take every free cluster")
    # The file the filler reached first stays overwritten; the other gets
    # the second half of its clusters back.
    whole, part = sorted(taken, key=lambda rel: min(taken[rel]))
    half = len(taken[part]) // 2
    cut = min(taken[part][half:])
    if max(taken[whole]) >= cut or max(taken[part][:half]) >= cut:
        raise RuntimeError("the filler took the clusters in an unexpected order: %r" % taken)
    b.entries[whole]["tags"].append("overwritten_whole")
    b.entries[part]["tags"].append("overwritten_part")
    os.truncate(b.full("filler.bin"), cut * cs)
    for rel in to_delete:
        b.delete(rel)
    for d in ("A/B/C", "A/B", "A", "Packed", "streams"):
        b.delete(d)


def populate_mft_extension(b: Builder, recipe: dict) -> None:
    """Writes `files` files, most of them tiny and some a cluster or more
    (their clusters come between the $MFT's own, so it ends up in many
    fragments), then deletes all but `kept`. Only every 97th file is in the
    manifest; the tests take the rest from fls."""
    mftext = recipe["mftext"]
    b.mkdir("many")
    written = []
    for i in range(mftext["files"]):
        rel = "many/f%05d.%s" % (i, "bin" if i % mftext["every_big"] == 0 else "txt")
        data = blob(rel, b.cluster + 17 if i % mftext["every_big"] == 0 else 40)
        if i % 97 == 0:
            b.write(rel, data, ["mftext"])
        else:
            with open(b.full(rel), "wb") as f:
                f.write(data)
        written.append(rel)
    for rel in written[mftext["kept"]:]:
        if rel in b.entries:
            b.delete(rel)
        else:
            os.unlink(b.full(rel))


def mft_name_in_extension(image: str) -> bool:
    """True when record 0 ($MFT) keeps its $FILE_NAME in another record."""
    return not base_has_name(RawVolume(image), 0)


# ---------------------------------------------------------------------------
# Environment


def missing_requirements() -> str | None:
    """Why images can't be built here, or None when they can."""
    if os.geteuid() != 0:
        return "needs root for FUSE mounts of ntfs-3g (running as uid %d)" % os.geteuid()
    if not os.path.exists("/dev/fuse"):
        return "needs /dev/fuse for ntfs-3g mounts"
    for tool in ("mkntfs", "ntfs-3g", "fusermount", "istat", "icat"):
        if shutil.which(tool) is None:
            return "needs %s (Debian packages ntfs-3g, fuse3, sleuthkit)" % tool
    return None


def run(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kw)


def boot_geometry(image: str) -> dict:
    with open(image, "rb") as f:
        boot = f.read(512)
    sector = struct.unpack_from("<H", boot, 0x0B)[0]
    spc = boot[0x0D]
    cluster = sector * (spc if spc <= 0x80 else 1 << (256 - spc))
    per_record = struct.unpack_from("<b", boot, 0x40)[0]
    record = 1 << -per_record if per_record < 0 else per_record * cluster
    return {"sector_size": sector, "cluster_size": cluster,
            "record_size": record, "sectors_per_cluster_byte": spc,
            "clusters_per_record_byte": per_record & 0xFF}


# ---------------------------------------------------------------------------
# Mounting


class Mount:
    """An ntfs-3g mount of an image, in the foreground so that the end of
    the process (every write flushed) can be waited for."""

    def __init__(self, image: str, mountpoint: str, log: str, options: str = ""):
        self.image, self.mountpoint, self.log = image, mountpoint, log
        self.options = options
        self.proc = None

    def __enter__(self):
        os.makedirs(self.mountpoint, exist_ok=True)
        logf = open(self.log, "ab")
        self.proc = subprocess.Popen(
            ["ntfs-3g", "-o", "streams_interface=windows,no_detach" + self.options,
             self.image, self.mountpoint],
            stdout=logf, stderr=logf, stdin=subprocess.DEVNULL)
        logf.close()
        deadline = time.monotonic() + 20
        while not os.path.ismount(self.mountpoint):
            if self.proc.poll() is not None:
                raise RuntimeError("ntfs-3g exited with %d, see %s"
                                   % (self.proc.returncode, self.log))
            if time.monotonic() > deadline:
                self.proc.kill()
                raise RuntimeError("ntfs-3g mount timed out, see %s" % self.log)
            time.sleep(0.02)
        return self

    def __exit__(self, *exc):
        self.unmount()

    def unmount(self):
        if self.proc is None:
            return
        os.sync()
        for attempt in range(50):
            r = subprocess.run(["fusermount", "-u", self.mountpoint],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if r.returncode == 0 or not os.path.ismount(self.mountpoint):
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("cannot unmount %s: %s" % (self.mountpoint, r.stderr))
        # ntfs-3g writes its last metadata on the way out.
        self.proc.wait(timeout=60)
        if self.proc.returncode != 0:
            raise RuntimeError("ntfs-3g ended with %d, see %s"
                               % (self.proc.returncode, self.log))
        self.proc = None


# ---------------------------------------------------------------------------
# The builder: writes through the mount and keeps the manifest.


class Builder:
    def __init__(self, root: str, cluster: int):
        self.root = root
        self.cluster = cluster
        self.entries: dict[str, dict] = {}  # by path on the volume
        self.by_record: dict[int, dict] = {}
        # Files to delete only once their records have Windows' layout.
        self.windows_layout: list[str] = []

    def full(self, rel: str) -> str:
        return os.path.join(self.root, rel)

    # Every allocation may reuse the clusters of files deleted before it.
    def _allocating(self):
        for e in self.entries.values():
            if e["deleted"]:
                e["intact"] = False

    def _register(self, rel: str, kind: str, data: bytes | None, tags, listed):
        st = os.stat(self.full(rel))
        record = st.st_ino
        old = self.by_record.get(record)
        if old is not None and old["path"] != rel:
            # The MFT record of a deleted file was handed to this one.
            old["record_reused"] = True
            old["listed"] = False
        entry = {
            "path": rel, "name": os.path.basename(rel), "kind": kind,
            "record": record, "deleted": False, "listed": False,
            "intact": True, "tags": list(tags),
        }
        if data is not None:
            entry["size"] = len(data)
            entry["sha256"] = sha256(data)
        self.entries[rel] = entry
        self.by_record[record] = entry
        return entry

    def mkdir(self, rel: str, tags=()):
        parent = os.path.dirname(rel)
        if parent and parent not in self.entries:
            self.mkdir(parent)
        os.mkdir(self.full(rel))
        return self._register(rel, "dir", None, tags, False)

    def write(self, rel: str, data: bytes, tags=(), listed=True):
        parent = os.path.dirname(rel)
        if parent and parent not in self.entries:
            self.mkdir(parent)
        self._allocating()
        with open(self.full(rel), "wb") as f:
            f.write(data)
        e = self._register(rel, "file", data, tags, listed)
        e["will_list"] = listed
        return e

    def write_sparse(self, rel: str, pieces: list[tuple[int, bytes]], size: int,
                     tags=()):
        """A file written only at the given offsets (the rest is holes)."""
        self._allocating()
        image = bytearray(size)
        fd = os.open(self.full(rel), os.O_CREAT | os.O_WRONLY | os.O_TRUNC)
        try:
            for off, piece in pieces:
                os.pwrite(fd, piece, off)
                image[off:off + len(piece)] = piece
            os.ftruncate(fd, size)
        finally:
            os.close(fd)
        e = self._register(rel, "file", bytes(image), tags, True)
        e["will_list"] = True
        return e

    def set_attributes(self, rel: str, attributes: int):
        os.setxattr(self.full(rel), "system.ntfs_attrib_be",
                    struct.pack(">I", attributes))

    def snapshot(self, e: dict):
        """Attributes and times as they stand in $STANDARD_INFORMATION."""
        path = self.full(e["path"])
        e["attributes"] = struct.unpack(
            ">I", os.getxattr(path, "system.ntfs_attrib_be"))[0]
        times = struct.unpack("<4Q", os.getxattr(path, "system.ntfs_times"))
        e["created_filetime"], e["modified_filetime"] = times[0], times[1]

    def delete(self, rel: str):
        e = self.entries[rel]
        self.snapshot(e)
        if e["kind"] == "dir":
            for sub in sorted(self.entries, reverse=True):
                if sub.startswith(rel + "/") and not self.entries[sub]["deleted"]:
                    self.delete(sub)
            os.rmdir(self.full(rel))
        else:
            os.unlink(self.full(rel))
        e["deleted"] = True
        if e["kind"] == "file":
            e["listed"] = (e.get("will_list", True)
                           and not e.get("record_reused")
                           and e["record"] >= FIRST_LISTED_RECORD
                           and not e["attributes"] & 0x16)
            e["status"] = status_text(e["attributes"])

    def keep(self, rel: str):
        """A file that stays in use: it must never be listed."""
        self.snapshot(self.entries[rel])

    # -- whole-volume steps ------------------------------------------------

    def fill(self, rel: str) -> int:
        """Writes one in-use file until the volume is full."""
        self._allocating()
        fd = os.open(self.full(rel), os.O_CREAT | os.O_WRONLY)
        size = 0
        try:
            for chunk in (1 << 20, self.cluster):
                piece = b"\xf1" * chunk
                while True:
                    try:
                        n = os.write(fd, piece)
                    except OSError as err:
                        if err.errno != errno.ENOSPC:
                            raise
                        break
                    size += n
                    if n < chunk:
                        break
        finally:
            os.close(fd)
        e = self._register(rel, "file", None, ["filler"], False)
        e["size"] = os.stat(self.full(rel)).st_size
        return e["size"]

    def grow_until_full(self, rels: list[str], step: int, limit: int):
        """Appends `step` bytes to each file in turn until the volume is full
        (or `limit` rounds): files growing into the same free space take
        turns, so each of them ends up in many fragments."""
        self._allocating()
        fds = [os.open(self.full(r), os.O_WRONLY | os.O_APPEND) for r in rels]
        contents = [bytearray() for _ in rels]
        try:
            done = False
            for i in range(limit):
                for k, fd in enumerate(fds):
                    piece = blob("%s/%d" % (rels[k], i), step)
                    try:
                        n = os.write(fd, piece)
                    except OSError as err:
                        if err.errno != errno.ENOSPC:
                            raise
                        done = True
                        break
                    contents[k] += piece[:n]
                    if n < step:
                        done = True
                        break
                if done:
                    break
        finally:
            for fd in fds:
                os.close(fd)
        for k, rel in enumerate(rels):
            data = bytes(contents[k])
            if os.stat(self.full(rel)).st_size != len(data):
                raise RuntimeError("%s: size does not match what was written" % rel)
            e = self.entries[rel]
            e["size"], e["sha256"] = len(data), sha256(data)


# ---------------------------------------------------------------------------
# Pictures and texts a preview can show, made here byte by byte.

PREVIEW_TEXT_UTF8 = "Einkaufsliste für Müller\n\tÄpfel\r\nBirnen \x1b[31m rot\n" + "Zeile\n" * 2000
PREVIEW_TEXT_UTF16 = "Привет, мир!\r\nSecond line\r\n"


def halves_pixel(x: int, y: int, width: int) -> tuple[int, int, int]:
    """Red on the left half, blue on the right: easy to tell apart on screen."""
    return (220, 30, 30) if x < width // 2 else (30, 60, 220)


def png_bytes(width: int, height: int) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + b"".join(bytes(halves_pixel(x, y, width)) for x in range(width))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bmp_bytes(width: int, height: int) -> bytes:
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for y in range(height - 1, -1, -1):  # bottom-up rows, BGR
        row = b"".join(bytes(reversed(halves_pixel(x, y, width))) for x in range(width))
        pixels += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


# ---------------------------------------------------------------------------
# What goes on a volume


def populate(b: Builder, recipe: dict) -> None:
    f = recipe["features"]
    cs = b.cluster
    to_delete: list[str] = []

    def add(rel, data, tags=(), delete=True, listed=True):
        b.write(rel, data, tags, listed)
        if delete:
            to_delete.append(rel)

    if f.get("states"):
        # First of all, so that their records and clusters are the lowest:
        # once everything else is written (and the volume filled), they are
        # deleted and a new folder takes Old's record (orphan.txt's parent
        # is gone), a kept file the sacrifices' records and the clusters of
        # one draft and of half of the other.
        b.mkdir("Old")
        b.write("Gone/sacrifice1.txt", b"s" * 50, ["sacrifice"])
        b.write("Gone/sacrifice2.txt", b"s" * 50, ["sacrifice"])
        b.write("Gone/draft_a.bin", blob("draft a", 6 * cs), ["overwritten"])
        b.write("Gone/draft_b.bin", blob("draft b", 6 * cs), ["overwritten"])
        b.write("Old/orphan.txt", blob("orphan", 300), ["orphan"])

    if f.get("tiny"):
        for n in TINY_SIZES:
            add("tiny/tiny_%d.txt" % n, blob("tiny%d" % n, n), ["resident"])
    if f.get("empty"):
        add("empty.txt", b"", ["empty"])
    if f.get("contiguous"):
        add("Documents/contiguous.bin", blob("contig", 5 * cs + 123),
            ["contiguous"])
        add("Pictures/big_photo.jpg", blob("photo", 3 * cs + 1), ["contiguous"])
    if f.get("sparse"):
        size = 64 * cs + 777
        b.write_sparse("sparse.bin", [(40 * cs, blob("sparse", cs + 5))],
                       size, ["sparse"])
        to_delete.append("sparse.bin")
    if f.get("extended"):
        # Grown by truncate: bytes past the initialized size read as zeros.
        data = blob("extended", cs + 100)
        b.write("extended.bin", data, ["extended"])
        os.truncate(b.full("extended.bin"), 3 * cs + 5)
        e = b.entries["extended.bin"]
        full = data + bytes(3 * cs + 5 - len(data))
        e["size"], e["sha256"] = len(full), sha256(full)
        to_delete.append("extended.bin")
    if f.get("names"):
        for name in ("café résumé.txt", "Привет мир.txt", "日本語のメモ.txt",
                     "фото_😀🎉.jpg", "naïve—ünïcödé €.pdf"):
            add("names/" + name, blob(name, 321), ["unicode"])
    if f.get("long_name"):
        # 255 UTF-16 units, 506 bytes of UTF-8: longer than a Linux name.
        add("names/" + "Ж" * 251 + ".txt", blob("long", 200), ["long_name"])
    if f.get("attrs"):
        for name, attributes, tag in (("hidden.txt", 0x22, "hidden"),
                                      ("system.txt", 0x24, "system"),
                                      ("hidden_system.dat", 0x26, "hidden"),
                                      ("readonly.txt", 0x21, "readonly")):
            add("attrs/" + name, blob(name, 1500), [tag])
            b.set_attributes("attrs/" + name, attributes)
    if f.get("deleted_dir"):
        b.mkdir("Trip")
        add("Trip/IMG_0001.jpg", blob("trip1", 2 * cs + 17), ["in_deleted_dir"])
        add("Trip/notes.txt", blob("trip2", 90), ["in_deleted_dir"])
        b.mkdir("Trip/day2")
        add("Trip/day2/IMG_0002.jpg", blob("trip3", cs + 1), ["in_deleted_dir"])
    if f.get("same_name"):
        add("work/a/report.txt", blob("report-a", 1234), ["same_name"])
        add("work/b/report.txt", blob("report-b", 2345), ["same_name"])
        add("work/c/report.txt", blob("report-c", 45), ["same_name"])
    if f.get("ads"):
        add("ads.txt", blob("ads-main", 100), ["ads"])
        with open(b.full("ads.txt:secret"), "wb") as s:
            s.write(blob("ads-stream", 3000))
    if f.get("clean_names"):
        # Characters a Windows name can't hold, and a name that would climb
        # out of the destination folder where backslash separates.
        add('clean/what?*<is>|"this".txt', blob("clean1", 77), ["clean_name"])
        add("clean/..\\..\\escape.txt", blob("clean2", 66), ["clean_name"])
        add("clean/tab\tname.txt", blob("clean3", 55), ["clean_name"])
    if f.get("recycle"):
        rb = "$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001/"
        report = blob("recycled report", 2222)
        add(rb + "$RAB12CD.txt", report, ["recycle", "recycle_data"])
        add(rb + "$IAB12CD.txt",
            recycle_companion_v1(RECYCLE_V1_PATH, len(report), 1.7e9),
            ["recycle", "recycle_companion"])
        photo = blob("recycled photo", 3 * cs + 9)
        add(rb + "$RXY34ZW.jpg", photo, ["recycle", "recycle_data"])
        add(rb + "$IXY34ZW.jpg",
            recycle_companion_v2(RECYCLE_V2_PATH, len(photo), 1.7e9),
            ["recycle", "recycle_companion"])
        # A "$R" file whose companion is gone keeps its own name, and so do
        # names that only look alike: a lower-case "$r", no full stop at
        # index 8. Their would-be companions point elsewhere.
        add(rb + "$RQQ11QQ.pdf", blob("orphan", 500), ["recycle_orphan"])
        add(rb + "$rLC12AB.txt", blob("lower r", 40), ["recycle_lookalike"])
        add(rb + "$ILC12AB.txt",
            recycle_companion_v2("C:\\wrong\\lower.txt", 40, 1.7e9),
            ["recycle_companion"])
        add(rb + "$RNOEXT12", blob("no dot", 41), ["recycle_lookalike"])
        add(rb + "$INOEXT12",
            recycle_companion_v1("C:\\wrong\\noext.txt", 41, 1.7e9),
            ["recycle_companion"])
        for rel, restored in ((rb + "$RAB12CD.txt", RECYCLE_V1_PATH),
                              (rb + "$RXY34ZW.jpg", RECYCLE_V2_PATH)):
            e = b.entries[rel]
            e["restored_name"] = restored.rsplit("\\", 1)[1]
    if f.get("media"):
        for rel, size in (("Pictures/Photo.JPG", 2 * cs + 7), ("Pictures/PHOTO.jpg", 300),
                          ("Pictures/logo.png", 1900), ("Pictures/scan.jpeg", 800),
                          ("Videos/holiday.MP4", 4 * cs + 11), ("Videos/clip.mkv", 3000),
                          ("Videos/movie.mpeg", 900), ("Music/track.wma", cs + 3),
                          ("Music/song.mp3", 2 * cs + 1), ("Music/bitmp3", 333)):
            add(rel, blob(rel, size), ["media"])
    if f.get("preview"):
        add("Preview/chart.png", png_bytes(160, 120), ["preview", "picture"])
        add("Preview/tiles.bmp", bmp_bytes(90, 60), ["preview", "picture"])
        add("Preview/shopping.txt", PREVIEW_TEXT_UTF8.encode("utf-8"), ["preview", "text"])
        add("Preview/greeting.txt", b"\xff\xfe" + PREVIEW_TEXT_UTF16.encode("utf-16-le"), ["preview", "text"])
    if f.get("hostile_names"):
        for i, name in enumerate(HOSTILE_NAMES):
            add("hostile/" + name, blob("hostile%d" % i, 100 + i), ["hostile_name"])
    if f.get("in_use"):
        for rel, data in (("keep/in_use.txt", blob("in use", 400)),
                          ("keep/in_use_big.bin", blob("in use big", 4 * cs))):
            b.write(rel, data, ["in_use"], listed=False)

    gaps = recipe.get("gaps")
    attrlist = recipe.get("attrlist")
    if gaps or attrlist:
        # Fragmentation needs a full volume: the allocator then has no choice
        # but the holes left by deleted files or a shrunk filler.
        names = []
        if gaps:
            add("frag/gappy.bin", b"", ["fragmented"])
            for i in range(2 * gaps["files"]):
                add("frag/small_%02d.dat" % i,
                    blob("small%d" % i, gaps["clusters"] * cs),
                    ["gap_maker"], delete=False)
        many = ["frag/many_runs_a.bin", "frag/many_runs_win.bin",
                "frag/many_runs_b.bin"]
        if attrlist:
            for name in many:
                b.write(name, b"", ["attribute_list"])
        b.fill("frag/filler.bin")
        if gaps:
            for i in range(1, 2 * gaps["files"], 2):
                b.delete("frag/small_%02d.dat" % i)
            b.grow_until_full(["frag/gappy.bin"], cs, 1 << 30)
            for i in range(0, 2 * gaps["files"], 2):
                to_delete.append("frag/small_%02d.dat" % i)
        if attrlist:
            filler = b.full("frag/filler.bin")
            os.truncate(filler, os.stat(filler).st_size - attrlist["clusters"] * cs)
            b.entries["frag/filler.bin"]["size"] = os.stat(filler).st_size
            b.grow_until_full(many, cs, attrlist["clusters"])
            # ntfs-3g drops the name of this one when it deletes it.
            to_delete.append("frag/many_runs_a.bin")
            # This one is deleted after its record got Windows' layout.
            b.windows_layout.append("frag/many_runs_win.bin")
            b.keep("frag/many_runs_win.bin")
            b.keep("frag/many_runs_b.bin")
        b.keep("frag/filler.bin")

    if f.get("states"):
        for rel in ("Old/orphan.txt", "Gone/draft_a.bin", "Gone/draft_b.bin", "Gone/sacrifice1.txt",
                    "Gone/sacrifice2.txt"):
            b.delete(rel)
        b.delete("Old")
        b.remount()
        # In the emptied folder: its index stays in its record, so nothing
        # here needs a cluster of the (perhaps full) volume but the taker.
        b.mkdir("Gone/New")
        if not b.entries["Old"].get("record_reused"):
            raise RuntimeError("the folder's record was not reused")
        drafts = [b.entries["Gone/draft_a.bin"], b.entries["Gone/draft_b.bin"]]
        b.write("Gone/taker.bin", blob("taker", 9 * cs), ["owner"], listed=False)
        b.keep("Gone/taker.bin")
        if any(e.get("record_reused") for e in drafts + [b.entries["Old/orphan.txt"]]):
            raise RuntimeError("a record meant to stay deleted was reused")
        b.remount()
        raw = RawVolume(b.image)

        def clusters(record):
            return {c for c in data_clusters(raw, record) if c is not None}

        taken = clusters(b.entries["Gone/taker.bin"]["record"])
        # The draft the allocator reached first is gone, the other half so.
        counts = sorted((len(clusters(e["record"]) & taken), i) for i, e in enumerate(drafts))
        if [c for c, _ in counts] != [3, 6]:
            raise RuntimeError("the taker took %s of the drafts' clusters" % counts)
        drafts[counts[1][1]]["tags"].append("overwritten_whole")
        drafts[counts[0][1]]["tags"].append("overwritten_part")
        drafts[counts[0][1]]["recoverable"] = 50

    # Everything meant to be found is deleted last, so that no later write
    # can take its clusters or its MFT record.
    for rel in to_delete:
        b.delete(rel)
    if f.get("deleted_dir"):
        b.delete("Trip")
    if f.get("in_use"):
        for rel in ("keep/in_use.txt", "keep/in_use_big.bin"):
            b.keep(rel)


# ---------------------------------------------------------------------------
# Raw records: just enough of NTFS to read and rearrange MFT records after
# ntfs-3g has written them.


def decode_runs(buf: bytes, off: int) -> list[tuple[int | None, int]]:
    runs, lcn = [], 0
    while off < len(buf) and buf[off]:
        head = buf[off]
        nlen, noff = head & 0xF, head >> 4
        length = int.from_bytes(buf[off + 1:off + 1 + nlen], "little")
        if noff:
            lcn += int.from_bytes(buf[off + 1 + nlen:off + 1 + nlen + noff],
                                  "little", signed=True)
            runs.append((lcn, length))
        else:
            runs.append((None, length))
        off += 1 + nlen + noff
    return runs


class RawVolume:
    def __init__(self, image: str):
        self.image = image
        g = boot_geometry(image)
        self.cs, self.rs = g["cluster_size"], g["record_size"]
        with open(image, "rb") as f:
            mft_lcn = struct.unpack_from("<Q", f.read(512), 0x30)[0]
            f.seek(mft_lcn * self.cs)
            rec0 = self._unfix(bytearray(f.read(self.rs)))
        data = [a for a in self.attributes(rec0) if a["type"] == 0x80][0]
        self.mft_runs = decode_runs(rec0, data["off"] + data["runs_off"])
        self._more_mft_runs(rec0)

    def _more_mft_runs(self, rec0: bytearray) -> None:
        """The rest of the $MFT's runs, where many fragments pushed them
        into extension records (reached through the runs known so far)."""
        lists = [a for a in self.attributes(rec0) if a["type"] == 0x20]
        if not lists:
            return
        if lists[0]["nonresident"]:
            al = self.read_clusters(decode_runs(lists[0]["bytes"], lists[0]["runs_off"]),
                                    lists[0]["real_size"])
        else:
            al = lists[0]["value"]
        pos, refs = 0, []
        while pos + 0x1A <= len(al):
            etype, elen = struct.unpack_from("<IH", al, pos)
            if elen == 0:
                break
            vcn = struct.unpack_from("<Q", al, pos + 8)[0]
            ref = struct.unpack_from("<Q", al, pos + 0x10)[0] & 0xFFFFFFFFFFFF
            if etype == 0x80 and al[pos + 6] == 0 and ref != 0 and vcn != 0:
                refs.append((vcn, ref))
            pos += elen
        for vcn, ref in sorted(refs):
            for a in self.attributes(self.read_record(ref)):
                if a["type"] == 0x80 and a["nonresident"] and a["start_vcn"] == vcn:
                    self.mft_runs += decode_runs(a["bytes"], a["runs_off"])

    def _unfix(self, rec: bytearray) -> bytearray:
        usa, count = struct.unpack_from("<HH", rec, 4)
        stride = self.rs // (count - 1)
        for i in range(1, count):
            if rec[i * stride - 2:i * stride] != rec[usa:usa + 2]:
                raise RuntimeError("torn record")
            rec[i * stride - 2:i * stride] = rec[usa + 2 * i:usa + 2 * i + 2]
        return rec

    def _fix(self, rec: bytearray) -> bytearray:
        rec = bytearray(rec)
        usa, count = struct.unpack_from("<HH", rec, 4)
        stride = self.rs // (count - 1)
        for i in range(1, count):
            rec[usa + 2 * i:usa + 2 * i + 2] = rec[i * stride - 2:i * stride]
            rec[i * stride - 2:i * stride] = rec[usa:usa + 2]
        return rec

    def offset(self, vbyte: int) -> int:
        vcn, within = divmod(vbyte, self.cs)
        for lcn, length in self.mft_runs:
            if vcn < length:
                return (lcn + vcn) * self.cs + within
            vcn -= length
        raise RuntimeError("byte %d lies beyond the $MFT" % vbyte)

    def read_record(self, number: int) -> bytearray:
        with open(self.image, "rb") as f:
            f.seek(self.offset(number * self.rs))
            rec = bytearray(f.read(self.rs))
        if rec[:4] != b"FILE":
            raise RuntimeError("record %d is no FILE record" % number)
        return self._unfix(rec)

    def write_record(self, number: int, rec: bytearray) -> None:
        with open(self.image, "r+b") as f:
            f.seek(self.offset(number * self.rs))
            f.write(self._fix(rec))

    @staticmethod
    def attributes(rec: bytes) -> list[dict]:
        out, off = [], struct.unpack_from("<H", rec, 0x14)[0]
        while off + 8 <= len(rec):
            atype, length = struct.unpack_from("<II", rec, off)
            if atype == 0xFFFFFFFF or length == 0:
                break
            a = {"off": off, "type": atype, "length": length,
                 "nonresident": rec[off + 8], "instance":
                 struct.unpack_from("<H", rec, off + 0x0E)[0],
                 "bytes": bytes(rec[off:off + length])}
            if a["nonresident"]:
                a["start_vcn"] = struct.unpack_from("<Q", rec, off + 0x10)[0]
                a["runs_off"] = struct.unpack_from("<H", rec, off + 0x20)[0]
                a["real_size"] = struct.unpack_from("<Q", rec, off + 0x30)[0]
            else:
                vlen, voff = struct.unpack_from("<IH", rec, off + 0x10)
                a["value"] = bytes(rec[off + voff:off + voff + vlen])
                a["start_vcn"] = 0
            out.append(a)
            off += length
        return out

    def rebuild(self, rec: bytearray, attrs: list[bytes]) -> bytearray:
        """The record with its attributes replaced by `attrs` (in order)."""
        first = struct.unpack_from("<H", rec, 0x14)[0]
        body = b"".join(attrs) + b"\xff\xff\xff\xff\0\0\0\0"
        if first + len(body) > self.rs:
            raise RuntimeError("attributes do not fit in the record")
        out = bytearray(rec[:first]) + body
        out += bytes(self.rs - len(out))
        struct.pack_into("<I", out, 0x18, first + len(body))
        return out

    def read_clusters(self, runs, size: int) -> bytes:
        data = bytearray()
        with open(self.image, "rb") as f:
            for lcn, length in runs:
                if lcn is None:
                    data += bytes(length * self.cs)
                else:
                    f.seek(lcn * self.cs)
                    data += f.read(length * self.cs)
        return bytes(data[:size])

    def write_clusters(self, runs, data: bytes) -> None:
        with open(self.image, "r+b") as f:
            pos = 0
            for lcn, length in runs:
                piece = data[pos:pos + length * self.cs]
                f.seek(lcn * self.cs)
                f.write(piece)
                pos += len(piece)


def data_clusters(raw: RawVolume, record: int) -> list[int | None]:
    """The clusters of a record's non-resident $DATA, in file order (None
    where it is sparse)."""
    data = [a for a in raw.attributes(raw.read_record(record))
            if a["type"] == 0x80 and a["nonresident"]][0]
    out = []
    for lcn, length in decode_runs(data["bytes"], data["runs_off"]):
        out += [None] * length if lcn is None else list(range(lcn, lcn + length))
    return out


def base_has_name(raw: RawVolume, record: int) -> bool:
    return any(a["type"] == 0x30 for a in raw.attributes(raw.read_record(record)))


def move_name_to_base(image: str, record: int, size: int) -> list[int]:
    """Gives a file with an attribute list the layout Windows gives it.

    ntfs-3g makes room in a full base record by moving the $FILE_NAME out
    first, and on unlink drops a name kept in an extension record, so the
    file's record ends up nameless. Windows keeps the name in the base record
    and moves $DATA out instead. Here the name and the first $DATA extent
    swap places, and the attribute list follows them. Returns the numbers of
    the file's extension records."""
    raw = RawVolume(image)
    base = raw.read_record(record)
    battrs = raw.attributes(base)
    al = [a for a in battrs if a["type"] == 0x20][0]
    if al["nonresident"]:
        al_runs = decode_runs(al["bytes"], al["runs_off"])
        al_data = bytearray(raw.read_clusters(al_runs, al["real_size"]))
    else:
        al_data = bytearray(al["value"])
    entries, pos = [], 0
    while pos + 0x1A <= len(al_data):
        etype, elen = struct.unpack_from("<IH", al_data, pos)
        if elen == 0:
            break
        entries.append({"pos": pos, "type": etype,
                        "vcn": struct.unpack_from("<Q", al_data, pos + 8)[0],
                        "ref": struct.unpack_from("<Q", al_data, pos + 0x10)[0],
                        "instance": struct.unpack_from("<H", al_data, pos + 0x18)[0],
                        "named": al_data[pos + 6] != 0})
        pos += elen
    fn_entry = [e for e in entries if e["type"] == 0x30][0]
    data_entry = [e for e in entries if e["type"] == 0x80 and not e["named"]
                  and e["vcn"] == 0][0]
    ext_no = fn_entry["ref"] & 0xFFFFFFFFFFFF
    if ext_no == record or (data_entry["ref"] & 0xFFFFFFFFFFFF) != record:
        raise RuntimeError("record %d: unexpected attribute list layout" % record)
    ext = raw.read_record(ext_no)
    eattrs = raw.attributes(ext)
    fn = [a for a in eattrs if a["instance"] == fn_entry["instance"] and a["type"] == 0x30][0]
    data = [a for a in battrs if a["instance"] == data_entry["instance"] and a["type"] == 0x80][0]

    # Windows keeps the sizes in the name up to date on close; say the truth.
    fnb = bytearray(fn["bytes"])
    voff = struct.unpack_from("<H", fnb, 0x14)[0]
    alloc = -(-size // raw.cs) * raw.cs
    struct.pack_into("<QQ", fnb, voff + 0x28, alloc, size)

    def with_instance(blob: bytes, instance: int) -> bytes:
        b = bytearray(blob)
        struct.pack_into("<H", b, 0x0E, instance)
        return bytes(b)

    b_id = struct.unpack_from("<H", base, 0x28)[0]
    e_id = struct.unpack_from("<H", ext, 0x28)[0]
    base_seq = struct.unpack_from("<H", base, 0x10)[0]
    ext_seq = struct.unpack_from("<H", ext, 0x10)[0]
    struct.pack_into("<QH", al_data, fn_entry["pos"] + 0x10,
                     record | base_seq << 48, b_id)
    struct.pack_into("<QH", al_data, data_entry["pos"] + 0x10,
                     ext_no | ext_seq << 48, e_id)
    if al["nonresident"]:
        raw.write_clusters(al_runs, bytes(al_data))
    else:
        blob = bytearray(al["bytes"])
        voff = struct.unpack_from("<H", blob, 0x14)[0]
        blob[voff:voff + len(al_data)] = al_data
        al["bytes"] = bytes(blob)

    kept = [a for a in battrs if a is not data]
    new_base = [a["bytes"] for a in kept]
    new_base.insert(next(i for i, a in enumerate(kept) if a["type"] > 0x30),
                    with_instance(fnb, b_id))
    rest = [a for a in eattrs if a is not fn]
    new_ext = [a["bytes"] for a in rest]
    at = next((i for i, a in enumerate(rest)
               if (a["type"], a["start_vcn"]) > (0x80, 0)), len(rest))
    new_ext.insert(at, with_instance(data["bytes"], e_id))

    base = raw.rebuild(base, new_base)
    struct.pack_into("<H", base, 0x28, b_id + 1)
    ext = raw.rebuild(ext, new_ext)
    struct.pack_into("<H", ext, 0x28, e_id + 1)
    raw.write_record(record, base)
    raw.write_record(ext_no, ext)
    return sorted({e["ref"] & 0xFFFFFFFFFFFF for e in entries} - {record})


def delete_like_windows(image: str, records: list[int]) -> None:
    """Clears the in-use flag of a file's records and leaves everything else
    as it was, as Windows does with the records it frees. (ntfs-3g would
    drop the name of a file that has an attribute list.) The bitmaps and
    the directory index still count the file: only the MFT is read here."""
    raw = RawVolume(image)
    for number in records:
        rec = raw.read_record(number)
        flags = struct.unpack_from("<H", rec, 0x16)[0]
        struct.pack_into("<H", rec, 0x16, flags & ~1)
        raw.write_record(number, rec)


# ---------------------------------------------------------------------------
# Verification with The Sleuth Kit


def fls_paths(image: str) -> dict[str, str]:
    """fls -r -d -p: 'record-128-id' (or the bare record) -> path."""
    out = run(["fls", "-r", "-d", "-p", "-f", "ntfs", image]).stdout.decode("utf-8", "replace")
    paths = {}
    for line in out.splitlines():
        m = re.match(r"^\S+ \* (\d+)((?:-\d+-\d+)?):\t(.*)$", line)
        if m:
            paths[m.group(1) + m.group(2)] = m.group(3)
            # The file itself (not one of its named streams) by its record alone.
            if ":" not in m.group(3).rsplit("/", 1)[-1]:
                paths.setdefault(m.group(1), m.group(3))
    return paths


def istat(image: str, record: int) -> dict:
    out = run(["istat", "-f", "ntfs", image, str(record)]).stdout.decode(
        "utf-8", "replace")
    info = {"attribute_list": "$ATTRIBUTE_LIST" in out, "resident": None,
            "runs": 0}
    lines = out.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"Type: \$DATA \(128-\d+\)\s+Name: N/A\s+(Resident|Non-Resident)",
                     line)
        if not m:
            continue
        info["resident"] = m.group(1) == "Resident"
        clusters = []
        for more in lines[i + 1:]:
            if not re.match(r"^[\d ]+$", more):
                break
            clusters += [int(x) for x in more.split()]
        runs, prev = 0, None
        for c in clusters:
            if c != 0 and (prev is None or c != prev + 1):
                runs += 1
            prev = c if c != 0 else None
        info["runs"] += runs
    return info


def verify(image: str, manifest: dict) -> None:
    """Fails the build when the volume does not hold what its recipe asked
    for, so that no test passes while testing less than it claims."""
    for e in manifest["files"]:
        if e["kind"] != "file" or e.get("record_reused"):
            continue
        info = istat(image, e["record"])
        e["istat"] = info
        if e["deleted"] and e["intact"] and "sha256" in e:
            # The Sleuth Kit stops short on some records (a deleted file
            # whose attribute list names freed extension records).
            got = run(["icat", "-f", "ntfs", image, str(e["record"])]).stdout
            e["icat_matches"] = sha256(got) == e["sha256"]
        tags = e["tags"]
        problem = None
        if "resident" in tags and e["size"] <= 500 and not info["resident"]:
            problem = "expected a resident $DATA"
        if "contiguous" in tags and info["runs"] != 1:
            problem = "expected one run, got %d" % info["runs"]
        if "fragmented" in tags and info["runs"] < 3:
            problem = "expected at least 3 runs, got %d" % info["runs"]
        if "attribute_list" in tags and not info["attribute_list"]:
            problem = "expected an $ATTRIBUTE_LIST"
        if problem:
            raise RuntimeError("%s record %d (%s): %s"
                               % (image, e["record"], e["path"], problem))


# ---------------------------------------------------------------------------
# Building and caching


def recipe_hash(name: str, recipe: dict) -> str:
    h = hashlib.sha256()
    h.update(json.dumps({"name": name, "recipe": recipe}, sort_keys=True).encode())
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    return h.hexdigest()[:16]


def make_volume(image: str, recipe: dict, log: str) -> None:
    with open(image, "wb") as f:
        f.truncate(recipe["size_mib"] << 20)
    with open(log, "ab") as logf:
        subprocess.run(["mkntfs", "-F", "-f", "-q", "-s", str(recipe["sector"]),
                        "-c", str(recipe["cluster"]), "-L", "KALVERO", image],
                       check=True, stdout=logf, stderr=logf)


def build_image(name: str, recipe: dict, image: str, workdir: str,
                populate_fn=populate) -> dict:
    """Makes `image` from scratch and returns its manifest."""
    log = image + ".log"
    make_volume(image, recipe, log)
    geometry = boot_geometry(image)
    if geometry["cluster_size"] != recipe["cluster"]:
        raise RuntimeError("mkntfs made %d-byte clusters, not %d"
                           % (geometry["cluster_size"], recipe["cluster"]))
    tsk = geometry["cluster_size"] <= 65536
    mnt = tempfile.mkdtemp(prefix=".mnt-%s-" % name, dir=workdir)
    try:
        with Mount(image, mnt, log, recipe.get("mount_options", "")) as mount:
            b = Builder(mnt, geometry["cluster_size"])
            # Unmounts and mounts again: the allocators start afresh from
            # the lowest free record and cluster.
            b.remount = lambda: (mount.unmount(), mount.__enter__())
            b.image = image
            populate_fn(b, recipe)
        for rel in b.windows_layout:
            e = b.entries[rel]
            extensions = move_name_to_base(image, e["record"], e["size"])
            if tsk:
                got = subprocess.run(["icat", "-f", "ntfs", image, str(e["record"])],
                                     stdout=subprocess.PIPE).stdout
                if sha256(got) != e["sha256"]:
                    raise RuntimeError("%s: rearranged record %d reads wrong"
                                       % (name, e["record"]))
            delete_like_windows(image, [e["record"]] + extensions)
            e["tags"].append("name_in_base")
            e["extension_records"] = extensions
            e["deleted"] = True
            e["listed"] = True
            e["status"] = status_text(e["attributes"])
    finally:
        os.rmdir(mnt)
    # A deleted record whose $FILE_NAME ntfs-3g removed has no name to list.
    raw = RawVolume(image)
    for e in b.entries.values():
        if e["kind"] == "file" and e["listed"] and not base_has_name(raw, e["record"]):
            e["listed"] = False
            e["nameless"] = True
    manifest = {"image": name, "recipe": recipe, **geometry,
                "tsk_readable": tsk,
                "files": sorted(b.entries.values(), key=lambda e: e["record"])}
    if manifest["tsk_readable"]:
        verify(image, manifest)
    return manifest


def build(name: str, outdir: str, recipe: dict | None = None,
          populate_fn=populate) -> tuple[str, dict]:
    """Returns (image path, manifest), building the image unless an
    up-to-date one is in `outdir` already."""
    recipe = recipe if recipe is not None else RECIPES[name]
    os.makedirs(outdir, exist_ok=True)
    key = recipe_hash(name, recipe)
    image = os.path.join(outdir, "%s-%s.img" % (name, key))
    manifest_path = image[:-4] + ".json"
    # Test processes running side by side share the cache: one builds, the
    # others wait for it rather than replace the image under its users.
    with open(os.path.join(outdir, ".%s.lock" % name), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(image) and os.path.exists(manifest_path):
            with open(manifest_path, encoding="utf-8") as f:
                return image, json.load(f)
        return _build_locked(name, outdir, recipe, populate_fn, key, image,
                             manifest_path)


def _build_locked(name, outdir, recipe, populate_fn, key, image, manifest_path):
    why = missing_requirements()
    if why:
        raise RuntimeError("cannot build NTFS images: " + why)
    tmp = os.path.join(outdir, ".%s-%s.tmp%d.img" % (name, key, os.getpid()))
    try:
        manifest = build_image(name, recipe, tmp, outdir, populate_fn)
        manifest["file"] = os.path.basename(image)
        with open(tmp + ".json", "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=1, ensure_ascii=False)
        os.replace(tmp, image)
        os.replace(tmp + ".log", image + ".log")
        # The manifest goes last: it is what marks the image as complete.
        os.replace(tmp + ".json", manifest_path)
    finally:
        for leftover in (tmp, tmp + ".json", tmp + ".log"):
            if os.path.exists(leftover):
                os.unlink(leftover)
    for old in os.listdir(outdir):
        if (old.startswith(name + "-") and not old.startswith(name + "-" + key)
                and re.fullmatch(re.escape(name) + r"-[0-9a-f]{16}\.(img|json|img\.log)", old)):
            os.unlink(os.path.join(outdir, old))
    return image, manifest


# ---------------------------------------------------------------------------
# Whole disks and image formats around the volumes above: what people bring
# besides a partition (tests/integration/test_sources.py, the wizard's source
# page). Python's standard library, sfdisk (fdisk), mkfs.ext4 and mkfs.vfat,
# qemu-img (qemu-utils) and ewfacquire (ewf-tools).

MIB = 1024 * 1024


def copy_into(src: str, dst: str, offset: int) -> None:
    """Copies the file `src` into `dst` at byte `offset`, leaving holes
    where `src` has only zeros."""
    with open(src, "rb") as i, open(dst, "r+b") as o:
        pos = offset
        while True:
            chunk = i.read(MIB)
            if not chunk:
                break
            if chunk.count(0) != len(chunk):
                o.seek(pos)
                o.write(chunk)
            pos += len(chunk)


def other_file_system(path: str, kind: str, size_mib: int, label: str) -> str:
    """A small volume of another file system ("ext4" or "vfat")."""
    with open(path, "wb") as f:
        f.truncate(size_mib * MIB)
    if kind == "ext4":
        run(["mkfs.ext4", "-q", "-F", "-L", label, path])
    else:
        run(["mkfs.vfat", "-n", label, path])
    return path


def make_disk(path: str, table: str, parts: list[dict]) -> list[dict]:
    """A whole-disk image with an MBR ("dos") or GPT partition table written
    by sfdisk. Each part: {"image": volume file}, optionally "logical": True
    (MBR: inside one extended partition, after the primary ones). Partitions
    start on MiB boundaries with a MiB between logical ones for their boot
    records. Returns the parts with "number", "offset" and "size" (bytes)."""
    pos = MIB
    lines, placed = [], []
    primaries = [p for p in parts if not p.get("logical")]
    logicals = [p for p in parts if p.get("logical")]
    number = 0
    for p in primaries:
        size = -(-os.path.getsize(p["image"]) // MIB) * MIB
        number += 1
        placed.append(dict(p, number=number, offset=pos, size=size))
        lines.append("start=%d, size=%d, type=%s" % (pos // 512, size // 512,
                                                     p.get("type", "7" if table == "dos" else
                                                           "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")))
        pos += size
    if logicals:
        ext_start = pos
        ext_size = sum(MIB + -(-os.path.getsize(p["image"]) // MIB) * MIB for p in logicals)
        lines.append("start=%d, size=%d, type=5" % (ext_start // 512, ext_size // 512))
        number = 4
        for p in logicals:
            size = -(-os.path.getsize(p["image"]) // MIB) * MIB
            pos += MIB
            number += 1
            placed.append(dict(p, number=number, offset=pos, size=size))
            lines.append("start=%d, size=%d, type=%s" % (pos // 512, size // 512, p.get("type", "7")))
            pos += size
    total = pos + MIB   # room for the backup GPT
    with open(path, "wb") as f:
        f.truncate(total)
    script = "label: %s\n%s\n" % (table, "\n".join(lines))
    run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", path], input=script.encode())
    for p in placed:
        copy_into(p["image"], path, p["offset"])
    return placed


def convert_image(raw: str, fmt: str, out_base: str) -> list[str]:
    """`raw` in an image format: "vpc" (dynamic VHD), "vpc-fixed", "vhdx",
    "qcow2", "qcow2-compressed" with qemu-img, "E01" with ewfacquire (split
    in segments of 16 MiB). Returns every file the image is made of, the
    one to open first."""
    if fmt == "E01":
        for old in glob.glob(out_base + ".E[0-9A-Z][0-9A-Z]"):
            os.unlink(old)
        run(["ewfacquire", "-u", "-q", "-t", out_base, "-f", "encase6", "-c", "deflate:fast",
             "-S", str(16 * MIB), "-C", "case", "-D", "test", "-E", "1", "-e", "kalvero", "-N", "none",
             raw])
        return sorted(glob.glob(out_base + ".E[0-9A-Z][0-9A-Z]"))
    args = {"vpc": ["-O", "vpc"], "vpc-fixed": ["-O", "vpc", "-o", "subformat=fixed"],
            "vhdx": ["-O", "vhdx"], "qcow2": ["-O", "qcow2"],
            "qcow2-compressed": ["-O", "qcow2", "-c"]}[fmt]
    out = out_base + {"vpc": ".vhd", "vpc-fixed": ".vhd", "vhdx": ".vhdx"}.get(fmt, ".qcow2")
    run(["qemu-img", "convert", "-f", "raw", *args, raw, out])
    return [out]


def main(argv: list[str]) -> int:
    if argv[1:] == ["--list"]:
        print("\n".join(RECIPES))
        return 0
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    names = argv[2:] or list(RECIPES)
    for name in names:
        if name not in RECIPES:
            print("unknown image %r; known: %s" % (name, ", ".join(RECIPES)),
                  file=sys.stderr)
            return 2
        t = time.monotonic()
        image, manifest = build(name, argv[1])
        listed = sum(1 for e in manifest["files"] if e["listed"])
        print("%s: %s (%d files, %d to be listed) %.1fs"
              % (name, image, len(manifest["files"]), listed, time.monotonic() - t))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
