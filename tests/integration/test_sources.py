#!/usr/bin/env python3
"""End-to-end tests of the sources people bring besides a partition.

Whole-disk images (MBR with one NTFS partition; with two, one of them a
logical partition of an extended one; GPT) are written with sfdisk around
the volumes tests/images makes; E01 (ewfacquire), VHD, VHDX and qcow2
(qemu-img) images are made of the volumes and of the disks. Each must list
and recover exactly what the raw volume inside it does, byte for byte, and
no file of any source may change. An $MFT copied out with icat lists the
volume's deleted files with their folders and times, gives back the data
held in the records and says of the rest that it is not in the source.

Usage: test_sources.py --cli PATH/kalvero-cli --work DIR [unittest arguments] (test_cli.py's runner)
"""

from __future__ import annotations

import functools
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_cli  # noqa: E402
from test_cli import CliTestCase, describe, fresh_dir, icat, image, ntfsimg  # noqa: E402


def run_cli(*args: str) -> subprocess.CompletedProcess:
    return test_cli.run_cli(*args)


def work(*parts: str) -> str:
    path = os.path.join(test_cli.WORK, "sources", *parts)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def sha_all(paths: list[str]) -> list[str]:
    return [ntfsimg.sha256_file(p) for p in paths]


@functools.lru_cache(maxsize=None)
def other(kind: str) -> str:
    return ntfsimg.other_file_system(work("%s.img" % kind), kind, 8, "OTHER_" + kind.upper())


@functools.lru_cache(maxsize=None)
def disk(name: str) -> tuple[str, list[dict]]:
    """The whole-disk images, by name: (path, its partitions)."""
    c4096, _ = image("c4096")
    c512, _ = image("c512")
    layouts = {
        "mbr1": ("dos", [{"image": other("vfat"), "type": "c"}, {"image": c4096}]),
        "mbr2": ("dos", [{"image": c4096}, {"image": other("ext4"), "logical": True, "type": "83"},
                         {"image": c512, "logical": True}]),
        "gpt": ("gpt", [{"image": other("ext4"), "type": "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
                        {"image": c4096}]),
        "none": ("dos", [{"image": other("ext4"), "type": "83"}, {"image": other("vfat"), "type": "c"}]),
    }
    table, parts = layouts[name]
    path = work("disk-%s.img" % name)
    return path, ntfsimg.make_disk(path, table, parts)


@functools.lru_cache(maxsize=None)
def converted(what: str, fmt: str) -> list[str]:
    """`what` ("vol-NAME" for a volume image, "disk-NAME" for a disk) in `fmt`."""
    raw = image(what[4:])[0] if what.startswith("vol-") else disk(what[5:])[0]
    return ntfsimg.convert_image(raw, fmt, work("%s-%s" % (what, fmt)))


@functools.lru_cache(maxsize=None)
def baseline(volume: str) -> tuple[list, dict]:
    """What the raw volume lists, and the bytes each file recovers to."""
    img, _ = image(volume)
    listed = run_cli("list", img, "--json")
    assert listed.returncode == 0, describe(listed)
    dest = fresh_dir("sources", "baseline-%s-%d" % (volume, os.getpid()))
    rec = run_cli("recover", img, dest, "--all", "--json")
    assert rec.returncode == 0, describe(rec)
    data = {}
    for row in json.loads(rec.stdout):
        with open(row["path"], "rb") as f:
            data[row["record"]] = hashlib.sha256(f.read()).hexdigest()
    return json.loads(listed.stdout), data


class Sources(CliTestCase):
    """Every kind of source against the raw volume inside it."""

    def assert_same_as_volume(self, files: list[str], volume: str, partition: int | None = None):
        source = files[0]
        extra = ["--partition", str(partition)] if partition else []
        before = sha_all(files)
        want_list, want_data = baseline(volume)
        listed = run_cli("list", source, "--json", *extra)
        self.assertEqual(listed.returncode, 0, describe(listed))
        self.assertEqual(self.json_of(listed, "list"), want_list)
        dest = fresh_dir("sources", os.path.basename(source) + "-%s" % partition)
        rec = run_cli("recover", source, dest, "--all", "--json", *extra)
        self.assertEqual(rec.returncode, 0, describe(rec))
        got = {}
        for row in self.json_of(rec, "recover"):
            self.assertTrue(row["ok"], row)
            with open(row["path"], "rb") as f:
                got[row["record"]] = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(got, want_data, "recovered bytes differ from the raw volume's")
        self.assertEqual(sha_all(files), before, "a source file changed")

    def test_image_formats_of_a_volume(self):
        for fmt in ("E01", "vpc", "vpc-fixed", "vhdx", "qcow2", "qcow2-compressed"):
            with self.subTest(format=fmt):
                files = converted("vol-c4096", fmt)
                if fmt == "E01":
                    self.assertGreater(len(files), 1, "the E01 was meant to be split in segments")
                self.assert_same_as_volume(files, "c4096")

    def test_whole_disks_and_their_images(self):
        cases = [  # (disk, format or None for raw, partition given, volume read)
            ("mbr1", None, None, "c4096"),
            ("mbr2", None, 1, "c4096"),
            ("mbr2", None, 6, "c512"),
            ("gpt", None, None, "c4096"),
            ("mbr2", "qcow2", 6, "c512"),
            ("mbr2", "vpc", 1, "c4096"),
            ("gpt", "qcow2", None, "c4096"),
            ("gpt", "vpc", None, "c4096"),
            ("gpt", "vhdx", None, "c4096"),
            ("mbr1", "E01", None, "c4096"),
        ]
        for name, fmt, partition, volume in cases:
            with self.subTest(disk=name, format=fmt, partition=partition):
                files = [disk(name)[0]] if fmt is None else converted("disk-" + name, fmt)
                self.assert_same_as_volume(files, volume, partition)

    def test_a_disk_with_several_ntfs_partitions_lists_them(self):
        path, parts = disk("mbr2")
        ntfs = [p for p in parts if p["image"] != other("ext4")]
        for files in ([path], converted("disk-mbr2", "qcow2")):
            with self.subTest(source=files[0]):
                before = sha_all(files)
                for command in (["list", files[0]], ["recover", files[0], fresh_dir("sources", "several"), "--all"]):
                    proc = run_cli(*command)
                    self.assertEqual(proc.returncode, 2, describe(proc))
                    self.assertEqual(proc.stdout, b"")
                    err = proc.stderr.decode()
                    self.assertIn("--partition N", err)
                    rows = [line.split("\t") for line in err.splitlines() if line[:1].isdigit()]
                    self.assertEqual([(int(r[0]), int(r[1]), int(r[2])) for r in rows],
                                     [(p["number"], p["offset"], p["size"]) for p in ntfs])
                    self.assertTrue(all(len(r) == 4 for r in rows), rows)
                self.assertFalse(os.path.exists(os.path.join(test_cli.WORK, "out", "sources", "several")))
                self.assertEqual(sha_all(files), before)

    def test_refusals_say_what_was_found(self):
        path, _ = disk("none")
        cases = [
            ([path], [], "found an MBR disk with 2 partitions, none of them NTFS (1: ext4, 2: vfat)"),
            (converted("disk-none", "qcow2"), [],
             "found a qcow2 image holding an MBR disk with 2 partitions, none of them NTFS (1: ext4, 2: vfat)"),
            ([other("ext4")], [], "found an ext4 file system"),
            (converted("vol-c4096", "vhdx"), ["--partition", "1"], "found a VHDX image holding an NTFS volume with "
             "no partition table"),
            ([disk("mbr2")[0]], ["--partition", "5"], "found an MBR disk whose partition 5 holds an ext4 file system"),
            ([disk("mbr2")[0]], ["--partition", "3"], "found an MBR disk without a partition 3 (its partitions: 1, 5, 6)"),
        ]
        for files, extra, found in cases:
            with self.subTest(source=files[0], extra=extra):
                before = sha_all(files)
                proc = run_cli("list", files[0], *extra)
                self.assertEqual(proc.returncode, 2, describe(proc))
                self.assertIn(found, proc.stderr.decode())
                self.assertEqual(sha_all(files), before)
        # Cut inside the NTFS partition, as a copy of a failing disk that
        # stopped early is: the MBR's partition runs past the end; the GPT
        # claims more of the disk than there is.
        for name, found in (("mbr1", "found an MBR disk whose partition 2 runs past the end of the disk"),
                            ("gpt", "found a GPT disk whose partition table can't be read")):
            with self.subTest(cut=name):
                whole, parts = disk(name)
                cut = work("disk-%s-cut.img" % name)
                with open(whole, "rb") as src, open(cut, "wb") as dst:
                    dst.write(src.read(parts[1]["offset"] + 4 * ntfsimg.MIB))
                proc = run_cli("list", cut)
                self.assertEqual(proc.returncode, 2, describe(proc))
                self.assertIn(found, proc.stderr.decode())

    def test_damaged_sources_fail_under_their_own_words(self):
        # A partition that ends 32 records into its volume's MFT: what it
        # holds is listed, and the run says the rest could not be read.
        vol, _ = image("c4096")
        short = work("disk-short-partition.img")
        with open(vol, "rb") as src, open(short, "wb") as dst:
            mbr = bytearray(512)
            mbr[446:462] = bytes([0, 0, 0, 0, 0x07, 0, 0, 0]) + (2048).to_bytes(4, "little") \
                + (96).to_bytes(4, "little")
            mbr[510:512] = b"\x55\xaa"
            dst.write(mbr)
            dst.seek(2048 * 512)
            shutil.copyfileobj(src, dst)
        # A qcow2 whose disk size is negative to a signed reader; an E01
        # that stops inside its first segment's header.
        negative = work("negative-size.qcow2")
        with open(converted("disk-mbr2", "qcow2")[0], "rb") as f:
            data = bytearray(f.read())
        data[24:32] = (0xFFFFFFFFFFFFFE00).to_bytes(8, "big")
        with open(negative, "wb") as f:
            f.write(data)
        cut = work("cut-header.E01")
        with open(converted("vol-c4096", "E01")[0], "rb") as src, open(cut, "wb") as dst:
            dst.write(src.read(200))
        # An E01 whose every chunk is damaged: libewf gives such chunks as
        # zeros, which are no empty disk but a source that can't be read.
        damaged = []
        for segment in converted("vol-c4096", "E01"):
            damaged.append(work("damaged-chunks" + os.path.splitext(segment)[1]))
            with open(segment, "rb") as f:
                data = bytearray(f.read())
            at = 13   # past the segment's file header, a chain of sections
            while at + 76 <= len(data):
                kind = bytes(data[at:at + 16]).rstrip(b"\0")
                following, size = struct.unpack_from("<QQ", data, at + 16)
                if kind == b"sectors":
                    data[at + 76:at + size] = b"\xa5" * (size - 76)
                if kind in (b"next", b"done") or following <= at:
                    break
                at = following
            with open(damaged[-1], "wb") as f:
                f.write(data)
        unchanged = sha_all(damaged)
        for path, code, said in (
                (short, 1, "could not be read whole"),
                (negative, 2, "the disk image is damaged"),
                (cut, 2, "can't be opened by the library that reads its format"),
                (damaged[0], 2, "input/output error")):
            for command in (["list", path], ["recover", path, fresh_dir("sources", "damaged"), "--all"]):
                with self.subTest(command=command[0], source=os.path.basename(path)):
                    proc = run_cli(*command)
                    self.assertEqual(proc.returncode, code, describe(proc))
                    self.assertIn(said, proc.stderr.decode(), describe(proc))
        self.assertEqual(sha_all(damaged), unchanged)

    def test_a_volume_whose_first_sector_is_zeroed_is_read_with_its_backup(self):
        img, _ = image("c4096")
        volume = work("vol-c4096-boot-zeroed.img")
        shutil.copyfile(img, volume)
        with open(volume, "r+b") as f:
            f.write(bytes(512))
        whole = work("disk-boot-zeroed.img")
        ntfsimg.make_disk(whole, "dos", [{"image": volume}])
        for source in (volume, whole):
            with self.subTest(source=source):
                self.assert_same_as_volume([source], "c4096")
                proc = run_cli("list", source)
                self.assertEqual(proc.returncode, 0, describe(proc))
                self.assertIn("The volume's boot sector is damaged; the backup boot sector at the volume's end was "
                              "used.", proc.stderr.decode())
        # Without the backup either, the MFT's records still say where the
        # volume lies and how it is cut.
        both = work("vol-c4096-both-zeroed.img")
        shutil.copyfile(volume, both)
        with open(both, "r+b") as f:
            f.seek(-512, os.SEEK_END)
            f.write(bytes(512))
        self.assert_same_as_volume([both], "c4096")
        proc = run_cli("list", both)
        self.assertIn("a geometry read from the volume's MFT records was used.", proc.stderr.decode())

    def test_a_log_on_any_segment_of_the_source_is_refused(self):
        files = converted("vol-c4096", "E01")
        before = sha_all(files)
        for log in files:
            with self.subTest(log=log):
                proc = run_cli("list", files[0], "--log", log)
                self.assertEqual(proc.returncode, 2, describe(proc))
                self.assertIn(b"lies on the source volume", proc.stderr)
        self.assertEqual(sha_all(files), before)


class MftFiles(CliTestCase):
    """An $MFT copied out with icat, of 1024- and 4096-byte records, whole
    and cut short, against the volume it came from."""

    def check(self, volume: str, cut: bool):
        img, _ = image(volume)
        mft = work("%s%s.mft" % (volume, "-cut" if cut else ""))
        data = icat(img, 0)
        record = ntfsimg.boot_geometry(img)["record_size"]
        if cut:
            data = data[:len(data) // 2 + record // 2]
        with open(mft, "wb") as f:
            f.write(data)
        before = ntfsimg.sha256_file(mft)
        want = {r["record"]: r for r in baseline(volume)[0]}
        listed = run_cli("list", mft, "--json")
        self.assertEqual(listed.returncode, 0, describe(listed))
        rows = {r["record"]: r for r in self.json_of(listed, "list")}
        limit = len(data) // record
        self.assertEqual(set(rows), {r for r in want if r < limit})
        dest = fresh_dir("sources", os.path.basename(mft))
        rec = run_cli("recover", mft, dest, "--all", "--json")
        self.assertEqual(rec.returncode, 1, describe(rec))
        results = {r["record"]: r for r in self.json_of(rec, "recover")}
        resident = elsewhere = 0
        for n, row in rows.items():
            with self.subTest(record=n, name=row["name"]):
                w = want[n]
                for key in ("name", "size", "folder", "created", "modified", "recycle_bin", "original_path"):
                    self.assertEqual(row[key], w[key], key)
                self.assertEqual(row["state"], "unknown")
                in_record = ntfsimg.istat(img, n)["resident"] in (True, None) or row["size"] == 0
                if in_record:
                    resident += 1
                    self.assertNotIn("Data Not In Source", row["status"])
                    self.assertTrue(results[n]["ok"], results[n])
                    with open(results[n]["path"], "rb") as f:
                        self.assertTrue(f.read() == icat(img, n), "differs from icat")
                else:
                    elsewhere += 1
                    self.assertTrue(row["status"].endswith("Data Not In Source"), row["status"])
                    self.assertFalse(results[n]["ok"])
                    self.assertIn("not in this source (code 4350)", results[n]["error"])
                    self.assertIsNone(results[n]["partial"])
        self.assertGreater(resident, 3)
        self.assertGreater(elsewhere, 3)
        self.assertEqual(ntfsimg.sha256_file(mft), before)

    def test_mft_of_1024_byte_records(self):
        self.check("c4096", cut=False)

    def test_mft_of_4096_byte_records(self):
        self.check("r4k", cut=False)

    def test_mft_cut_short(self):
        self.check("c4096", cut=True)

    def test_a_device_that_starts_with_an_mft_is_read_in_pieces(self):
        # A loop device of 1 GiB holding an $MFT at its start, zeros past it:
        # listed as the $MFT file is, without holding the device in memory.
        img, _ = image("c4096")
        backing = work("mft-device.img")
        with open(backing, "wb") as f:
            f.write(icat(img, 0))
            f.truncate(1 << 30)
        before = ntfsimg.sha256_file(backing)
        attach = subprocess.run(["losetup", "-r", "-f", "--show", backing], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if attach.returncode != 0:
            os.remove(backing)
            self.skipTest("loop devices can't be attached here: %s" % attach.stderr.decode().strip())
        device = attach.stdout.decode().strip()
        try:
            # Its own peak memory (KiB), from the kernel as it is reaped.
            with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                proc = subprocess.Popen([test_cli.CLI, "list", device, "--json"], stdout=out, stderr=err,
                                        stdin=subprocess.DEVNULL)
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = os.waitstatus_to_exitcode(status)
                out.seek(0)
                err.seek(0)
                listed = subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())
            peak = usage.ru_maxrss
        finally:
            subprocess.run(["losetup", "-d", device], check=False)
        self.assertEqual(listed.returncode, 0, describe(listed))
        rows = self.json_of(listed, "list")
        self.assertEqual(sorted(r["record"] for r in rows), sorted(r["record"] for r in baseline("c4096")[0]))
        # Read as an $MFT file: no clusters, so no states.
        self.assertEqual({r["state"] for r in rows}, {"unknown"})
        self.assertLess(peak, 256 * 1024, "peak memory %d KiB for a 1 GiB device" % peak)
        self.assertEqual(ntfsimg.sha256_file(backing), before)
        os.remove(backing)


if __name__ == "__main__":
    # test_cli's runner (options, skip rules), pointed at this module's tests.
    test_cli.__name__ = "__main__"
    sys.exit(test_cli.main())
