#!/usr/bin/env python3
"""Checks that a scenario volume is what its ground truth says, with The
Sleuth Kit as the oracle wherever the volume is still readable, so that the
deep scan's tests measure against a truth that is right.

Usage: selftest.py --work DIR NAME     (one recipe of scenarios.NAMES)
       selftest.py --work DIR --determinism NAME
Exit 77 (skipped) without root, FUSE or the tools, except where CI=true or
KALVERO_REQUIRE_INTEGRATION=1.
"""

from __future__ import annotations

import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import scenarios  # noqa: E402
import score  # noqa: E402

WORK = NAME = None

# Volumes The Sleuth Kit still opens: their live files can be checked.
READABLE = {"deleted", "reused", "quick_format", "full_fragmented"}


def _tsk(cmd: list[str], s: scenarios.Scenario) -> bytes:
    offset = s.truth["partition_offset"] // 512
    return subprocess.run([cmd[0], "-f", "ntfs", "-o", str(offset), *cmd[1:]],
                          check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


class Scenario(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = scenarios.get(NAME, WORK)
        cls.t = cls.s.truth
        cls.before = scenarios.sha256_file(cls.s.image)

    @classmethod
    def tearDownClass(cls):
        # Reading never changes the image: the cached copy stays what the
        # truth describes.
        after = scenarios.sha256_file(cls.s.image)
        if after != cls.before or after != cls.t["image_sha256"]:
            raise AssertionError("%s changed while the tests read it" % cls.s.image)

    def read_runs(self, runs, size: int) -> bytes:
        cs, off = self.t["cluster_size"], self.t["partition_offset"]
        out = bytearray()
        with open(self.s.image, "rb") as f:
            for lcn, count in runs:
                f.seek(off + lcn * cs)
                out += f.read(count * cs)
        return bytes(out[:size])

    def test_image_is_the_one_described(self):
        self.assertEqual(self.before, self.t["image_sha256"])
        # An MBR disk image ends a MiB past its one partition.
        off = self.t["partition_offset"]
        self.assertEqual(os.path.getsize(self.s.image),
                         self.t["volume_size"] + (off + (1 << 20) if off else 0))

    def test_lost_files_lie_where_the_truth_says(self):
        cs = self.t["cluster_size"]
        clusters_in_volume = self.t["volume_size"] // cs
        hashes = [e["sha256"] for e in self.t["lost"] + self.t["live"]]
        self.assertEqual(len(hashes), len(set(hashes)), "contents must tell files apart")
        owner = {}
        for e in self.t["lost"]:
            with self.subTest(e["path"]):
                self.assertEqual(sum(c for _, c in e["runs"]), -(-e["size"] // cs))
                self.assertEqual(e["fragments"], len(e["runs"]))
                for lcn, count in e["runs"]:
                    self.assertLessEqual(lcn + count, clusters_in_volume)
                got = hashlib.sha256(self.read_runs(e["runs"], e["size"])).hexdigest()
                self.assertEqual(got == e["sha256"], e["intact"])
                self.assertEqual(e["clusters_intact"] == e["clusters"], e["intact"])
                if e["intact"]:
                    for lcn, count in e["runs"]:
                        for c in range(lcn, lcn + count):
                            self.assertNotIn(c, owner, "%s shares a cluster with %s"
                                             % (e["path"], owner.get(c)))
                            owner[c] = e["path"]
        self.assertGreaterEqual(sum(e["in_deleted_folder"] for e in self.t["lost"]), 4)

    def test_the_sleuth_kit_agrees(self):
        if self.t["scenario"] not in READABLE:
            self.skipTest("The Sleuth Kit does not open this volume")
        # Every live file, as The Sleuth Kit reads it, and nothing else. A
        # name left in a folder's index whose record the $MFT bitmap frees
        # is listed by fls -u all the same: the bitmap decides.
        in_use = _tsk(["icat", self.s.image, "0-176"], self.s)
        allocated = set()
        for line in _tsk(["fls", "-r", "-p", "-u", self.s.image], self.s).decode(
                "utf-8", "replace").splitlines():
            m = re.match(r"^r/r (\d+)-128-\d+:\t(.*)$", line)
            if m and in_use[int(m.group(1)) >> 3] >> (int(m.group(1)) & 7) & 1:
                allocated.add(m.group(2))
        got = {}
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["tsk_recover", "-a", "-f", "ntfs", "-o",
                            str(self.t["partition_offset"] // 512), self.s.image, out],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for dirpath, _, files in os.walk(out):
                for fn in files:
                    rel = os.path.relpath(os.path.join(dirpath, fn), out)
                    if rel in allocated:
                        got[rel] = scenarios.sha256_file(os.path.join(dirpath, fn))
        self.assertEqual(got, {e["path"]: e["sha256"] for e in self.t["live"]})
        # An intact lost file's clusters are free in the volume's $Bitmap.
        bitmap = _tsk(["icat", self.s.image, "6"], self.s)
        for e in self.t["lost"]:
            if e["intact"]:
                used = [c for lcn, n in e["runs"] for c in range(lcn, lcn + n)
                        if bitmap[c >> 3] >> (c & 7) & 1]
                self.assertEqual(used, [], "%s: intact, yet its clusters are in use" % e["path"])
        if self.t["scenario"] == "deleted":
            # Nothing happened after the deletion: each record still leads
            # The Sleuth Kit to the file's bytes.
            for e in self.t["lost"]:
                got = _tsk(["icat", self.s.image, str(e["record"])], self.s)
                self.assertEqual(hashlib.sha256(got).hexdigest(), e["sha256"], e["path"])

    def test_the_scenario_happened(self):
        t, lost = self.t, self.t["lost"]
        off, sector, rs = t["partition_offset"], t["sector_size"], t["record_size"]
        with open(self.s.image, "rb") as f:
            f.seek(off)
            boot = f.read(sector)
            f.seek(off + t["volume_size"] - sector)
            backup = f.read(sector)
        self.assertEqual(backup[3:11], b"NTFS    ")
        kind = t["scenario"]
        if kind == "boot_zeroed":
            self.assertEqual(boot, bytes(sector))
            return
        self.assertEqual(boot[3:11], b"NTFS    ")
        if kind == "deleted" or kind == "mft_start_zeroed":
            self.assertEqual(t["ceiling"], len(lost))
            self.assertTrue(all(e["name_in_record"] for e in lost))
        if kind == "mft_start_zeroed":
            cs = t["cluster_size"]
            with open(self.s.image, "rb") as f:
                f.seek(off + struct.unpack_from("<Q", boot, 0x30)[0] * cs)
                self.assertEqual(f.read(32 * rs), bytes(32 * rs))
                f.seek(off + struct.unpack_from("<Q", boot, 0x38)[0] * cs)
                self.assertEqual(f.read(4), b"FILE")
        if kind == "reused":
            self.assertFalse(any(e["name_in_record"] for e in lost))
            self.assertGreaterEqual(sum(e["path"].startswith("Cache/") for e in t["live"]),
                                    scenarios.REUSED_MIN_FILES)
            self.assertGreater(t["ceiling"], len(lost) // 2)
        if kind == "quick_format":
            self.assertEqual(sum(e["how"] == "formatted" for e in lost), 4)
            self.assertEqual(len(t["live"]), 3)
        if kind == "full_fragmented":
            split = [e for e in lost if 2 <= e["fragments"] <= 5]
            self.assertGreaterEqual(len(split), scenarios.FRAGMENTED)
            self.assertTrue(any(n.startswith("99.") or n.startswith("100.") for n in t["notes"]))
            self.assertLess(t["ceiling"], len(lost))

    def test_scorer_counts_a_known_folder(self):
        intact = [e for e in self.t["lost"] if e["intact"]]
        with tempfile.TemporaryDirectory() as out:
            for i, e in enumerate(intact):
                data = self.read_runs(e["runs"], e["size"])
                name = e["name"] if i % 2 else "f%07d.%s" % (i, e["type"])
                os.makedirs(os.path.join(out, "d%d" % (i % 3)), exist_ok=True)
                with open(os.path.join(out, "d%d" % (i % 3), name), "wb") as f:
                    f.write(data)
                if i == 0:
                    with open(os.path.join(out, "copy_" + name), "wb") as f:
                        f.write(data)
                    with open(os.path.join(out, "short_" + name), "wb") as f:
                        f.write(data[:len(data) // 2])
            with open(os.path.join(out, "report.xml"), "w") as f:
                f.write("<report/>")
            r = score.score(out, self.t)
        self.assertEqual((r["whole"], r["named"], r["junk"], r["junk_same_start"], r["copies"],
                          r["live"], r["missed_intact"]),
                         (len(intact), len(intact) // 2, 1, 1, 1, 0, []))


def determinism(name: str) -> int:
    """Builds `name` again with the same seed in a fresh folder (the files
    made by script shared) and compares the layouts."""
    s = scenarios.get(name, WORK)
    with tempfile.TemporaryDirectory(dir=WORK, prefix=".again-") as tmp:
        again = scenarios.build_volume(name, scenarios.RECIPES[name], s.truth["seed"],
                                       os.path.join(tmp, "again.img"), tmp,
                                       os.path.join(WORK, "content"))
    if again["layout_digest"] != s.truth["layout_digest"]:
        print("FAIL: %s built twice with seed %d lays out differently"
              % (name, s.truth["seed"]))
        return 1
    print("%s: the same layout twice (%s)" % (name, again["layout_digest"][:16]))
    return 0


def main(argv: list[str]) -> int:
    global WORK, NAME
    args = argv[1:]
    det = "--determinism" in args
    args = [a for a in args if a != "--determinism"]
    if len(args) != 3 or args[0] != "--work" or args[2] not in scenarios.RECIPES:
        print(__doc__, file=sys.stderr)
        return 2
    WORK, NAME = os.path.abspath(args[1]), args[2]
    why = scenarios.missing_requirements()
    if why:
        required = (os.environ.get("CI") == "true"
                    or os.environ.get("KALVERO_REQUIRE_INTEGRATION") == "1")
        print("%s: scenario volumes %s: %s" % ("FAIL" if required else "SKIP",
                                               "can't be built" if required else "skipped", why))
        return 1 if required else 77
    if det:
        return determinism(NAME)
    prog = unittest.main(module=__name__, argv=[argv[0]], exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
