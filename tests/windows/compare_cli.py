#!/usr/bin/env python3
"""kalvero-cli.exe under wine against kalvero-cli on Linux, on the same
NTFS volumes made at test time (tests/images/ntfsimg.py).

For each image: `list --json`, `list`, `recover --all --json` and the deep
scan's `list --deep --json` and `recover --deep --all --json` with both
programs, the Windows one first through the image's path and then through
the raw drive \\\\.\\X: on a read-only loop device of the image. The two must
list the same bytes, recover the same records under the same names with the
same results, and write the same bytes, which must also be what The Sleuth
Kit's icat reads for each record; the image must not change.

Usage: compare_cli.py --linux-cli PATH --windows-cli PATH.exe --prefix WINEPREFIX
                      --work DIR --images DIR [--raw-letter X] IMAGE...
IMAGE is a recipe of ntfsimg (c512, c4096, ...), "hostile" or "sample".

Without root, FUSE or the Linux build the run is skipped (exit 77), except
where CI=true or KALVERO_REQUIRE_INTEGRATION=1: there it fails.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import lzma
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "images"))

import ntfsimg  # noqa: E402

WINE_ENV = os.path.join(HERE, "wine-env.sh")
SAMPLE = os.path.join(SOURCE_ROOT, "samples", "sample-ntfs.img.xz")
ARGS = argparse.Namespace()


def required() -> bool:
    return os.environ.get("CI") == "true" or os.environ.get("KALVERO_REQUIRE_INTEGRATION") == "1"


def sha256_file(path: str) -> str:
    return ntfsimg.sha256_file(path)


def run_linux(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([ARGS.linux_cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=900)


def run_windows(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["bash", WINE_ENV, "run", ARGS.prefix, ARGS.windows_cli, *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          timeout=900)


def describe(proc: subprocess.CompletedProcess) -> str:
    return "exit %d\nstdout: %s\nstderr: %s" % (
        proc.returncode, proc.stdout[:2000].decode("utf-8", "replace"),
        proc.stderr[:2000].decode("utf-8", "replace"))


def host_path(windows_path: str) -> str:
    """Where a C:\\ path of the prefix lies on Linux."""
    drive, rest = windows_path[:2].lower(), windows_path[3:]
    assert drive == "c:", windows_path
    return os.path.join(ARGS.prefix, "drive_c", *rest.split("\\"))


def image_of(name: str) -> tuple[str, dict | None]:
    images = ARGS.images
    if name == "sample":
        os.makedirs(ARGS.work, exist_ok=True)
        path = os.path.join(ARGS.work, "sample-ntfs.img")
        if not os.path.exists(path):
            with lzma.open(SAMPLE) as f, open(path + ".tmp", "wb") as out:
                shutil.copyfileobj(f, out)
            os.replace(path + ".tmp", path)
        return path, None
    if name == "hostile":
        return ntfsimg.build("hostile", images, ntfsimg.HOSTILE_RECIPE)
    return ntfsimg.build(name, images)


class Comparison(unittest.TestCase):
    """One image: Linux and Windows, by path and by raw drive."""
    NAME = ""
    maxDiff = 4000

    @classmethod
    def setUpClass(cls):
        cls.img, cls.manifest = image_of(cls.NAME)
        cls.sha_before = sha256_file(cls.img)
        out = os.path.join(ARGS.work, "out", cls.NAME)
        shutil.rmtree(out, ignore_errors=True)
        # The Windows runs write to the prefix's C: drive: an image's own
        # volume (Z:, wine's view of /) is refused as a destination.
        cls.win_dest = "C:\\kalvero-compare\\%s" % cls.NAME
        shutil.rmtree(host_path(cls.win_dest), ignore_errors=True)
        cls.linux = {
            "json": run_linux("list", cls.img, "--json"),
            "text": run_linux("list", cls.img),
            "recover": run_linux("recover", cls.img, os.path.join(out, "linux"), "--all", "--json"),
            "tree": run_linux("recover", cls.img, os.path.join(out, "linux-tree"), "--all", "--tree", "--streams",
                              "--json"),
            "deep": run_linux("list", cls.img, "--deep", "--json"),
            "deep-recover": run_linux("recover", cls.img, os.path.join(out, "linux-deep"), "--deep", "--all",
                                      "--json"),
        }
        cls.linux_dest = os.path.join(out, "linux")
        cls.linux_tree = os.path.join(out, "linux-tree")
        cls.image = {
            "json": run_windows("list", cls.img, "--json"),
            "text": run_windows("list", cls.img),
            "recover": run_windows("recover", cls.img, cls.win_dest + "\\image", "--all", "--json"),
            "tree": run_windows("recover", cls.img, cls.win_dest + "\\image-tree", "--all", "--tree", "--streams",
                                "--json"),
            "deep": run_windows("list", cls.img, "--deep", "--json"),
            "deep-recover": run_windows("recover", cls.img, cls.win_dest + "\\image-deep", "--deep", "--all",
                                        "--json"),
        }
        # Into a folder on the drive that holds the image (Z:, wine's view of
        # /): new files beside an image can't change it, so Windows recovers
        # there as Linux does. Once per run is enough.
        cls.beside = None
        if cls.NAME == ARGS.names[0]:
            cls.beside = run_windows("recover", cls.img, "Z:" + os.path.join(out, "beside").replace("/", "\\"),
                                     "--all", "--json")
        cls.raw = None
        cls.raw_why = None
        if os.geteuid() != 0:
            cls.raw_why = "needs root for losetup"
        else:
            letter = ARGS.raw_letter
            map_run = subprocess.run(["bash", WINE_ENV, "map-drive", ARGS.prefix, letter, cls.img],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if map_run.returncode != 0:
                cls.raw_why = "map-drive failed: " + describe(map_run)
            else:
                try:
                    drive = letter.upper() + ":"
                    cls.raw = {
                        "json": run_windows("list", "\\\\.\\" + drive, "--json"),
                        "text": run_windows("list", drive),
                        "recover": run_windows("recover", drive, cls.win_dest + "\\raw", "--all", "--json"),
                        "tree": run_windows("recover", drive, cls.win_dest + "\\raw-tree", "--all", "--tree",
                                            "--streams", "--json"),
                        "deep": run_windows("list", "\\\\.\\" + drive, "--deep", "--json"),
                        "deep-recover": run_windows("recover", drive, cls.win_dest + "\\raw-deep", "--deep", "--all",
                                                    "--json"),
                    }
                finally:
                    subprocess.run(["bash", WINE_ENV, "unmap-drive", ARGS.prefix, letter], check=True)
        cls.sha_after = sha256_file(cls.img)

    def windows_runs(self):
        runs = [("image path", self.image)]
        if self.raw is not None:
            runs.append(("raw drive", self.raw))
        elif required():
            self.fail("the raw drive was not read: %s" % self.raw_why)
        return runs

    def test_listings_are_the_same_bytes(self):
        for what in ("json", "text"):
            self.assertEqual(self.linux[what].returncode, 0, describe(self.linux[what]))
            listed = self.linux[what].stdout
            self.assertTrue(listed.strip(), "Linux listed nothing")
            for how, run in self.windows_runs():
                with self.subTest(listing=what, source=how):
                    self.assertEqual(run[what].returncode, 0, describe(run[what]))
                    self.assertEqual(run[what].stdout.decode("utf-8"), listed.decode("utf-8"))

    def test_recoveries_write_the_same_names_and_bytes_as_icat_reads(self):
        self.assertEqual(self.linux["recover"].returncode, 0, describe(self.linux["recover"]))
        linux_rows = json.loads(self.linux["recover"].stdout)
        self.assertTrue(linux_rows)
        tsk = self.manifest is None or self.manifest.get("tsk_readable", True)
        skip_icat = set() if self.manifest is None else {
            e["record"] for e in self.manifest["files"] if not e.get("icat_matches", True)}
        icat_cache: dict[int, bytes] = {}
        for how, run in self.windows_runs():
            with self.subTest(source=how):
                self.assertEqual(run["recover"].returncode, 0, describe(run["recover"]))
                rows = json.loads(run["recover"].stdout.decode("utf-8"))
                self.assertEqual(len(rows), len(linux_rows))
                for lin, win in zip(linux_rows, rows):
                    record = lin["record"]
                    with self.subTest(record=record):
                        self.assertEqual(win["record"], record)
                        self.assertEqual(os.path.basename(lin["path"]), win["path"].split("\\")[-1])
                        for key in ("ok", "bytes", "error"):
                            self.assertEqual(win[key], lin[key], key)
                        self.assertEqual(win.get("partial") is None, lin.get("partial") is None)
                        if not lin["ok"]:
                            continue
                        with open(lin["path"], "rb") as f:
                            linux_bytes = f.read()
                        with open(host_path(win["path"]), "rb") as f:
                            windows_bytes = f.read()
                        self.assertTrue(windows_bytes == linux_bytes, "the bytes differ from Linux's")
                        if tsk and record not in skip_icat:
                            if record not in icat_cache:
                                icat_cache[record] = subprocess.run(
                                    ["icat", "-f", "ntfs", self.img, str(record)], check=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout
                            self.assertTrue(windows_bytes == icat_cache[record], "differs from icat")

    def assert_same_result(self, lin: dict, win: dict) -> None:
        """One file's row of `recover --json` on both systems: the same
        outcome, and the same bytes written where it came out whole."""
        for key in ("ok", "bytes", "error"):
            self.assertEqual(win[key], lin[key], key)
        if lin["ok"]:
            with open(lin["path"], "rb") as f, open(host_path(win["path"]), "rb") as g:
                self.assertTrue(f.read() == g.read(), "the bytes differ from Linux's")

    def test_folders_and_streams_come_out_the_same(self):
        self.assertEqual(self.linux["tree"].returncode, 0, describe(self.linux["tree"]))
        linux_rows = json.loads(self.linux["tree"].stdout)
        for how, run in self.windows_runs():
            with self.subTest(source=how):
                self.assertEqual(run["tree"].returncode, 0, describe(run["tree"]))
                rows = json.loads(run["tree"].stdout.decode("utf-8"))
                win_root = self.win_dest + "\\" + ("image-tree" if how == "image path" else "raw-tree") + "\\"
                self.assertEqual(len(rows), len(linux_rows))
                for lin, win in zip(linux_rows, rows):
                    with self.subTest(record=lin["record"], path=lin["path"]):
                        self.assertEqual(win["record"], lin["record"])
                        self.assertTrue(win["path"].startswith(win_root), win["path"])
                        relative = win["path"][len(win_root):].split("\\")
                        self.assertEqual(relative, os.path.relpath(lin["path"], self.linux_tree).split(os.sep))
                        self.assert_same_result(lin, win)

    def test_the_deep_scan_finds_and_writes_the_same(self):
        # Leftover records and carves read the volume raw: the same finds,
        # ids and bytes through an image and through \\.\X:.
        self.assertEqual(self.linux["deep"].returncode, 0, describe(self.linux["deep"]))
        # Some finds of a hostile volume fail on both systems alike (exit 1).
        self.assertIn(self.linux["deep-recover"].returncode, (0, 1), describe(self.linux["deep-recover"]))
        listed = self.linux["deep"].stdout.decode("utf-8")
        linux_rows = json.loads(self.linux["deep-recover"].stdout)
        for how, run in self.windows_runs():
            with self.subTest(source=how):
                self.assertEqual(run["deep"].returncode, 0, describe(run["deep"]))
                self.assertEqual(run["deep"].stdout.decode("utf-8"), listed)
                self.assertEqual(run["deep-recover"].returncode, self.linux["deep-recover"].returncode,
                                 describe(run["deep-recover"]))
                rows = json.loads(run["deep-recover"].stdout.decode("utf-8"))
                self.assertEqual([r["id"] for r in rows], [r["id"] for r in linux_rows])
                for lin, win in zip(linux_rows, rows):
                    with self.subTest(id=lin["id"]):
                        self.assertEqual(os.path.basename(lin["path"]), win["path"].split("\\")[-1])
                        self.assert_same_result(lin, win)

    def test_the_drive_holding_the_image_takes_its_files(self):
        if self.beside is None:
            self.skipTest("checked with the first image")
        self.assertEqual(self.beside.returncode, 0, describe(self.beside))
        rows = json.loads(self.beside.stdout.decode("utf-8"))
        linux_rows = json.loads(self.linux["recover"].stdout)
        self.assertEqual([r["record"] for r in rows], [r["record"] for r in linux_rows])
        for lin, win in zip(linux_rows, rows):
            with self.subTest(record=lin["record"]):
                self.assertEqual(win["ok"], lin["ok"])
                self.assertTrue(win["path"].lower().startswith("z:\\"), win["path"])
                if lin["ok"]:
                    with open(lin["path"], "rb") as f, open(win["path"][2:].replace("\\", "/"), "rb") as g:
                        self.assertTrue(f.read() == g.read(), "the bytes differ from Linux's")

    def test_the_image_is_unchanged(self):
        self.assertEqual(self.sha_before, self.sha_after)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux-cli", required=True)
    parser.add_argument("--windows-cli", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--raw-letter", default="x")
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()
    vars(ARGS).update(vars(args))
    ARGS.prefix = os.path.abspath(ARGS.prefix)

    why = None
    if not os.access(ARGS.linux_cli, os.X_OK):
        why = "no Linux kalvero-cli at %s (build the default preset first)" % ARGS.linux_cli
    elif shutil.which("icat") is None:
        why = "icat (sleuthkit) is missing"
    elif any(n not in ("sample",) for n in args.names):
        why = ntfsimg.missing_requirements()
    if why:
        print("skipped: " + why)
        return 1 if required() else 77

    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for name in args.names:
        cls = type("Compare_" + name, (Comparison,), {"NAME": name})
        suite.addTests(loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
