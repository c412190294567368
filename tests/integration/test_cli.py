#!/usr/bin/env python3
"""End-to-end tests of kalvero-cli on real NTFS volumes.

The volumes are made at test time with mkntfs and ntfs-3g (tests/images),
their manifests say what each file was, and The Sleuth Kit's icat says what
bytes a record's $DATA holds. Every image is built once and reused.

Usage: test_cli.py --cli PATH/kalvero-cli --work DIR [unittest arguments]
(or the environment variables KALVERO_CLI and KALVERO_WORK).

Without root or FUSE the run is skipped (exit status 77) with the reason,
except where CI=true or KALVERO_REQUIRE_INTEGRATION=1: there it fails.
"""

from __future__ import annotations

import csv
import datetime
import functools
import hashlib
import json
import lzma
import os
import pty
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "images"))

import ntfsimg  # noqa: E402

CLI = os.environ.get("KALVERO_CLI", "")
WORK = os.environ.get("KALVERO_WORK", "")
SAMPLE = os.path.join(SOURCE_ROOT, "samples", "sample-ntfs.img.xz")

# Characters a Windows file name can't hold become spaces on the way out;
# backslash and vertical bar too, so that no name can leave its folder; and
# so do the characters that would steer a terminal or reorder a name on
# screen.
FORBIDDEN = set('"*/:<>?\\|')
NAME_MAX = 255


def steers_display(c: str) -> bool:
    """C0, DEL, C1, bidi embeddings/overrides/isolates, U+2028/2029."""
    o = ord(c)
    return (o < 0x20 or 0x7F <= o <= 0x9F or 0x202A <= o <= 0x202E
            or 0x2066 <= o <= 0x2069 or o in (0x2028, 0x2029))


def clean_name(name: str) -> str:
    return "".join(" " if c in FORBIDDEN or steers_display(c) else c for c in name)


def shown(name: str) -> str:
    """A name as kalvero-cli prints it in text: escaped, never raw."""
    out = []
    for c in name:
        if c in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\x%02x" % ord(c))
        elif steers_display(c):
            out.append("\\u%04x" % ord(c))
        else:
            out.append(c)
    return "".join(out)


# Bytes that must never reach a terminal from kalvero-cli's text output:
# ESC, BEL, CR, DEL and the other C0 controls (tab and newline separate
# fields and lines), C1 controls and the bidi/separator characters in UTF-8.
RAW_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]"
                         rb"|\xe2\x80[\xa8-\xae]|\xe2\x81[\xa6-\xa9]")


def run_cli(*args: str, timeout: int = 600, cwd: str | None = None,
            env: dict | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=timeout, cwd=cwd,
                          env=None if env is None else {**os.environ, **env})


def run_on_terminal(*args: str, timeout: int = 600) -> tuple[int, str, str]:
    """kalvero-cli with its stdout on a pseudo-terminal (stderr piped): the
    exit code, what the terminal showed (line ends as "\\n") and stderr."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([CLI, *args], stdout=slave, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    os.close(slave)
    out = bytearray()
    try:
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO once the program has closed the terminal
                break
            if not chunk:
                break
            out += chunk
    finally:
        os.close(master)
    err = proc.stderr.read()
    proc.stderr.close()
    code = proc.wait(timeout=timeout)
    return code, out.decode("utf-8").replace("\r\n", "\n"), err.decode("utf-8", "replace")


def human_size(n: int) -> str:
    """A size as kalvero-cli shows it on a terminal (and the wizard anywhere)."""
    if n < 1024:
        return "%d B" % n
    for unit, size, decimals in (("KB", 1 << 10, 1), ("MB", 1 << 20, 1), ("GB", 1 << 30, 2)):
        if n >= size << 10 and unit != "GB":
            continue
        shown = "%.*f" % (decimals, n / size)
        # 1023.96 KB reads as 1.0 MB, not 1024.0 KB.
        if unit == "GB" or not shown.startswith("1024."):
            return "%s %s" % (shown, unit)


def icat(image: str, record: int) -> bytes:
    return subprocess.run(["icat", "-f", "ntfs", image, str(record)], check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def from_filetime(value: int) -> datetime.datetime:
    return (datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
            + datetime.timedelta(microseconds=value // 10))


def parse_iso_utc(text: str) -> datetime.datetime:
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?(Z|\+00:00)", text)
    if not m:
        raise ValueError("not an ISO 8601 UTC time: %r" % text)
    t = datetime.datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S")
    if m.group(2):
        t += datetime.timedelta(seconds=float(m.group(2)))
    return t.replace(tzinfo=datetime.timezone.utc)


def describe(proc: subprocess.CompletedProcess) -> str:
    return "exit %d\nstdout: %s\nstderr: %s" % (
        proc.returncode, proc.stdout[:2000].decode("utf-8", "replace"),
        proc.stderr[:2000].decode("utf-8", "replace"))


@functools.lru_cache(maxsize=None)
def image(name: str) -> tuple[str, dict]:
    """The built image and its manifest, shared by every test of the run."""
    return ntfsimg.build(name, os.path.join(WORK, "images"))


def fresh_dir(*parts: str) -> str:
    path = os.path.join(WORK, "out", *parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


class CliTestCase(unittest.TestCase):
    maxDiff = 4000

    def json_of(self, proc: subprocess.CompletedProcess, what: str):
        try:
            return json.loads(proc.stdout.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as err:
            self.fail("%s: stdout is not JSON (%s)\n%s" % (what, err, describe(proc)))


# ---------------------------------------------------------------------------
# One class per image: list and recover once, then look at the results.


class ImageChecks:
    """The checks every image gets; mixed into one TestCase per image."""
    IMAGE = ""

    @classmethod
    def setUpClass(cls):
        cls.img, cls.manifest = image(cls.IMAGE)
        cls.sha_before = ntfsimg.sha256_file(cls.img)
        cls.list_json = run_cli("list", cls.img, "--json")
        cls.list_text = run_cli("list", cls.img)
        # Parents that don't exist yet: recover creates them.
        cls.dest = fresh_dir(cls.IMAGE, "all", "new", "folder")
        # Every listed record is checked against icat, overwritten ones too.
        cls.recover = run_cli("recover", cls.img, cls.dest, "--all", "--overwritten", "--json")
        cls.sha_after = ntfsimg.sha256_file(cls.img)
        cls.expected = {e["record"]: e for e in cls.manifest["files"] if e["listed"]}
        cls.by_record = {e["record"]: e for e in cls.manifest["files"]}

    def listed(self) -> dict[int, dict]:
        self.assertEqual(self.list_json.returncode, 0, describe(self.list_json))
        rows = self.json_of(self.list_json, "list --json")
        self.assertIsInstance(rows, list)
        out = {}
        for row in rows:
            for key in ("record", "name", "size", "status", "attributes",
                        "recycle_bin", "created", "modified"):
                self.assertIn(key, row, "list --json row without %r: %r" % (key, row))
            self.assertNotIn(row["record"], out, "record %d listed twice" % row["record"])
            out[row["record"]] = row
        return out

    def recovered(self) -> dict[int, dict]:
        self.assertEqual(self.recover.returncode, 0, describe(self.recover))
        rows = self.json_of(self.recover, "recover --json")
        self.assertIsInstance(rows, list)
        out = {}
        for row in rows:
            for key in ("record", "path", "ok", "bytes", "error"):
                self.assertIn(key, row, "recover --json row without %r: %r" % (key, row))
            out[row["record"]] = row
        return out

    @staticmethod
    def expected_name(e: dict) -> str:
        return e.get("restored_name", e["name"])

    def test_lists_every_deleted_file_with_name_size_and_status(self):
        listed = self.listed()
        for record, e in sorted(self.expected.items()):
            with self.subTest(record=record, path=e["path"]):
                self.assertIn(record, listed, "deleted file not listed")
                row = listed[record]
                restored = "restored_name" in e
                self.assertEqual(row["name"], self.expected_name(e))
                self.assertEqual(row["size"], e["size"])
                self.assertEqual(row["status"],
                                 "Deleted in Recycle Bin" if restored else e["status"])
                self.assertIs(row["recycle_bin"], restored)
                self.assertEqual(row["attributes"], e["attributes"])

    def test_lists_nothing_that_must_stay_out(self):
        listed = self.listed()
        extra = {r: self.by_record.get(r, {}).get("path", "(not made by the recipe)")
                 for r in listed if r not in self.expected}
        self.assertEqual(extra, {}, "listed though in use, hidden, system, a directory "
                         "or nameless")
        self.assertTrue(all(r >= 24 for r in listed))

    def test_times_are_iso_utc_of_standard_information(self):
        listed = self.listed()
        for record, e in sorted(self.expected.items()):
            if record not in listed:
                continue
            with self.subTest(record=record, path=e["path"]):
                for key, field in (("created", "created_filetime"),
                                   ("modified", "modified_filetime")):
                    got = parse_iso_utc(listed[record][key])
                    want = from_filetime(e[field])
                    self.assertLess(abs((got - want).total_seconds()), 1.0,
                                    "%s: %s, expected %s" % (key, got, want))

    def test_plain_listing_has_a_line_per_file(self):
        self.assertEqual(self.list_text.returncode, 0, describe(self.list_text))
        lines = self.list_text.stdout.decode("utf-8").splitlines()
        by_record = {}
        for line in lines:
            first = line.split(None, 1)[0] if line.strip() else ""
            if first.isdigit():
                by_record[int(first)] = line
        self.assertEqual(set(by_record), set(self.expected),
                         "records in the plain listing differ from the expected ones")
        for record, e in self.expected.items():
            fields = by_record[record].split("\t")
            # record, size, status, name, state, folder
            self.assertEqual(len(fields), 6, by_record[record])
            self.assertEqual(fields[1], str(e["size"]))
            self.assertEqual(fields[3], shown(self.expected_name(e)))

    def test_recover_all_writes_the_bytes_of_each_record(self):
        results = self.recovered()
        tsk = self.manifest["tsk_readable"]
        for record, e in sorted(self.expected.items()):
            with self.subTest(record=record, path=e["path"]):
                self.assertIn(record, results, "not recovered")
                r = results[record]
                self.assertTrue(r["ok"], r["error"])
                self.assertIsNone(r["error"])
                with open(r["path"], "rb") as f:
                    data = f.read()
                self.assertEqual(r["bytes"], len(data))
                self.assertEqual(len(data), e["size"])
                if e["intact"]:
                    self.assertEqual(hashlib.sha256(data).hexdigest(), e["sha256"],
                                     "differs from the content the file had")
                if tsk and e.get("icat_matches", True):
                    self.assertTrue(data == icat(self.img, record),
                                    "differs from what icat reads for the record")

    def test_recovered_names_are_clean_unique_and_inside_the_folder(self):
        results = self.recovered()
        dest = os.path.realpath(self.dest)
        self.assertEqual(len(results), len(self.expected))
        # Names that clash get "N_" in front, N counting over the whole run.
        counters = []
        plain_taken = set()
        for row in json.loads(self.recover.stdout):
            record = row["record"]
            e = self.expected.get(record)
            if e is None:
                continue
            with self.subTest(record=record, path=e["path"]):
                self.assertEqual(os.path.dirname(os.path.realpath(row["path"])), dest)
                base = os.path.basename(row["path"])
                want = clean_name(self.expected_name(e))
                m = re.fullmatch(r"(\d+)_(.*)", base, re.S)
                if base == want or (m is None and len(want.encode()) > NAME_MAX):
                    plain = base
                else:
                    self.assertIsNotNone(m, "%r is neither %r nor a renamed copy" % (base, want))
                    counters.append(int(m.group(1)))
                    plain = m.group(2)
                if len(want.encode()) > NAME_MAX:
                    stem, ext = os.path.splitext(want)
                    self.assertLessEqual(len(base.encode()), NAME_MAX)
                    self.assertTrue(plain.endswith(ext), "%r lost its extension" % base)
                    self.assertTrue(stem.startswith(plain[:-len(ext)]),
                                    "%r is not a shortened %r" % (base, want))
                else:
                    self.assertEqual(plain, want)
                    if base == want:
                        self.assertNotIn(want, plain_taken)
                        plain_taken.add(want)
        self.assertEqual(counters, list(range(1, len(counters) + 1)),
                         "clash counters are not 1, 2, 3... over the run")
        on_disk = set(os.listdir(dest))
        self.assertEqual(on_disk, {os.path.basename(r["path"]) for r in results.values()})

    def test_same_names_get_numbered_copies(self):
        results = self.recovered()
        reports = [os.path.basename(results[r]["path"]) for r, e in self.expected.items()
                   if self.expected_name(e) == "report.txt" and r in results]
        self.assertGreaterEqual(len(reports), 3)
        self.assertIn("report.txt", reports)
        self.assertEqual(len(set(reports)), len(reports))

    def test_image_unchanged_by_list_and_recover(self):
        self.assertEqual(self.sha_before, self.sha_after)


def image_class(name: str) -> type:
    cls_name = "Image_" + name
    return type(cls_name, (ImageChecks, CliTestCase),
                {"IMAGE": name, "__doc__": "Image %s" % name})


for _name in ntfsimg.RECIPES:
    globals()["Image_" + _name] = image_class(_name)
del _name


# ---------------------------------------------------------------------------
# Errors and the smaller promises of the command line.


class Errors(CliTestCase):
    IMAGE = "c4096"

    @classmethod
    def setUpClass(cls):
        cls.img, cls.manifest = image(cls.IMAGE)
        cls.files = {e["path"]: e for e in cls.manifest["files"]}

    def record(self, path: str) -> int:
        return self.files[path]["record"]

    def assert_refused(self, proc, code=2):
        self.assertEqual(proc.returncode, code, describe(proc))
        self.assertTrue(proc.stderr.strip(), "no message on stderr")

    def test_missing_source(self):
        missing = os.path.join(WORK, "no", "such.img")
        for args in (["list", missing], ["recover", missing, fresh_dir("missing"), "--all"]):
            with self.subTest(args=args[0]):
                proc = run_cli(*args)
                self.assert_refused(proc)
                self.assertIn(missing.encode(), proc.stderr)

    def test_sources_that_are_not_ntfs(self):
        sources = {}
        zeros = os.path.join(WORK, "zeros.img")
        with open(zeros, "wb") as f:
            f.truncate(4 << 20)
        sources["zeros"] = zeros
        empty = os.path.join(WORK, "empty.img")
        open(empty, "wb").close()
        sources["empty file"] = empty
        if shutil.which("mkfs.vfat"):
            fat = os.path.join(WORK, "fat.img")
            with open(fat, "wb") as f:
                f.truncate(8 << 20)
            subprocess.run(["mkfs.vfat", fat], check=True, stdout=subprocess.PIPE)
            sources["FAT"] = fat
        for kind, path in sources.items():
            for args in (["list", path, "--json"],
                         ["recover", path, fresh_dir("notntfs"), "--all"]):
                with self.subTest(kind=kind, command=args[0]):
                    self.assert_refused(run_cli(*args))
        if "FAT" not in sources:
            self.skipTest("mkfs.vfat (dosfstools) is not installed: FAT not tried")

    def test_truncated_image_fails_cleanly(self):
        # Cut inside the MFT: what is left may be listed, nothing may crash.
        geometry = ntfsimg.boot_geometry(self.img)
        with open(self.img, "rb") as f:
            mft_lcn = int.from_bytes(f.read(0x38)[0x30:0x38], "little")
        cut = os.path.join(WORK, "truncated.img")
        with open(self.img, "rb") as src, open(cut, "wb") as dst:
            dst.write(src.read(mft_lcn * geometry["cluster_size"] + 40 * geometry["record_size"]))
        for args in (["list", cut, "--json"], ["recover", cut, fresh_dir("cut"), "--all", "--json"]):
            with self.subTest(command=args[0]):
                proc = run_cli(*args)
                self.assertIn(proc.returncode, (0, 1, 2), describe(proc))
                if proc.returncode == 2:
                    self.assertTrue(proc.stderr.strip())
                else:
                    self.json_of(proc, args[0])

    def test_usage_errors(self):
        # Each says what is wrong in one line and where to read more: the
        # whole help would scroll the mistake out of sight.
        dest = fresh_dir("usage")
        rec = str(self.record("empty.txt"))
        cases = [
            ([], "no command given"),
            (["frobnicate"], "unknown command frobnicate"),
            (["list"], "list takes exactly one SOURCE"),
            (["list", self.img, "extra"], "list takes exactly one SOURCE"),
            (["list", self.img, "--all"], "--all belongs to recover"),
            (["list", self.img, "--tree"], "--tree belongs to recover"),
            (["recover", self.img], "recover needs SOURCE and DEST_DIR"),
            (["recover", self.img, dest], "recover needs either --all or ids from the listing"),
            (["recover", self.img, dest, "--all", rec], "recover needs either --all or ids from the listing"),
            (["recover", self.img, dest, "twelve"], "not an id of the listing: twelve"),
            (["recover", self.img, dest, "C5120"], "C5120 is an id of the deep listing: add --deep"),
            (["list", self.img, "--bogus"], "unknown option --bogus"),
            (["list", self.img, "--partition", "0"], "--partition needs a partition number (1 or more)"),
            (["list", self.img, "--log"], "--log needs a file name"),
            (["list", self.img, "--csv", "--json"], "--csv and --json are two ways of one listing: choose one"),
            (["list", self.img, "--csv", "--streams"],
             "--csv lists the files only, as the wizard's list does: no --streams"),
            (["recover", self.img, dest, "--all", "--csv"], "--csv belongs to list"),
            (["list", "--bad\x1b[2J"], "unknown option --bad\\x1b[2J"),
        ]
        for args, what in cases:
            with self.subTest(args=args):
                proc = run_cli(*args)
                self.assertEqual(proc.returncode, 2, describe(proc))
                self.assertEqual(proc.stdout, b"")
                self.assertEqual(proc.stderr.decode("utf-8"),
                                 "kalvero-cli: %s (see kalvero-cli --help)\n" % what)
        self.assertFalse(os.path.exists(dest), "a usage error created the destination")

    def test_version_and_help(self):
        with open(os.path.join(SOURCE_ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            version = re.search(r"project\(Kalvero VERSION (\S+)", f.read()).group(1)
        proc = run_cli("--version")
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, ("kalvero-cli %s\n" % version).encode(), b""))
        proc = run_cli("--help")
        self.assertEqual(proc.returncode, 0, describe(proc))
        self.assertEqual(proc.stderr, b"")
        text = proc.stdout.decode("utf-8")
        self.assertTrue(text.startswith("usage: kalvero-cli list SOURCE"), text[:200])
        codes = re.search(r"\nexit codes:\n(.*?)\n\n", text, re.S)
        self.assertIsNotNone(codes, "no exit codes in --help")
        # Each code the program returns, with what it means.
        meanings = {}
        for line in codes.group(1).splitlines():
            m = re.fullmatch(r"  (\d)  (\S.*)", line)
            if m:
                code = m.group(1)
                meanings[code] = m.group(2)
            else:
                meanings[code] += " " + line.strip()
        self.assertEqual(sorted(meanings), ["0", "1", "2", "3"], codes.group(1))
        for code, words in (("0", "every chosen file written"), ("1", "failed"), ("2", "usage error"),
                            ("3", "destination full")):
            self.assertIn(words, meanings[code])
        examples = re.search(r"\nexamples:\n((?:  kalvero-cli .*\n)+)", text)
        self.assertIsNotNone(examples, "no examples in --help")
        self.assertGreaterEqual(len(examples.group(1).splitlines()), 3)
        # Every example is a command line the parser takes: run on a source
        # that is not there, each gets as far as opening it.
        missing = os.path.join(WORK, "no", "such.img")
        for line in examples.group(1).splitlines():
            args = line.split()[1:]
            if ">" in args:
                args = args[:args.index(">")]
            args[1] = missing
            if args[0] == "recover":
                args[2] = fresh_dir("example")
            with self.subTest(example=line):
                proc = run_cli(*args, timeout=60)
                self.assertEqual(proc.returncode, 2, describe(proc))
                self.assertIn(b"does not exist", proc.stderr)

    def test_recover_chosen_records_only(self):
        dest = fresh_dir("chosen")
        picks = ["tiny/tiny_300.txt", "Documents/contiguous.bin"]
        proc = run_cli("recover", self.img, dest, *[str(self.record(p)) for p in picks], "--json")
        self.assertEqual(proc.returncode, 0, describe(proc))
        rows = self.json_of(proc, "recover")
        self.assertEqual(sorted(r["record"] for r in rows), sorted(self.record(p) for p in picks))
        self.assertEqual(sorted(os.listdir(dest)), sorted(os.path.basename(p) for p in picks))
        for p in picks:
            self.assertEqual(ntfsimg.sha256_file(os.path.join(dest, os.path.basename(p))),
                             self.files[p]["sha256"])

    def test_recover_of_a_record_that_is_not_listed_fails_the_run(self):
        dest = fresh_dir("notlisted")
        good = self.record("tiny/tiny_10.txt")
        for path in ("keep/in_use.txt", "attrs/hidden.txt"):
            with self.subTest(path=path):
                proc = run_cli("recover", self.img, dest, str(good), str(self.record(path)), "--json")
                self.assertEqual(proc.returncode, 1, describe(proc))
                rows = {r["record"]: r for r in self.json_of(proc, "recover")}
                self.assertFalse(rows[self.record(path)]["ok"])
                self.assertTrue(rows[self.record(path)]["error"])
                self.assertTrue(rows[good]["ok"])
        self.assertNotIn("in_use.txt", os.listdir(dest))
        self.assertNotIn("hidden.txt", os.listdir(dest))

    def test_existing_file_in_destination_is_kept(self):
        dest = fresh_dir("existing")
        os.makedirs(dest)
        notes = self.files["Trip/notes.txt"]
        with open(os.path.join(dest, "notes.txt"), "wb") as f:
            f.write(b"mine, keep me")
        with open(os.path.join(dest, "1_notes.txt"), "wb") as f:
            f.write(b"mine too")
        proc = run_cli("recover", self.img, dest, str(notes["record"]), "--json")
        self.assertEqual(proc.returncode, 0, describe(proc))
        rows = self.json_of(proc, "recover")
        self.assertEqual(os.path.basename(rows[0]["path"]), "2_1_notes.txt")
        self.assertEqual(ntfsimg.sha256_file(rows[0]["path"]), notes["sha256"])
        with open(os.path.join(dest, "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine, keep me")
        with open(os.path.join(dest, "1_notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine too")

    def test_plain_recover_output_and_summary(self):
        dest = fresh_dir("plain")
        rec = self.record("tiny/tiny_100.txt")
        proc = run_cli("recover", self.img, dest, str(rec))
        self.assertEqual(proc.returncode, 0, describe(proc))
        lines = [l for l in proc.stdout.decode("utf-8").splitlines() if str(rec) in l]
        self.assertEqual(len(lines), 1, describe(proc))
        self.assertIn(os.path.join(dest, "tiny_100.txt"), lines[0])

    def test_listing_on_a_terminal_has_a_header_and_human_sizes(self):
        piped = run_cli("list", self.img)
        self.assertEqual(piped.returncode, 0, describe(piped))
        rows = [l.split("\t") for l in piped.stdout.decode("utf-8").splitlines()]
        self.assertTrue(rows and all(len(r) == 6 for r in rows), "piped: six fields a line, no header")
        code, out, err = run_on_terminal("list", self.img)
        self.assertEqual(code, 0, err)
        lines = out.splitlines()
        header = lines[0]
        titles = ["ID", "SIZE", "STATUS", "NAME", "STATE", "FOLDER"]
        self.assertEqual(header.split(), titles)
        starts = [header.index(t) for t in titles]
        size_end = starts[1] + len("SIZE")
        self.assertEqual([l.split(None, 1)[0] for l in lines[1:]], [r[0] for r in rows],
                         "the same files, in the same order")
        self.assertTrue(any(int(r[1]) >= 1024 for r in rows), "no file big enough to show a unit")
        for line, fields in zip(lines[1:], rows):
            with self.subTest(line=line):
                shown_fields = [fields[0], human_size(int(fields[1]))] + fields[2:]
                # The size ends where its heading does; every other field
                # starts under its heading while the cells before it fit.
                self.assertEqual(line[:size_end].rsplit("  ", 1)[-1].strip(), shown_fields[1])
                for i in (0, 2, 3, 4, 5):
                    if any(len(f) > 40 for f in shown_fields[:i]):
                        break
                    self.assertEqual(line[starts[i]:starts[i] + len(shown_fields[i])], shown_fields[i])

    def test_log_goes_only_where_asked(self):
        dest = fresh_dir("log")
        log = os.path.join(WORK, "out", "run.log")
        if os.path.exists(log):
            os.unlink(log)
        rec = str(self.record("tiny/tiny_10.txt"))
        quiet = run_cli("recover", self.img, dest, rec, "--log", log)
        self.assertEqual(quiet.returncode, 0, describe(quiet))
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("Extracted a file.", text)
        self.assertIn("Extracting file '", text)
        self.assertNotIn(b"Extracted a file.", quiet.stderr)
        self.assertNotIn(b"Extracted a file.", quiet.stdout)
        loud = run_cli("recover", self.img, fresh_dir("log2"), rec, "--verbose")
        self.assertEqual(loud.returncode, 0, describe(loud))
        self.assertIn(b"Extracted a file.", loud.stderr)
        self.assertNotIn(b"Extracted a file.", loud.stdout)

    def refused_inside_mount(self, mount_cmd: list[str], unmount_cmd: list[str]):
        copy = os.path.join(WORK, "mounted-copy.img")
        shutil.copyfile(self.img, copy)
        mnt = tempfile.mkdtemp(prefix="mnt-", dir=WORK)
        try:
            m = subprocess.run(mount_cmd + [copy, mnt],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if m.returncode != 0:
                self.skipTest("can't mount the image here: %s"
                              % m.stderr.decode(errors="replace").strip())
            try:
                before = ntfsimg.sha256_file(copy)
                # The mount is read-only, so a recovery that was not refused
                # fails file by file (exit 1) instead of writing anything.
                for dest in (mnt, os.path.join(mnt, "keep"), os.path.join(mnt, "keep", "new")):
                    with self.subTest(dest=dest):
                        self.assert_refused(run_cli("recover", copy, dest, "--all"))
                self.assertEqual(ntfsimg.sha256_file(copy), before)
            finally:
                subprocess.run(unmount_cmd + [mnt], check=True)
        finally:
            os.rmdir(mnt)
            os.unlink(copy)

    def test_block_device_source_lists_and_recovers_like_its_image(self):
        # What users really point the tool at: a device such as /dev/sdb1.
        loop = subprocess.run(["losetup", "--read-only", "--find", "--show", self.img],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if loop.returncode != 0:
            self.skipTest("loop devices don't work here: %s"
                          % loop.stderr.decode(errors="replace").strip())
        device = loop.stdout.decode().strip()
        try:
            from_image = run_cli("list", self.img, "--json")
            from_device = run_cli("list", device, "--json")
            self.assertEqual(from_device.returncode, 0, describe(from_device))
            self.assertEqual(self.json_of(from_device, "list"), self.json_of(from_image, "list"))
            picks = [self.files[p] for p in ("frag/gappy.bin", "names/Привет мир.txt")]
            dest = fresh_dir("device")
            proc = run_cli("recover", device, dest, *[str(e["record"]) for e in picks], "--json")
            self.assertEqual(proc.returncode, 0, describe(proc))
            for e in picks:
                self.assertEqual(ntfsimg.sha256_file(os.path.join(dest, e["name"])), e["sha256"])
        finally:
            subprocess.run(["losetup", "-d", device], check=True)

    def test_destination_inside_a_loop_mount_of_the_image_is_refused(self):
        self.refused_inside_mount(["mount", "-o", "loop,ro"], ["umount"])

    def test_destination_inside_an_ntfs3g_mount_of_the_image_file_is_refused(self):
        # No loop device here: ntfs-3g reads the image file itself, and the
        # mount's device number is FUSE's own. Mounted read-write, a recovery
        # into it would write into the very image being rescued.
        self.refused_inside_mount(["ntfs-3g", "-o", "ro"], ["fusermount", "-u"])


# ---------------------------------------------------------------------------
# Names made to attack whoever reads the output


class Hostile(CliTestCase):
    """Every control character in names on a real ntfs-3g volume: the text
    listing keeps one row of six fields per file, nothing raw reaches the
    terminal or the log, JSON keeps the names exactly."""

    @classmethod
    def setUpClass(cls):
        cls.img, cls.manifest = ntfsimg.build("hostile", os.path.join(WORK, "images"),
                                              ntfsimg.HOSTILE_RECIPE)
        cls.expected = {e["record"]: e for e in cls.manifest["files"] if e["listed"]}
        cls.sha_before = ntfsimg.sha256_file(cls.img)

    def assert_nothing_raw(self, data: bytes, what: str):
        m = RAW_CONTROL.search(data)
        if m:
            self.fail("%s carries raw %r at byte %d" % (what, m.group(0), m.start()))

    def test_every_hostile_name_is_listed(self):
        self.assertEqual(sorted(e["name"] for e in self.expected.values()),
                         sorted(ntfsimg.HOSTILE_NAMES))

    def test_text_listing_has_one_row_of_six_fields_per_file(self):
        proc = run_cli("list", self.img)
        self.assertEqual(proc.returncode, 0, describe(proc))
        self.assert_nothing_raw(proc.stdout, "stdout")
        self.assert_nothing_raw(proc.stderr, "stderr")
        rows = proc.stdout.decode("utf-8").split("\n")
        self.assertEqual(rows[-1], "")
        rows = rows[:-1]
        self.assertEqual(len(rows), len(self.expected), "rows forged or lost")
        got = {}
        for row in rows:
            fields = row.split("\t")
            # record, size, status, name, state, folder
            self.assertEqual(len(fields), 6, "row %r" % row)
            got[int(fields[0])] = fields
        self.assertEqual(set(got), set(self.expected))
        for record, e in self.expected.items():
            with self.subTest(name=e["name"]):
                self.assertEqual(got[record][1], str(e["size"]))
                self.assertEqual(got[record][3], shown(e["name"]))

    def test_csv_has_one_quoted_and_guarded_row_per_file(self):
        proc = run_cli("list", self.img, "--csv")
        self.assertEqual(proc.returncode, 0, describe(proc))
        self.assertTrue(proc.stdout.endswith(b"\r\n"))
        # The line ends are CSV's own; nothing else is raw.
        self.assert_nothing_raw(proc.stdout.replace(b"\r\n", b""), "stdout")
        self.assertNotIn(b"\n", proc.stdout.replace(b"\r\n", b""))
        # A byte-order mark first, or a spreadsheet reads the names in the
        # system's old code page.
        self.assertTrue(proc.stdout.startswith(b"\xef\xbb\xbfname,folder,"), proc.stdout[:20])
        rows = list(csv.reader(proc.stdout.decode("utf-8-sig").split("\r\n")[:-1]))
        self.assertEqual(rows[0], ["name", "folder", "size", "status", "state", "recoverable", "created",
                                   "modified", "record", "found_by", "name_from", "type"])
        got = {int(r[8]): r for r in rows[1:]}
        self.assertEqual(len(got), len(rows) - 1)
        self.assertEqual(set(got), set(self.expected), "rows forged or lost")
        for record, e in self.expected.items():
            with self.subTest(name=e["name"]):
                name = shown(e["name"])
                # A spreadsheet must never run a name as a formula.
                if name[0] in "=+-@":
                    name = "'" + name
                self.assertEqual(got[record][0], name)
                self.assertEqual(got[record][1], "/hostile")
                self.assertEqual(got[record][2], str(e["size"]))
                self.assertEqual(got[record][9:11], ["record", "record"])
        self.assertIn("'=1+2.txt", {r[0] for r in got.values()})
        self.assertIn(b'"comma, ""quoted"".txt"', proc.stdout)

    def test_json_keeps_the_names_exactly(self):
        proc = run_cli("list", self.img, "--json")
        self.assertEqual(proc.returncode, 0, describe(proc))
        # JSON escapes what it must (C0); DEL, C1 and bidi characters are
        # valid in it and left to the program that reads it.
        self.assertIsNone(re.search(rb"[\x00-\x1f]", proc.stdout.replace(b"\n", b"")))
        rows = {r["record"]: r["name"] for r in self.json_of(proc, "list --json")}
        self.assertEqual(rows, {r: e["name"] for r, e in self.expected.items()})

    def test_recover_output_log_and_names_are_clean(self):
        dest = fresh_dir("hostile")
        log = os.path.join(WORK, "out", "hostile.log")
        if os.path.exists(log):
            os.unlink(log)
        proc = run_cli("recover", self.img, dest, "--all", "--verbose", "--log", log)
        self.assertEqual(proc.returncode, 0, describe(proc))
        for what, data in (("stdout", proc.stdout), ("stderr", proc.stderr)):
            self.assert_nothing_raw(data, what)
        with open(log, "rb") as f:
            text = f.read()
        self.assert_nothing_raw(text, "the log file")
        self.assertIn(("Item %s is selected." % shown(ntfsimg.HOSTILE_NAMES[-1])).encode(), text)
        rows = [l for l in proc.stdout.decode("utf-8").splitlines() if l]
        self.assertEqual(len(rows), len(self.expected))
        self.assertTrue(all(len(r.split("\t")) == 4 and r.startswith("OK\t") for r in rows), rows)
        self.assertEqual(sorted(os.listdir(dest)),
                         sorted(clean_name(e["name"]) for e in self.expected.values()))
        for e in self.expected.values():
            self.assertEqual(ntfsimg.sha256_file(os.path.join(dest, clean_name(e["name"]))), e["sha256"])
        self.assertEqual(ntfsimg.sha256_file(self.img), self.sha_before)


# ---------------------------------------------------------------------------
# The surroundings people run it in: loop devices, mounts, logs, sudo


def losetup(path: str, partitions: bool = False) -> str:
    args = ["losetup", "--read-only", "--find", "--show"] + (["--partscan"] if partitions else [])
    proc = subprocess.run(args + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise unittest.SkipTest("loop devices don't work here: %s"
                                % proc.stderr.decode(errors="replace").strip())
    return proc.stdout.decode().strip()


class Surroundings(CliTestCase):
    IMAGE = "c4096"

    @classmethod
    def setUpClass(cls):
        img, cls.manifest = image(cls.IMAGE)
        # A copy of its own: it gets mounted and put behind loop devices.
        cls.img = os.path.join(WORK, "surroundings.img")
        shutil.copyfile(img, cls.img)
        cls.files = {e["path"]: e for e in cls.manifest["files"]}

    @classmethod
    def tearDownClass(cls):
        os.unlink(cls.img)

    def loop(self, path: str, partitions: bool = False) -> str:
        device = losetup(path, partitions)
        self.addCleanup(subprocess.run, ["losetup", "-d", device], check=True)
        return device

    def mount(self, what: str) -> str:
        mnt = tempfile.mkdtemp(prefix="mnt-", dir=WORK)
        m = subprocess.run(["ntfs-3g", "-o", "ro", what, mnt],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if m.returncode != 0:
            os.rmdir(mnt)
            self.skipTest("can't mount %s with ntfs-3g: %s" % (what, m.stderr.decode(errors="replace")))
        self.addCleanup(os.rmdir, mnt)
        self.addCleanup(subprocess.run, ["fusermount", "-u", mnt], check=True)
        return mnt

    def assert_refused_unchanged(self, args: list[str], images: list[str], what: str,
                                 cwd: str | None = None):
        before = [ntfsimg.sha256_file(i) for i in images]
        proc = run_cli(*args, cwd=cwd)
        self.assertEqual(proc.returncode, 2, describe(proc))
        self.assertIn(b"lies on the source volume", proc.stderr)
        self.assertIn(what.encode(), proc.stderr)
        self.assertEqual(proc.stdout, b"", "refused, yet something was done")
        self.assertEqual([ntfsimg.sha256_file(i) for i in images], before)

    def test_destination_and_log_on_any_view_of_the_source_are_refused(self):
        first = self.loop(self.img)
        second = self.loop(self.img)
        on_file = self.mount(self.img)
        on_loop = self.mount(second)
        record = str(self.files["tiny/tiny_10.txt"]["record"])
        # (source, destination folder): each pair reaches the same bytes.
        for source, dest in ((first, on_file), (first, os.path.join(on_file, "keep", "new")),
                             (first, on_loop), (self.img, on_loop),
                             (second, on_loop), (self.img, on_file)):
            with self.subTest(source=source, dest=dest):
                self.assert_refused_unchanged(["recover", source, dest, record], [self.img], dest)
        fine = fresh_dir("surroundings", "fine")
        link = os.path.join(WORK, "out", "surroundings", "link.log")
        os.symlink(self.img, link)
        self.addCleanup(os.unlink, link)
        # (source, log file): the log is checked like the destination, and a
        # log that is the source itself is refused too.
        for source, log in ((first, os.path.join(on_file, "rescue.log")),
                            (self.img, os.path.join(on_loop, "keep", "rescue.log")),
                            (self.img, self.img), (first, self.img), (self.img, first),
                            (first, second), (self.img, link)):
            for args in (["list", source], ["recover", source, fine, record]):
                with self.subTest(command=args[0], source=source, log=log):
                    self.assert_refused_unchanged(args + ["--log", log], [self.img], log)
        self.assertFalse(os.path.exists(fine), "created although refused")
        # Run from inside a mount of the volume, a log named plainly lands there.
        self.assert_refused_unchanged(["list", first, "--log", "rescue.log"], [self.img],
                                      "rescue.log", cwd=on_loop)
        # The same source with destination and log on another drive works.
        proc = run_cli("recover", first, fine, record, "--log",
                       os.path.join(WORK, "out", "surroundings", "fine.log"))
        self.assertEqual(proc.returncode, 0, describe(proc))

    def test_a_partition_of_a_loop_device_is_the_same_volume(self):
        # A whole-disk image: an MBR, then the volume from sector 2048.
        disk = os.path.join(WORK, "surroundings-disk.img")
        start = 2048
        with open(self.img, "rb") as src, open(disk, "wb") as dst:
            mbr = bytearray(512)
            sectors = os.path.getsize(self.img) // 512
            mbr[446:462] = bytes([0, 0, 0, 0, 0x07, 0, 0, 0]) + start.to_bytes(4, "little") \
                + sectors.to_bytes(4, "little")
            mbr[510:512] = b"\x55\xaa"
            dst.write(mbr)
            dst.seek(start * 512)
            shutil.copyfileobj(src, dst)
        self.addCleanup(os.unlink, disk)
        devices = []
        for _ in range(2):
            loop = self.loop(disk, partitions=True)
            part = loop + "p1"
            for _ in range(100):
                if os.path.exists(part):
                    break
                if _ == 20 and shutil.which("partx"):
                    # A kernel without the MBR parser: partx reads the table
                    # itself and tells the kernel.
                    subprocess.run(["partx", "-a", loop], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
                    self.addCleanup(subprocess.run, ["partx", "-d", loop],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(0.05)
            else:
                self.skipTest("no partition device %s appeared" % part)
            devices.append(part)
        listed = run_cli("list", devices[0])
        self.assertEqual(listed.returncode, 0, describe(listed))
        on_partition = self.mount(devices[1])
        record = str(self.files["tiny/tiny_10.txt"]["record"])
        self.assert_refused_unchanged(["recover", devices[0], on_partition, record], [disk], on_partition)
        self.assert_refused_unchanged(["list", devices[0], "--log", os.path.join(on_partition, "x.log")],
                                      [disk], "x.log")
        self.assert_refused_unchanged(["list", devices[0], "--log", disk], [disk], disk)

    def test_tree_enters_no_link_or_mount_inside_the_destination(self):
        # The source mounted read-write: a folder kept below the destination
        # that leads into it would write new files into the image itself.
        source = os.path.join(WORK, "tree-source.img")
        shutil.copyfile(self.img, source)
        self.addCleanup(os.unlink, source)
        mnt = tempfile.mkdtemp(prefix="mnt-", dir=WORK)
        self.addCleanup(os.rmdir, mnt)
        m = subprocess.run(["ntfs-3g", source, mnt], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if m.returncode != 0:
            self.skipTest("can't mount the image with ntfs-3g: %s" % m.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["fusermount", "-u", mnt], check=True)
        dest = fresh_dir("tree-links")
        os.makedirs(os.path.join(dest, "frag"))
        # /tiny a link into the mounted source, /frag another file system.
        os.symlink(os.path.join(mnt, "tiny"), os.path.join(dest, "tiny"))
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "none", os.path.join(dest, "frag")]).returncode != 0:
            self.skipTest("can't mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", os.path.join(dest, "frag")], check=True)
        before = ntfsimg.sha256_file(source)
        # Overwritten files too: every listed file of the two folders is tried.
        proc = run_cli("recover", source, dest, "--all", "--overwritten", "--tree")
        self.assertEqual(ntfsimg.sha256_file(source), before, "the source changed")
        self.assertEqual(os.listdir(os.path.join(dest, "frag")), [])
        self.assertEqual(proc.returncode, 1, describe(proc))
        rows = [line.split("\t") for line in proc.stdout.decode().splitlines()]
        failed = {r[1]: r[3] for r in rows if r[0] == "FAILED"}
        by_folder = {}
        for e in self.manifest["files"]:
            if e["listed"] and "/" in e["path"]:
                by_folder.setdefault(e["path"].split("/")[0], []).append(str(e["record"]))
        for folder, why in (("tiny", "a link, which is never followed"),
                            ("frag", "another device or file system")):
            for record in by_folder[folder]:
                self.assertIn(why, failed.get(record, ""), describe(proc))
        # The rest of the run went on, into real folders of the destination.
        self.assertEqual(len(failed), len(by_folder["tiny"]) + len(by_folder["frag"]), describe(proc))
        self.assertTrue(os.path.isfile(os.path.join(dest, "Documents", "contiguous.bin")))

    def test_outputs_of_a_run_through_sudo_or_pkexec_belong_to_that_user(self):
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        picks = [self.files[p] for p in ("tiny/tiny_10.txt", "Documents/contiguous.bin")]
        records = [str(e["record"]) for e in picks]
        cases = (
            ("sudo", {"SUDO_UID": str(nobody.pw_uid), "SUDO_GID": str(nobody.pw_gid)},
             (nobody.pw_uid, nobody.pw_gid)),
            ("pkexec", {"PKEXEC_UID": str(nobody.pw_uid)}, (nobody.pw_uid, nobody.pw_gid)),
            ("root through sudo", {"SUDO_UID": "0", "SUDO_GID": "0"}, (0, 0)),
            ("forged", {"SUDO_UID": "65534x", "PKEXEC_UID": str(nobody.pw_uid)}, (0, 0)),
        )
        for name, given, (uid, gid) in cases:
            env = {"SUDO_UID": "", "SUDO_GID": "", "PKEXEC_UID": "", **given}
            with self.subTest(run=name):
                base = fresh_dir("owners", name)
                os.makedirs(base, mode=0o755)
                os.chmod(base, 0o755)
                dest = os.path.join(base, "new", "deeper")
                log = os.path.join(base, "rescue.log")
                proc = run_cli("recover", self.img, dest, *records, "--log", log, env=env)
                self.assertEqual(proc.returncode, 0, describe(proc))
                made = [os.path.join(base, "new"), dest, log] + \
                    [os.path.join(dest, e["name"]) for e in picks]
                for path in made:
                    st = os.lstat(path)
                    self.assertEqual((st.st_uid, st.st_gid), (uid, gid), path)
                    private = 0o700 if os.path.isdir(path) else 0o600
                    self.assertEqual(st.st_mode & 0o777, private, path)
                for e in picks:
                    self.assertEqual(ntfsimg.sha256_file(os.path.join(dest, e["name"])), e["sha256"])
                st = os.lstat(base)
                self.assertEqual((st.st_uid, st.st_mode & 0o777), (0, 0o755),
                                 "the folder that existed was changed")
                # A log that exists already keeps its owner.
                again = run_cli("list", self.img, "--log", log, env=env)
                self.assertEqual(again.returncode, 0, describe(again))
                self.assertEqual(os.lstat(log).st_uid, uid)

    def test_a_file_cut_short_by_the_source_is_kept_as_partial(self):
        # The source ends inside a file's clusters: what was read is kept
        # under a name that says so, never under the file's own name.
        e = self.files["Documents/contiguous.bin"]
        istat = subprocess.run(["istat", "-f", "ntfs", self.img, str(e["record"])],
                               stdout=subprocess.PIPE, check=True).stdout.decode()
        first_cluster = int(re.search(r"\$DATA.*?\n(\d+)", istat, re.S).group(1))
        geometry = ntfsimg.boot_geometry(self.img)
        cut = os.path.join(WORK, "surroundings-cut.img")
        with open(self.img, "rb") as src, open(cut, "wb") as dst:
            dst.write(src.read((first_cluster + 2) * geometry["cluster_size"]))
        self.addCleanup(os.unlink, cut)
        for json_output in (False, True):
            with self.subTest(json=json_output):
                dest = fresh_dir("cut-short", str(json_output))
                proc = run_cli("recover", cut, dest, str(e["record"]), *(["--json"] if json_output else []))
                self.assertEqual(proc.returncode, 1, describe(proc))
                self.assertEqual(os.listdir(dest), ["contiguous.bin.partial"])
                partial = os.path.join(dest, "contiguous.bin.partial")
                if json_output:
                    row = self.json_of(proc, "recover")[0]
                    self.assertFalse(row["ok"])
                    self.assertEqual(row["path"], os.path.join(dest, "contiguous.bin"))
                    self.assertEqual(row["partial"], partial)
                else:
                    line = proc.stdout.decode()
                    self.assertTrue(line.startswith("FAILED\t%d\t" % e["record"]), line)
                    self.assertIn("what was written is kept as " + partial, line)
                with open(partial, "rb") as f:
                    data = f.read()
                self.assertEqual(len(data), 2 * geometry["cluster_size"])

    def tmpfs(self, size: str) -> str:
        mnt = tempfile.mkdtemp(prefix="tmpfs-", dir=WORK)
        m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", mnt],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if m.returncode != 0:
            os.rmdir(mnt)
            self.skipTest("can't mount a tmpfs: %s" % m.stderr.decode(errors="replace"))
        self.addCleanup(os.rmdir, mnt)
        self.addCleanup(subprocess.run, ["umount", mnt], check=True)
        return mnt

    def assert_stopped_after(self, proc_out: bytes, returncode: int, stderr: bytes, reason: bytes,
                             dest: str):
        """The run stopped with its own code and reason at its first FAILED
        file: no line after it, nothing empty left behind, every file that
        was written is the record's bytes."""
        self.assertEqual(returncode, 3, stderr.decode(errors="replace"))
        self.assertIn(b"the recovery stopped: " + reason, stderr)
        lines = proc_out.decode().splitlines()
        failed = [i for i, line in enumerate(lines) if line.startswith("FAILED\t")]
        self.assertEqual(failed, [len(lines) - 1], "the run went on after the failure:\n" + "\n".join(lines))
        written = set()
        for line in lines[:-1]:
            status, record, _, path = line.split("\t")[:4]
            self.assertIn(status, ("OK", "DAMAGED", "UNKNOWN"), line)
            with open(path, "rb") as f:
                self.assertTrue(f.read() == icat(self.img, int(record)), line)
            written.add(os.path.basename(path))
        left = set(os.listdir(dest)) - written - {"filler"}
        for name in left:
            self.assertTrue(name.endswith(".partial"), "%s is left, yet not written" % name)
            self.assertGreater(os.path.getsize(os.path.join(dest, name)), 0, name)
        return left

    def test_a_source_that_cannot_be_read_says_why(self):
        # Each cause said as it is, and a code with its meaning, signed as
        # the engine numbers its own codes.
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        scratch = fresh_dir("unreadable")
        os.makedirs(scratch)
        private = os.path.join(scratch, "private.img")
        shutil.copyfile(self.img, private)
        os.chmod(private, 0o600)
        os.chmod(scratch, 0o755)
        missing = os.path.join(scratch, "no", "such.img")
        cases = [
            ("missing", ["list", missing], {},
             re.escape(missing) + r" does not exist: (file|path) not found \(code [23]\)"),
            ("not the user's to read", ["list", private], {"user": nobody.pw_uid, "group": nobody.pw_gid},
             "you may not read " + re.escape(private) + r": access denied \(code 5\); reading a drive needs root"),
            ("a folder on no device", ["list", self.tmpfs("1m")], {},
             r"is a folder, not a volume or an image file; name the drive's device or an image file"),
            ("a partition that is not there", ["list", self.img, "--partition", "3"], {},
             r"the partition can't be read \(code -4\)"),
        ]
        # A mount point: its device is named.
        fat = os.path.join(scratch, "fat.img")
        with open(fat, "wb") as f:
            f.truncate(8 << 20)
        made = subprocess.run(["mkfs.vfat", fat], stdout=subprocess.PIPE, stderr=subprocess.PIPE) \
            if shutil.which("mkfs.vfat") else None
        mounted = None
        if made and made.returncode == 0:
            device = self.loop(fat)
            mnt = tempfile.mkdtemp(prefix="mnt-", dir=WORK)
            if subprocess.run(["mount", "-o", "ro", device, mnt], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE).returncode == 0:
                self.addCleanup(os.rmdir, mnt)
                self.addCleanup(subprocess.run, ["umount", mnt], check=True)
                mounted = mnt
                cases.append(("a mount point", ["list", mnt], {},
                              re.escape(mnt) + " is a folder on " + re.escape(device) +
                              ", not a volume or an image file; to read that volume, name its device: " +
                              re.escape(device) + "$"))
            else:
                os.rmdir(mnt)
        for what, args, who, expected in cases:
            with self.subTest(what=what):
                proc = subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, timeout=120, **who)
                self.assertEqual(proc.returncode, 2, describe(proc))
                message = proc.stderr.decode(errors="replace").strip()
                self.assertRegex(message, "^kalvero-cli: .*" + expected, what)
                self.assertNotIn("check that it exists", message)
                self.assertNotRegex(message, r"code \d{10}", "an unsigned code")
        if mounted is None:
            self.skipTest("no vfat mount here: the mount point's device was not tried")

    def test_a_full_destination_stops_the_run(self):
        # Filled part way by the files (a large one meets the end), and full
        # before the first one: either way the run stops there, and a file
        # that got nothing leaves nothing.
        for case in ("fills part way", "full from the start"):
            with self.subTest(case=case):
                before = ntfsimg.sha256_file(self.img)
                dest = self.tmpfs("1m")
                if case == "full from the start":
                    try:
                        with open(os.path.join(dest, "filler"), "wb") as f:
                            while True:
                                f.write(b"\0" * 4096)
                                f.flush()
                    except OSError:
                        pass
                proc = run_cli("recover", self.img, dest, "--all", "--overwritten")
                partials = self.assert_stopped_after(proc.stdout, proc.returncode, proc.stderr,
                                                     b"the destination is full", dest)
                if case == "full from the start":
                    self.assertEqual(partials, set())
                    self.assertLess(len(proc.stdout.splitlines()),
                                    len([e for e in self.manifest["files"] if e["listed"]]),
                                    "the run did not stop at the full destination")
                self.assertEqual(ntfsimg.sha256_file(self.img), before)

    def test_a_source_that_vanishes_stops_the_run(self):
        # The source goes while the first file's line is being printed: an
        # image file cut to nothing, a loop device whose backing file shrank
        # to nothing (as a drive that is pulled out answers). The run stops
        # there, saying so, rather than failing file after file. The CLI is
        # caught at that line by a pipe that is already full, so the moment
        # is the same on a fast and a loaded machine.
        write = {"x86_64": 1, "aarch64": 64}.get(os.uname().machine)
        if write is None:
            self.skipTest("the write system call's number is not known here")
        for case in ("image file", "loop device"):
            with self.subTest(case=case):
                before = ntfsimg.sha256_file(self.img)
                scratch = fresh_dir("vanish", case.replace(" ", "-"))
                os.makedirs(scratch)
                copy = os.path.join(scratch, "source.img")
                shutil.copyfile(self.img, copy)
                source = copy if case == "image file" else self.loop(copy)
                dest = os.path.join(scratch, "dest")
                r, w = os.pipe()
                os.set_blocking(w, False)
                junk = 0
                for size in (4096, 1):
                    try:
                        while True:
                            junk += os.write(w, b"\0" * size)
                    except BlockingIOError:
                        pass
                os.set_blocking(w, True)
                with open(os.path.join(scratch, "stderr"), "w+b") as err:
                    proc = subprocess.Popen([CLI, "recover", source, dest, "--all", "--overwritten"], stdout=w, stderr=err,
                                            stdin=subprocess.DEVNULL)
                    os.close(w)
                    with os.fdopen(r, "rb") as out:
                        deadline = time.monotonic() + 300
                        while True:
                            try:
                                with open("/proc/%d/syscall" % proc.pid) as f:
                                    call = f.read().split()
                            except OSError as e:
                                proc.kill()
                                self.skipTest("can't see what the CLI waits for: %s" % e)
                            if call[:2] == [str(write), "0x1"]:
                                break
                            self.assertIsNone(proc.poll(), "ended before it printed: %r" % err.read())
                            self.assertLess(time.monotonic(), deadline, "the first file never came")
                            time.sleep(0.05)
                        os.truncate(copy, 0)
                        if case == "loop device":
                            subprocess.run(["losetup", "--set-capacity", source], check=True)
                        self.assertEqual(len(out.read(junk)), junk)
                        printed = out.read()
                    proc.wait(timeout=300)
                    err.seek(0)
                    self.assert_stopped_after(printed, proc.returncode, err.read(),
                                              b"the source can no longer be read", dest)
                self.assertEqual(os.path.getsize(copy), 0, "something was written to the source")
                self.assertEqual(ntfsimg.sha256_file(self.img), before)


# ---------------------------------------------------------------------------
# The bundled sample image


SAMPLE_FILES = {
    # name: (status, recycle_bin)
    "holiday.jpg": ("Deleted", False),
    "kitten.png": ("Deleted", False),
    "letter.txt": ("Deleted", False),
    "invoice.pdf": ("Deleted", False),
    "song.wav": ("Deleted", False),
    "tune.mp3": ("Deleted", False),
    "budget.txt": ("Deleted in Recycle Bin", True),
    "$I3K9QXA.txt": ("Deleted", False),
    "cat.png": ("Deleted in Recycle Bin", True),
    "$I7TQ2LM.png": ("Deleted", False),
}


class Sample(CliTestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SAMPLE):
            raise unittest.SkipTest("no bundled sample at %s" % SAMPLE)
        cls.img = os.path.join(WORK, "sample-ntfs.img")
        with lzma.open(SAMPLE) as src, open(cls.img + ".part", "wb") as dst:
            shutil.copyfileobj(src, dst)
        os.replace(cls.img + ".part", cls.img)

    def test_sample_lists_and_recovers_the_lost_files(self):
        before = ntfsimg.sha256_file(self.img)
        listed = run_cli("list", self.img, "--json")
        self.assertEqual(listed.returncode, 0, describe(listed))
        rows = {r["name"]: r for r in self.json_of(listed, "list")}
        for name, (status, recycle) in SAMPLE_FILES.items():
            with self.subTest(name=name):
                self.assertIn(name, rows)
                self.assertEqual(rows[name]["status"], status)
                self.assertIs(rows[name]["recycle_bin"], recycle)
        self.assertNotIn("README.txt", rows, "a file in use is listed")
        self.assertNotIn("desktop.ini", rows, "a hidden system file is listed")
        self.assertEqual(set(rows), set(SAMPLE_FILES))
        dest = fresh_dir("sample")
        proc = run_cli("recover", self.img, dest, "--all", "--json")
        self.assertEqual(proc.returncode, 0, describe(proc))
        results = self.json_of(proc, "recover")
        self.assertEqual(len(results), len(rows))
        for r in results:
            with self.subTest(record=r["record"]):
                with open(r["path"], "rb") as f:
                    self.assertTrue(f.read() == icat(self.img, r["record"]))
        self.assertEqual(ntfsimg.sha256_file(self.img), before)


class DeepFolders(CliTestCase):
    """A chain of nested folders deeper than a path can be shown or written
    whole, with a deleted file in each: listed with each folder's deepest
    part after "/…", recovered with --tree into the deepest of its folders
    that fits, and a note on stderr for each."""
    LEVELS = 150
    NAME = 255   # 256 bytes a level: from level 128 on a path passes 32,767

    @classmethod
    def setUpClass(cls):
        cls.img = os.path.join(WORK, "images", "deep-folders.img")
        os.makedirs(os.path.dirname(cls.img), exist_ok=True)
        with open(cls.img, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkntfs", "-F", "-f", "-q", cls.img], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mnt = tempfile.mkdtemp(prefix=".mnt-deep-", dir=WORK)
        # The low-level ntfs-3g finds each folder by its inode, not by a path
        # from the root, which no call could take past 4,096 bytes anyway.
        proc = subprocess.Popen(["lowntfs-3g", "-o", "no_detach", cls.img, mnt],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            while not os.path.ismount(mnt):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("lowntfs-3g did not mount %s" % cls.img)
                time.sleep(0.02)
            # Every file made before any is deleted, so no record is reused.
            for phase in ("make", "delete"):
                fd = os.open(mnt, os.O_RDONLY | os.O_DIRECTORY)
                for level in range(cls.LEVELS):
                    name = cls.folder_name(level)
                    if phase == "make":
                        os.mkdir(name, dir_fd=fd)
                    sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                    os.close(fd)
                    fd = sub
                    if phase == "make":
                        out = os.open("f.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                        os.write(out, cls.content(level))
                        os.close(out)
                    else:
                        os.unlink("f.txt", dir_fd=fd)
                os.close(fd)
        finally:
            os.sync()
            subprocess.run(["fusermount", "-u", mnt], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            proc.wait(timeout=60)
            os.rmdir(mnt)
        cls.sha_before = ntfsimg.sha256_file(cls.img)

    @classmethod
    def folder_name(cls, level: int) -> str:
        return chr(ord("a") + level % 26) * cls.NAME

    @staticmethod
    def content(level: int) -> bytes:
        return b"deleted at level %d\n" % level

    def folder_of(self, level: int) -> str:
        return "".join("/" + self.folder_name(i) for i in range(level + 1))

    def test_listing_shows_deep_folders_cut_and_says_so(self):
        for args in (["--json"], ["--csv"], []):
            with self.subTest(args=args):
                proc = run_cli("list", self.img, *args)
                self.assertEqual(proc.returncode, 0, describe(proc))
                if args == ["--json"]:
                    folders = [r["folder"] for r in self.json_of(proc, "list --json")]
                elif args == ["--csv"]:
                    rows = list(csv.reader(proc.stdout.decode("utf-8-sig").splitlines()))[1:]
                    folders = [r[1] for r in rows]
                else:
                    folders = [line.split("\t")[5] for line in proc.stdout.decode("utf-8").splitlines()]
                self.assertEqual(len(folders), self.LEVELS)
                cut = 0
                for level in range(self.LEVELS):
                    whole = self.folder_of(level)
                    if len(whole) <= 32767:
                        self.assertIn(whole, folders, "level %d" % level)
                    else:
                        # "/…" and the deepest folders that fit.
                        cut += 1
                        self.assertTrue(any(f.startswith("/\u2026/") and whole.endswith(f[2:])
                                            and 32767 - 256 < len(f.encode()) <= 32767 for f in folders),
                                        "level %d is not shown by its deepest folders" % level)
                self.assertEqual(cut, self.LEVELS - 127)
                self.assertIn(b"%d files lie in folders whose path is longer than 32767 bytes" % cut,
                              proc.stderr)

    def test_tree_writes_each_file_as_deep_as_a_path_can_go(self):
        dest = fresh_dir("deep-folders")
        proc = run_cli("recover", self.img, dest, "--all", "--tree", "--json")
        self.assertEqual(proc.returncode, 0, describe(proc))
        results = self.json_of(proc, "recover --tree")
        self.assertEqual(len(results), self.LEVELS)
        written = {}
        for r in results:
            self.assertTrue(r["ok"], r)
            self.assertLess(len(os.fsencode(r["path"])), 4096)
            with open(r["path"], "rb") as f:
                written[f.read()] = os.path.dirname(r["path"])
        for level in range(self.LEVELS):
            folder = written[self.content(level)]
            self.assertTrue((dest + self.folder_of(level)).startswith(folder), "level %d in %s" % (level, folder))
        # Those that fit whole are where they were.
        self.assertEqual(written[self.content(0)], dest + self.folder_of(0))
        self.assertIn(b"files lay in folders deeper than the destination can hold", proc.stderr)
        self.assertEqual(ntfsimg.sha256_file(self.img), self.sha_before)


# ---------------------------------------------------------------------------


def main() -> int:
    global CLI, WORK
    args = sys.argv[1:]
    rest = []
    while args:
        a = args.pop(0)
        if a == "--cli" and args:
            CLI = args.pop(0)
        elif a == "--work" and args:
            WORK = args.pop(0)
        else:
            rest.append(a)
    if not CLI or not WORK:
        print("usage: test_cli.py --cli PATH/kalvero-cli --work DIR [unittest args]",
              file=sys.stderr)
        return 2
    CLI, WORK = os.path.abspath(CLI), os.path.abspath(WORK)
    if not os.access(CLI, os.X_OK):
        print("kalvero-cli not found at %s" % CLI, file=sys.stderr)
        return 1
    why = ntfsimg.missing_requirements()
    if why:
        required = (os.environ.get("CI") == "true"
                    or os.environ.get("KALVERO_REQUIRE_INTEGRATION") == "1")
        print("%s: integration tests %s: %s" % (
            "FAIL" if required else "SKIP", "can't run" if required else "skipped", why))
        return 1 if required else 77
    os.makedirs(WORK, exist_ok=True)
    prog = unittest.main(module=__name__, argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    result = prog.result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
