#!/usr/bin/env python3
"""Scenario volumes for the deep scan: NTFS volumes in the states people
bring them in, each with the ground truth of what was lost and what of it
any tool could still bring back.

API for tests (import with tests/scenarios on sys.path):

    import scenarios
    s = scenarios.get("quick_format", work_dir)          # seed=DEFAULT_SEED
    s.image            # path of the image: open it read-only, or copy it
    s.truth            # the ground truth (dict, below), also at s.truth_path
    s.lost             # truth["lost"]: every file lost, deleted or formatted
    s.intact           # the lost files whose bytes are all still in place
    s.live             # truth["live"]: files still in use on the volume
    scenarios.NAMES    # every recipe name; BASE: the six loss cases

    import score
    r = score.score(out_dir, s.truth)   # a folder of recovered files, scored:
    r["whole"], r["named"], r["junk"], r["missed_intact"]   # (see score.py)

`get` builds the volume on first use and caches it in `work_dir` under the
recipe, the seed and a hash of these scripts, so that later runs (and test
processes running side by side) share it. The same seed gives the same
files, names and cluster layout (`truth["layout_digest"]`); times and
serial numbers inside the volume differ between builds. Never write to
`s.image`: the cached copy is shared, and its SHA-256 is in the truth.

The ground truth (JSON beside the image, `<image>.json`):

    scenario, recipe, seed, image_sha256, partition_offset (bytes; 0 for a
    bare volume), volume_size, sector_size, cluster_size, record_size,
    lost: [ {path, name, folder, size, sha256, type, kind, how ("deleted" or
             "formatted"), in_deleted_folder, record (its MFT record number
             before the loss), runs [[lcn, count], ...] (volume clusters, from
             The Sleuth Kit's istat before the loss), fragments,
             clusters, clusters_intact (how many still hold its bytes),
             intact (all of them: the ceiling of what any tool gets back
             whole), name_in_record (some FILE record anywhere on the volume
             still carries its name; name_records gives each one's byte
             offset in the image and in_use flag), name_in_index (its name is
             still in a folder index: INDX blocks or $INDEX_ROOT, slack
             included)} ],
    live: [ {path, name, folder, size, sha256} ],
    ceiling: number of intact lost files, notes: what the scenario did.

Scenarios (BASE, one volume each; all with a whole folder deleted):
    deleted           deleted, nothing after
    reused            deleted, then hundreds of small files until every freed
                      MFT record is reused (data clusters mostly still free)
    quick_format      deleted, mkntfs -f over the volume, 3 new files
    mft_start_zeroed  deleted, MFT records 0-31 zeroed ($MFTMirr intact)
    boot_zeroed       deleted, sector 0 zeroed (backup boot sector intact)
    full_fragmented   99% full, 6 lost files in 2-5 fragments, deleted, then
                      other files written
Variants carry a suffix: -c512 and -c64k (cluster sizes), -r4k (4096-byte
sectors and MFT records), -mbr (the volume inside an MBR disk image),
-full (the full mix of formats).

Command line: scenarios.py WORK_DIR [NAME...] [--seed N]   (builds, prints)

Needs root, /dev/fuse, ntfs-3g, fuse3, sleuthkit, fdisk and the tools of
content.py.
"""

from __future__ import annotations

import errno
import fcntl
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
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "images"))

import content  # noqa: E402
import ntfsimg  # noqa: E402

DEFAULT_SEED = 1802

GEOMETRY = {
    "": {"sector": 512, "cluster": 4096, "size_mib": 48},
    "c512": {"sector": 512, "cluster": 512, "size_mib": 40},
    "c64k": {"sector": 512, "cluster": 65536, "size_mib": 64},
    "r4k": {"sector": 4096, "cluster": 4096, "size_mib": 48},
}

BASE = ["deleted", "reused", "quick_format", "mft_start_zeroed", "boot_zeroed",
        "full_fragmented"]


def _recipe(scenario: str, geometry: str = "", mbr: bool = False, mix: str = "core") -> dict:
    g = dict(GEOMETRY[geometry])
    if mix == "full":
        g["size_mib"] += 32
    return {"scenario": scenario, **g, "mbr": mbr, "mix": mix}


RECIPES = {name: _recipe(name) for name in BASE}
RECIPES.update({
    "deleted-c512": _recipe("deleted", "c512"),
    "reused-r4k": _recipe("reused", "r4k"),
    "quick_format-c64k": _recipe("quick_format", "c64k"),
    "mft_start_zeroed-r4k": _recipe("mft_start_zeroed", "r4k"),
    "boot_zeroed-mbr": _recipe("boot_zeroed", mbr=True),
    "full_fragmented-c512": _recipe("full_fragmented", "c512"),
    "deleted-full": _recipe("deleted", mix="full"),
    "full_fragmented-full": _recipe("full_fragmented", mix="full"),
})
NAMES = list(RECIPES)

DELETED_FOLDER = "Urlaub 2023 🏖"
FRAGMENTED = 6                 # lost files split in 2-5 pieces when full
FULL_FREE_SHARE = 0.01         # what is left free of a "full" volume
REUSED_MIN_FILES = 400
MIB = 1 << 20


def missing_requirements() -> str | None:
    why = ntfsimg.missing_requirements()
    if why:
        return why
    if shutil.which("sfdisk") is None:
        return "needs sfdisk (Debian package fdisk)"
    missing = content.missing_tools("full")
    if missing:
        return "needs " + ", ".join(missing)
    return None


# ---------------------------------------------------------------------------
# Reading the volume as tools see it


def tsk_runs(image: str, record: int, offset: int = 0) -> tuple[int, list[list[int]], bool]:
    """(size, runs, resident) of a record's unnamed $DATA, by istat."""
    out = ntfsimg.run(["istat", "-f", "ntfs", "-o", str(offset // 512), image,
                       str(record)]).stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"Type: \$DATA \(128-\d+\)\s+Name: N/A\s+(Resident|Non-Resident)"
                     r".*?size: (\d+)", line)
        if not m:
            continue
        clusters: list[int] = []
        for more in lines[i + 1:]:
            if not re.match(r"^[\d ]+$", more):
                break
            clusters += [int(x) for x in more.split()]
        runs: list[list[int]] = []
        for c in clusters:
            if runs and c == runs[-1][0] + runs[-1][1]:
                runs[-1][1] += 1
            else:
                runs.append([c, 1])
        return int(m.group(2)), runs, m.group(1) == "Resident"
    raise RuntimeError("istat shows no $DATA for record %d" % record)


def _unfix(rec: bytearray) -> bool:
    """Applies the update sequence in place; False when a sector is torn."""
    usa, count = struct.unpack_from("<HH", rec, 4)
    if count < 2 or usa + 2 * count > len(rec) or (count - 1) * 512 > len(rec):
        return False
    ok = True
    for i in range(1, count):
        end = i * 512
        if rec[end - 2:end] != rec[usa:usa + 2]:
            ok = False
        rec[end - 2:end] = rec[usa + 2 * i:usa + 2 * i + 2]
    return ok


def _attributes(rec: bytes):
    off = struct.unpack_from("<H", rec, 0x14)[0]
    while 0 < off and off + 16 <= len(rec):
        atype, length = struct.unpack_from("<II", rec, off)
        if atype == 0xFFFFFFFF or length < 16 or off + length > len(rec):
            return
        yield atype, rec[off + 8], rec[off:off + length]
        off += length


def scan_names(image: str, start: int, size: int, record_size: int) -> tuple[dict, set]:
    """Every FILE record and INDX block of the volume, found by signature at
    each 512-byte boundary as a deep scan would: {name: [(offset, in_use)]}
    from $FILE_NAME attributes, and the set of UTF-16 blobs (INDX blocks,
    $INDEX_ROOT and $INDEX_ALLOCATION-bearing records) to look names up in."""
    names: dict[str, list] = {}
    index_blobs = []
    with open(image, "rb") as f:
        pos = 0
        while pos < size:
            f.seek(start + pos)
            chunk = f.read(min(8 * MIB, size - pos) + 65536)
            for sig in (b"FILE", b"INDX"):
                at = chunk.find(sig)
                while 0 <= at < min(8 * MIB, size - pos):
                    if at % 512 == 0:
                        if sig == b"FILE":
                            rec = bytearray(chunk[at:at + record_size])
                            if len(rec) == record_size and _unfix(rec):
                                in_use = bool(struct.unpack_from("<H", rec, 0x16)[0] & 1)
                                for atype, nonres, a in _attributes(rec):
                                    if atype == 0x30 and not nonres:
                                        voff = struct.unpack_from("<H", a, 0x14)[0]
                                        n = a[voff + 0x40]
                                        name = a[voff + 0x42:voff + 0x42 + 2 * n].decode(
                                            "utf-16-le", "replace")
                                        names.setdefault(name, []).append(
                                            {"offset": start + pos + at, "in_use": in_use})
                                    elif atype == 0x90:
                                        index_blobs.append(bytes(a))
                        else:
                            count = struct.unpack_from("<H", chunk, at + 6)[0]
                            block = bytearray(chunk[at:at + 512 * max(count - 1, 1)])
                            if 2 <= count <= 129 and len(block) == 512 * (count - 1):
                                _unfix(block)
                                index_blobs.append(bytes(block))
                    at = chunk.find(sig, at + 1)
            pos += 8 * MIB
    return names, index_blobs


def sha256_file(path: str) -> str:
    return ntfsimg.sha256_file(path)


# ---------------------------------------------------------------------------
# Building


def _write_until_full(fd: int, piece, limit: int | None = None) -> bytes:
    """Writes piece(bytes written so far) until `limit` bytes or the volume
    is full; returns what was written."""
    data = bytearray()
    while limit is None or len(data) < limit:
        chunk = piece(len(data))
        try:
            n = os.write(fd, chunk)
        except OSError as err:
            if err.errno != errno.ENOSPC:
                raise
            break
        data += chunk[:n]
        if n < len(chunk):
            break
    return bytes(data)


class Build:
    """The volume while it is being made: writes through an ntfs-3g mount
    and remembers what each file was."""

    def __init__(self, name: str, recipe: dict, seed: int, image: str, workdir: str, cache: str):
        self.name, self.recipe, self.seed = name, recipe, seed
        self.image, self.workdir, self.cache = image, workdir, cache
        self.log = image + ".log"
        self.files: dict[str, dict] = {}    # by path on the volume
        self.notes: list[str] = []
        self.mount = None
        self.root = None

    # -- the volume -------------------------------------------------------

    def mkntfs(self, label: str) -> None:
        r = self.recipe
        if not os.path.exists(self.image):
            with open(self.image, "wb") as f:
                f.truncate(r["size_mib"] * MIB)
        with open(self.log, "ab") as logf:
            subprocess.run(["mkntfs", "-F", "-f", "-q", "-s", str(r["sector"]),
                            "-c", str(r["cluster"]), "-L", label, self.image],
                           check=True, stdout=logf, stderr=logf)
        self.geometry = ntfsimg.boot_geometry(self.image)

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix=".mnt-%s-" % self.name, dir=self.workdir)
        self.mount = ntfsimg.Mount(self.image, self.root, self.log)
        self.mount.__enter__()
        return self

    def __exit__(self, *exc):
        try:
            self.mount.unmount()
        finally:
            os.rmdir(self.root)

    def full(self, rel: str) -> str:
        return os.path.join(self.root, rel)

    def _dirs(self, rel: str) -> None:
        os.makedirs(os.path.dirname(self.full(rel)), exist_ok=True)

    def write(self, entry: dict, data: bytes | None = None) -> dict:
        rel = entry["path"]
        self._dirs(rel)
        if data is None:
            with open(entry["file"], "rb") as f:
                data = f.read()
        with open(self.full(rel), "r+b" if os.path.exists(self.full(rel)) else "wb") as f:
            f.write(data)
        e = {"path": rel, "name": os.path.basename(rel), "folder": os.path.dirname(rel),
             "size": len(data), "sha256": ntfsimg.sha256(data), "head": data[:32].hex(),
             "type": entry.get("type", "bin"), "kind": entry.get("kind", "data"),
             "record": os.stat(self.full(rel)).st_ino, "live": True,
             "file": entry.get("file")}
        self.files[rel] = e
        return e

    def write_fragmented(self, entry: dict, pieces: int, rng) -> dict:
        """Writes a file into `pieces` holes: on a volume filled up to its
        last cluster, ntfs-3g has nowhere else to put it. The holes are made
        by files deleted between live separators."""
        rel = entry["path"]
        self._dirs(rel)
        open(self.full(rel), "wb").close()    # its record, before the volume is full
        cs = self.geometry["cluster_size"]
        clusters = -(-entry["size"] // cs)
        # A hole of less than a record's worth would be a resident gap file.
        unit = self.min_piece()
        cuts = [c * unit for c in sorted(rng.sample(range(1, clusters // unit), pieces - 1))]
        sizes = [b - a for a, b in zip([0] + cuts, cuts + [clusters])]
        work = "System/Fragmente"
        self._dirs(work + "/x")
        gaps = []
        for i, n in enumerate(sizes):
            gap = "%s/%s.%d.gap" % (work, entry["sha256"][:12], i)
            with open(self.full(gap), "wb") as f:
                f.write(ntfsimg.blob(gap, n * cs))
            gaps.append(gap)
            self.write_bytes("%s/%s.%d.sep" % (work, entry["sha256"][:12], i),
                             ntfsimg.blob(gap + "/sep", cs * unit * rng.randint(1, 3)))
        filler = work + "/full.tmp"
        fd = os.open(self.full(filler), os.O_CREAT | os.O_WRONLY)
        try:
            _write_until_full(fd, lambda done: b"\xf1" * cs)
        finally:
            os.close(fd)
        for gap in gaps:
            os.unlink(self.full(gap))
        e = self.write(entry)
        os.unlink(self.full(filler))
        return e

    def min_piece(self) -> int:
        """Clusters of the smallest file sure to be non-resident."""
        return max(1, -(-4096 // self.geometry["cluster_size"]))

    def write_bytes(self, rel: str, data: bytes, kind: str = "data") -> dict:
        return self.write({"path": rel, "type": os.path.splitext(rel)[1][1:] or "bin",
                           "kind": kind}, data)

    def delete(self, rel: str, how: str = "deleted") -> None:
        e = self.files[rel]
        os.unlink(self.full(rel))
        e["live"], e["how"] = False, how

    def free_bytes(self) -> int:
        st = os.statvfs(self.root)
        return st.f_bavail * st.f_frsize

    # -- steps -------------------------------------------------------------

    def fill_to(self, rel: str, keep_free: int) -> int:
        """One live file that leaves `keep_free` bytes of the volume free."""
        self._dirs(rel)
        want = max(self.free_bytes() - keep_free, 0)
        fd = os.open(self.full(rel), os.O_CREAT | os.O_WRONLY)
        try:
            data = _write_until_full(fd, lambda done: ntfsimg.blob(
                "%s/%d" % (rel, done), min(MIB, want - done)), want)
        finally:
            os.close(fd)
        self.files[rel] = {"path": rel, "name": os.path.basename(rel),
                           "folder": os.path.dirname(rel), "size": len(data),
                           "sha256": ntfsimg.sha256(data), "head": data[:32].hex(),
                           "type": "bin",
                           "kind": "filler", "record": os.stat(self.full(rel)).st_ino,
                           "live": True}
        return len(data)


def _populate(b: Build, files: list[dict], rng) -> None:
    """Writes the mix; when the scenario is a full volume, some lost files
    go in pieces and a filler leaves the volume 99% full."""
    full = b.recipe["scenario"] == "full_fragmented"
    lost = [e for e in files if not e["live"]]
    split = set()
    if full:
        cs = b.geometry["cluster_size"]
        candidates = [e["path"] for e in lost if e["size"] >= 6 * cs * b.min_piece()]
        split = set(rng.sample(candidates, FRAGMENTED))
    for e in files:
        if e["path"] in split:
            b.write_fragmented(e, rng.randint(2, 5), rng)
        else:
            b.write(e)
    if full:
        total = b.recipe["size_mib"] * MIB
        b.fill_to("Daten/Sicherung.bin", int(total * FULL_FREE_SHARE))
        st = os.statvfs(b.root)
        b.used_share = 1 - st.f_bfree / st.f_blocks
        b.notes.append("%.1f%% of the volume in use before the loss" % (100 * b.used_share))


def _delete_lost(b: Build, files: list[dict]) -> None:
    for e in files:
        if not e["live"]:
            b.delete(e["path"])
    folder = b.full(DELETED_FOLDER)
    b.deleted_folder_record = os.stat(folder).st_ino
    os.rmdir(folder)


def _reuse_records(b: Build, lost: list[dict]) -> None:
    """Small files (resident in their records) until every record freed by
    the loss holds one of them."""
    freed = {e["record"] for e in lost} | {b.deleted_folder_record}
    reused = set()
    i = 0
    while i < REUSED_MIN_FILES or not freed <= reused:
        if i >= 20 * REUSED_MIN_FILES:
            raise RuntimeError("%s: records %s never reused" % (b.name, sorted(freed - reused)))
        size = 60 + (i * 37) % 500
        e = b.write_bytes("Cache/%08x.tmp" % (i * 2654435761 % (1 << 32)),
                          ntfsimg.blob("cache/%d" % i, size), kind="cache")
        reused.add(e["record"])
        reused.add(os.stat(b.full("Cache")).st_ino)
        i += 1
    b.notes.append("%d small files written; every freed record reused" % i)


def _write_after(b: Build, rng, share: float, freed: int) -> None:
    """Downloads filling `share` of the space the loss freed."""
    total, i = 0, 0
    while total < share * freed:
        size = min(rng.randint(1_000_000, 3_000_000), int(share * freed) - total + 4096)
        b.write_bytes("Downloads/setup_%d.exe" % (i + 1), ntfsimg.blob("after/%d" % i, size))
        total += size
        i += 1
    b.notes.append("%d files (%d bytes) written after the loss" % (i, total))


def build_volume(name: str, recipe: dict, seed: int, image: str, workdir: str,
                 cache: str) -> dict:
    import random
    rng = random.Random("%d:%s" % (seed, recipe["scenario"]))
    files = content.make(seed, recipe["mix"], cache)
    b = Build(name, recipe, seed, image, workdir, cache)
    b.mkntfs("KALVERO")
    scenario = recipe["scenario"]

    with b:
        _populate(b, files, rng)
    # Where each file lies, read by The Sleuth Kit from the volume at rest.
    for e in b.files.values():
        if e["kind"] in ("cache",):
            continue
        size, runs, resident = tsk_runs(image, e["record"])
        if size != e["size"]:
            raise RuntimeError("%s: istat says %s is %d bytes, not %d"
                               % (name, e["path"], size, e["size"]))
        e["runs"], e["resident"] = runs, resident
    lost = [b.files[e["path"]] for e in files if not e["live"]]
    for e in lost:
        if e["resident"]:
            raise RuntimeError("%s: lost file %s is resident" % (name, e["path"]))
    if scenario == "full_fragmented":
        split = sorted(len(e["runs"]) for e in lost if len(e["runs"]) > 1)
        if sum(2 <= n <= 5 for n in split) < FRAGMENTED:
            raise RuntimeError("%s: lost files in fragments: %s" % (name, split))
    freed = sum(e["size"] for e in lost)

    with b:
        _delete_lost(b, files)
        if scenario == "reused":
            b.mount.unmount()   # the allocators start again from the lowest free record
            b.mount.__enter__()
            _reuse_records(b, lost)
        elif scenario == "full_fragmented":
            b.mount.unmount()
            b.mount.__enter__()
            _write_after(b, rng, 0.4, freed)
    boot = _read(image, 0, b.geometry["sector_size"])

    if scenario == "quick_format":
        for e in b.files.values():
            if e["live"]:
                e["live"], e["how"] = False, "formatted"
        b.mkntfs("NEU")
        with b:
            for e in content.make_after(seed, cache):
                b.write(e)
        b.notes.append("quick format (mkntfs -f), then 3 new files")
    elif scenario == "mft_start_zeroed":
        g = b.geometry
        mft = struct.unpack_from("<Q", boot, 0x30)[0] * g["cluster_size"]
        _zero(image, mft, 32 * g["record_size"])
        b.notes.append("MFT records 0-31 zeroed at byte %d" % mft)
    elif scenario == "boot_zeroed":
        size = os.path.getsize(image)
        backup = _read(image, size - b.geometry["sector_size"], b.geometry["sector_size"])
        if backup[:512] != boot[:512]:
            raise RuntimeError("%s: the backup boot sector differs from sector 0" % name)
        _zero(image, 0, b.geometry["sector_size"])
        b.notes.append("sector 0 zeroed; the backup boot sector is the volume's last sector")

    volume_size = os.path.getsize(image)
    offset = 0
    if recipe["mbr"]:
        disk = image + ".disk"
        placed = ntfsimg.make_disk(disk, "dos", [{"image": image}])
        offset = placed[0]["offset"]
        os.replace(disk, image)
        b.notes.append("inside an MBR disk image, partition 1 at byte %d" % offset)

    return _truth(b, offset, volume_size)


def _read(image: str, offset: int, size: int) -> bytes:
    with open(image, "rb") as f:
        f.seek(offset)
        return f.read(size)


def _zero(image: str, offset: int, size: int) -> None:
    with open(image, "r+b") as f:
        f.seek(offset)
        f.write(bytes(size))


def _truth(b: Build, offset: int, volume_size: int) -> dict:
    g = b.geometry
    cs = g["cluster_size"]
    names, index_blobs = scan_names(b.image, offset, volume_size, g["record_size"])
    lost, live = [], []
    with open(b.image, "rb") as img:
        for e in sorted(b.files.values(), key=lambda e: e["path"]):
            base = {k: e[k] for k in ("path", "name", "folder", "size", "sha256", "head")}
            if e["live"]:
                live.append(base)
                continue
            with open(e["file"], "rb") as f:
                data = f.read()
            whole, good = 0, 0
            pos = 0
            for lcn, count in e["runs"]:
                for c in range(lcn, lcn + count):
                    want = data[pos:pos + cs]
                    img.seek(offset + c * cs)
                    whole += 1
                    good += img.read(len(want)) == want
                    pos += cs
            utf16 = e["name"].encode("utf-16-le")
            lost.append(dict(base, type=e["type"], kind=e["kind"], how=e["how"],
                             in_deleted_folder=e["folder"] == DELETED_FOLDER,
                             record=e["record"], runs=e["runs"], fragments=len(e["runs"]),
                             clusters=whole, clusters_intact=good, intact=good == whole,
                             name_in_record=e["name"] in names,
                             name_records=names.get(e["name"], []),
                             name_in_index=any(utf16 in blob for blob in index_blobs)))
    layout = hashlib.sha256(json.dumps(
        [[e["path"], e["sha256"], e["runs"], e["intact"], e["name_in_record"]] for e in lost]
        + [[e["path"], e["sha256"]] for e in live]).encode()).hexdigest()
    return {"scenario": b.recipe["scenario"], "name": b.name, "recipe": b.recipe,
            "seed": b.seed, "partition_offset": offset, "volume_size": volume_size,
            "sector_size": g["sector_size"], "cluster_size": cs,
            "record_size": g["record_size"], "deleted_folder": DELETED_FOLDER,
            "notes": b.notes, "ceiling": sum(e["intact"] for e in lost),
            "layout_digest": layout, "lost": lost, "live": live}


# ---------------------------------------------------------------------------
# The cache


@dataclass
class Scenario:
    name: str
    image: str
    truth_path: str
    truth: dict

    @property
    def lost(self) -> list[dict]:
        return self.truth["lost"]

    @property
    def intact(self) -> list[dict]:
        return [e for e in self.truth["lost"] if e["intact"]]

    @property
    def live(self) -> list[dict]:
        return self.truth["live"]


def _key(name: str, recipe: dict, seed: int) -> str:
    h = hashlib.sha256(json.dumps([name, recipe, seed], sort_keys=True).encode())
    for src in ("scenarios.py", "content.py", os.path.join("..", "images", "ntfsimg.py")):
        with open(os.path.join(HERE, src), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:12]


def get(name: str, work_dir: str, seed: int = DEFAULT_SEED) -> Scenario:
    """The scenario `name` built with `seed`, from the cache in `work_dir`
    or built there now."""
    recipe = RECIPES[name]
    os.makedirs(work_dir, exist_ok=True)
    work_dir = os.path.abspath(work_dir)
    image = os.path.join(work_dir, "%s-s%d-%s.img" % (name, seed, _key(name, recipe, seed)))
    truth_path = image + ".json"
    with open(os.path.join(work_dir, ".%s-s%d.lock" % (name, seed)), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (os.path.exists(image) and os.path.exists(truth_path)):
            # Under the lock, a half-built image is one whose build died.
            for old in os.listdir(work_dir):
                if old.startswith(".%s-s%d.tmp" % (name, seed)):
                    os.unlink(os.path.join(work_dir, old))
            why = missing_requirements()
            if why:
                raise RuntimeError("cannot build scenario volumes: " + why)
            tmp = os.path.join(work_dir, ".%s-s%d.tmp%d.img" % (name, seed, os.getpid()))
            try:
                t = time.monotonic()
                truth = build_volume(name, recipe, seed, tmp, work_dir,
                                     os.path.join(work_dir, "content"))
                truth["build_seconds"] = round(time.monotonic() - t, 1)
                truth["image"] = os.path.basename(image)
                truth["image_sha256"] = sha256_file(tmp)
                os.chmod(tmp, 0o444)
                os.replace(tmp, image)
                if os.path.exists(tmp + ".log"):
                    os.replace(tmp + ".log", image + ".log")
                with open(truth_path + ".tmp", "w", encoding="utf-8") as f:
                    json.dump(truth, f, ensure_ascii=False, indent=1)
                # The truth goes last: it marks the image as complete.
                os.replace(truth_path + ".tmp", truth_path)
            finally:
                for leftover in (tmp, tmp + ".log", tmp + ".disk"):
                    if os.path.exists(leftover):
                        os.unlink(leftover)
            prefix = "%s-s%d-" % (name, seed)
            for old in os.listdir(work_dir):
                if old.startswith(prefix) and not old.startswith(os.path.basename(image)):
                    os.unlink(os.path.join(work_dir, old))
        with open(truth_path, encoding="utf-8") as f:
            return Scenario(name, image, truth_path, json.load(f))


def main(argv: list[str]) -> int:
    import argparse
    ap = argparse.ArgumentParser(description="Builds the deep scan's scenario volumes.")
    ap.add_argument("work_dir")
    ap.add_argument("names", nargs="*", help="recipes (default: all): " + " ".join(NAMES))
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    args = ap.parse_args(argv[1:])
    for name in args.names or NAMES:
        t = time.monotonic()
        s = get(name, args.work_dir, args.seed)
        print("%-22s lost %2d  intact %2d  named records %2d  live %3d  %5.1f s (built in %s s)  %s"
              % (name, len(s.lost), len(s.intact),
                 sum(e["name_in_record"] for e in s.lost), len(s.live),
                 time.monotonic() - t, s.truth.get("build_seconds"), s.image))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
