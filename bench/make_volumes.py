#!/usr/bin/env python3
"""Builds the benchmark volumes with mkntfs and ntfs-3g, outside the repository.

  scan.img   an MFT of at least 300,000 records; about half of them are
             deleted files with varied names and extensions.
  big.img    a deleted 1 GiB file fragmented into hundreds of runs and a
             deleted 1 GiB contiguous file.

Each image is built under a temporary name and renamed when complete, beside a
stamp that holds a hash of its recipe (version included): an image whose stamp
matches is reused, anything else is rebuilt. Next to big.img, big.json names
the two deleted files (record, size, run count, SHA-256).

Standard library only. Needs root (FUSE), mkntfs, ntfs-3g, fusermount and The
Sleuth Kit's istat.

Usage: make_volumes.py [--dir DIR] [scan] [big]     (default DIR: /work/bench-volumes)
"""

from __future__ import annotations

import argparse
import errno
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

GIB = 1 << 30
MIB = 1 << 20

# "version" goes up whenever a change to a builder changes what it builds.
SCAN = {
    "version": 1,
    "size_mib": 3072, "cluster": 4096,
    "dirs": 300, "files_per_dir": 1001,   # 300,300 files
    "delete_every": 2,                    # every other file, so about half
    "big_file_every": 50, "big_file_bytes": 24 * 1024,
    "seed": 7,
}
# 4096-byte sectors give 4096-byte records, where hundreds of runs fit in the
# file's own record. In 1024-byte records ntfs-3g moves the $FILE_NAME of such
# a file to an extension record, and no tool lists it by name once deleted.
BIG = {
    "version": 3,
    "size_mib": 4608, "cluster": 4096, "sector": 4096,
    "filler_bytes": 2 * MIB,   # the volume is filled with them, every other one deleted
    "file_bytes": GIB,
    "seed": 11,
}

EXTENSIONS = ["jpg", "JPG", "png", "gif", "heic", "mp4", "mov", "avi", "mkv", "mp3", "flac", "wav",
              "docx", "doc", "xlsx", "pptx", "pdf", "txt", "md", "csv", "zip", "7z", "tar.gz",
              "psd", "cr2", "json", "xml", "html", "py", "c", "log", "bak", ""]
WORDS = ["holiday", "IMG", "DSC", "report", "Rechnung", "budget", "Scan", "thesis", "draft",
         "Привет", "фото", "写真", "música", "Zürich", "café", "résumé", "notes", "backup",
         "Final FINAL", "copy of", "invoice", "2023-07-14", "beach", "kids", "contract"]


def recipe_hash(recipe: dict) -> str:
    return hashlib.sha256(json.dumps(recipe, sort_keys=True).encode()).hexdigest()[:16]


def run(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, check=True, **kw)


class Mount:
    """An ntfs-3g mount in the foreground, so that unmounting waits until the
    last metadata is on the image."""

    def __init__(self, image: str, options: str = ""):
        self.image = image
        self.mountpoint = tempfile.mkdtemp(prefix="kalvero-bench-mnt-")
        opts = "no_detach,big_writes" + ("," + options if options else "")
        self.proc = subprocess.Popen(["ntfs-3g", "-o", opts, image, self.mountpoint],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 30
        while not os.path.ismount(self.mountpoint):
            if self.proc.poll() is not None:
                raise RuntimeError("ntfs-3g failed: %s" % self.proc.stderr.read().decode(errors="replace"))
            if time.time() > deadline:
                raise RuntimeError("ntfs-3g mount timed out")
            time.sleep(0.02)

    def __enter__(self) -> str:
        return self.mountpoint

    def __exit__(self, *exc) -> None:
        for _ in range(100):
            if subprocess.run(["fusermount", "-u", self.mountpoint], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        rc = self.proc.wait(timeout=600)
        os.rmdir(self.mountpoint)
        if rc != 0 and exc[0] is None:
            raise RuntimeError("ntfs-3g ended with %d" % rc)


def format_image(path: str, size_mib: int, cluster: int, sector: int = 512) -> None:
    with open(path, "wb") as f:
        f.truncate(size_mib * MIB)
    run(["mkntfs", "-F", "-Q", "-q", "-s", str(sector), "-c", str(cluster), "-L", "bench", path],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def file_name(rng: random.Random, i: int) -> str:
    stem = "%s %d" % (rng.choice(WORDS), i) if rng.random() < 0.6 else "%s_%05d" % (rng.choice(WORDS), i)
    ext = rng.choice(EXTENSIONS)
    return stem + ("." + ext if ext else "")


def build_scan(path: str) -> None:
    r = SCAN
    rng = random.Random(r["seed"])
    format_image(path, r["size_mib"], r["cluster"])
    created = []
    t0 = time.time()
    with Mount(path) as mnt:
        for d in range(r["dirs"]):
            folder = os.path.join(mnt, "folder %03d" % d)
            os.mkdir(folder)
            for i in range(r["files_per_dir"]):
                n = d * r["files_per_dir"] + i
                name = os.path.join(folder, file_name(rng, n))
                big = n % r["big_file_every"] == 0
                size = r["big_file_bytes"] if big else rng.randrange(0, 600)
                fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                if size:
                    os.write(fd, rng.randbytes(size))
                os.close(fd)
                created.append(name)
            if d % 50 == 49:
                print("  created %d files (%.0f s)" % (len(created), time.time() - t0), flush=True)
        for k, name in enumerate(created):
            if k % r["delete_every"] == 0:
                os.unlink(name)
    print("  created %d and deleted %d files in %.0f s" % (len(created), (len(created) + 1) // 2, time.time() - t0))


class MftReader:
    """Just enough of the MFT to say where a file's clusters lie: records
    after fixups, and the runs of a file's unnamed $DATA gathered from its
    base record and any extension records."""

    def __init__(self, image: str):
        mft = run(["icat", image, "0"], capture_output=True).stdout
        with open(image, "rb") as f:
            boot = f.read(512)
        cluster = int.from_bytes(boot[0x0B:0x0D], "little") * boot[0x0D]
        per = int.from_bytes(boot[0x40:0x41], "little", signed=True)
        self.record_size = 1 << -per if per < 0 else per * cluster
        self.records = [self._fixed(mft[i:i + self.record_size])
                        for i in range(0, len(mft) - self.record_size + 1, self.record_size)]

    def _fixed(self, rec: bytes) -> bytes:
        if rec[:4] != b"FILE":
            return rec
        rec = bytearray(rec)
        usa, count = int.from_bytes(rec[4:6], "little"), int.from_bytes(rec[6:8], "little")
        for i in range(1, count):
            rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
        return bytes(rec)

    def _data_pieces(self, n: int):
        rec = self.records[n]
        at = int.from_bytes(rec[0x14:0x16], "little")
        while at + 16 <= len(rec):
            kind, length = int.from_bytes(rec[at:at + 4], "little"), int.from_bytes(rec[at + 4:at + 8], "little")
            if kind == 0xFFFFFFFF or length == 0:
                break
            if kind == 0x80 and rec[at + 8] and rec[at + 9] == 0:
                yield int.from_bytes(rec[at + 0x10:at + 0x18], "little"), rec[at + int.from_bytes(rec[at + 0x20:at + 0x22], "little"):at + length]
            at += length

    def runs(self, record: int) -> list[tuple[int, int]]:
        """(lcn, clusters) of each run, in VCN order."""
        # A base record's own reference is all zeros; an extension record's
        # carries its base's number and sequence number (so never zero).
        owners = [record] + [i for i, r in enumerate(self.records)
                             if r[:4] == b"FILE" and r[0x20:0x28] != bytes(8)
                             and int.from_bytes(r[0x20:0x26], "little") == record]
        pieces = sorted(p for n in owners for p in self._data_pieces(n))
        out, lcn = [], 0
        for _, rl in pieces:
            pos, lcn = 0, 0
            while rl[pos]:
                ls, os_ = rl[pos] & 15, rl[pos] >> 4
                length = int.from_bytes(rl[pos + 1:pos + 1 + ls], "little")
                if os_:
                    lcn += int.from_bytes(rl[pos + 1 + ls:pos + 1 + ls + os_], "little", signed=True)
                    out.append((lcn, length))
                pos += 1 + ls + os_
        return out


def write_random(path: str, size: int, rng: random.Random) -> str:
    h = hashlib.sha256()
    block = rng.randbytes(MIB)
    with open(path, "wb", buffering=0) as f:
        for i in range(size // MIB):
            # A fresh first word per MiB keeps every block distinct.
            chunk = i.to_bytes(8, "little") + block[8:]
            f.write(chunk)
            h.update(chunk)
    return h.hexdigest()


def build_big(path: str, manifest: str) -> None:
    r = BIG
    rng = random.Random(r["seed"])
    format_image(path, r["size_mib"], r["cluster"], r["sector"])
    t0 = time.time()
    files = {}

    def write(name: str) -> None:
        with Mount(path) as mnt:
            digest = write_random(os.path.join(mnt, name), r["file_bytes"], rng)
            files[name] = {"record": os.stat(os.path.join(mnt, name)).st_ino, "size": r["file_bytes"],
                           "sha256": digest}

    # On an empty volume a file is laid out in one piece.
    write("contiguous.bin")
    # Fill the rest, then free every other filler in disk order: the holes
    # are what the next file gets, one run per hole. ntfs-3g leaves gaps
    # between files and fills them last, so creation order is not disk order.
    filler = rng.randbytes(r["filler_bytes"])
    fillers = {}
    with Mount(path) as mnt:
        os.mkdir(os.path.join(mnt, "fill"))
        try:
            while True:
                name = os.path.join(mnt, "fill", "f%05d" % len(fillers))
                with open(name, "wb", buffering=0) as f:
                    fillers[name[len(mnt):]] = os.fstat(f.fileno()).st_ino
                    f.write(filler)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
    mft = MftReader(path)
    by_position = sorted(fillers, key=lambda n: (mft.runs(fillers[n]) or [(1 << 62, 0)])[0][0])
    with Mount(path) as mnt:
        for name in by_position[::2]:
            os.unlink(mnt + name)
    write("fragmented.bin")
    mft = MftReader(path)
    for name, f in files.items():
        f["runs"] = len(mft.runs(f["record"]))
    with Mount(path) as mnt:
        for name in files:
            os.unlink(os.path.join(mnt, name))
    with open(manifest, "w") as f:
        json.dump(files, f, indent=2)
    print("  %d fillers; %s in %.0f s" % (len(fillers), ", ".join(
        "%s: record %d, %d runs" % (n, f["record"], f["runs"]) for n, f in files.items()), time.time() - t0))


def ensure(outdir: str, name: str, recipe: dict, builder) -> None:
    image = os.path.join(outdir, name + ".img")
    stamp = image + ".stamp"
    want = recipe_hash(recipe)
    if os.path.exists(image) and os.path.exists(stamp) and open(stamp).read().strip() == want:
        print("%s: reusing %s" % (name, image))
        return
    tmp = os.path.join(outdir, ".%s.%d.tmp" % (name, os.getpid()))
    print("%s: building %s" % (name, image), flush=True)
    t0 = time.time()
    try:
        if name == "big":
            builder(tmp, os.path.join(outdir, "big.json"))
        else:
            builder(tmp)
        os.replace(tmp, image)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    with open(stamp, "w") as f:
        f.write(want + "\n")
    print("%s: built in %.0f s" % (name, time.time() - t0))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dir", default=os.environ.get("KALVERO_BENCH_VOLUMES", "/work/bench-volumes"))
    ap.add_argument("which", nargs="*", help="scan, big (default: both)")
    a = ap.parse_args()
    which = a.which or ["scan", "big"]
    if set(which) - {"scan", "big"}:
        ap.error("volumes are: scan, big")
    if os.geteuid() != 0:
        print("make_volumes.py needs root for ntfs-3g mounts", file=sys.stderr)
        return 2
    for tool in ("mkntfs", "ntfs-3g", "fusermount", "istat"):
        if not shutil.which(tool):
            print("make_volumes.py needs %s (packages ntfs-3g, fuse3, sleuthkit)" % tool, file=sys.stderr)
            return 2
    os.makedirs(a.dir, exist_ok=True)
    need = (SCAN["size_mib"] if "scan" in which else 0) + (BIG["size_mib"] if "big" in which else 0)
    free_mib = shutil.disk_usage(a.dir).free // MIB
    if free_mib < need:
        print("make_volumes.py: %s has %d MiB free, the images may need up to %d" % (a.dir, free_mib, need),
              file=sys.stderr)
        return 2
    if "scan" in which:
        ensure(a.dir, "scan", SCAN, build_scan)
    if "big" in which:
        ensure(a.dir, "big", BIG, build_big)
    return 0


if __name__ == "__main__":
    sys.exit(main())
