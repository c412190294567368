#!/usr/bin/env python3
"""End-to-end tests of recovery depth on volumes made by ntfs-3g.

Each case a volume made elsewhere holds: folders (three levels of deleted
ones, a parent whose record was reused), files overwritten wholly and in
part, compressed files, Recycle Bin files with a live and a deleted
companion, named streams, an $MFT whose $FILE_NAME lives in an extension
record. The Sleuth Kit is the oracle: fls -r -d -p for the folders, icat for
the bytes, its $Bitmap and istat for how much of each file is still free.

Usage: test_depth.py --cli PATH/kalvero-cli --work DIR [unittest arguments] (test_cli.py's runner)
"""

from __future__ import annotations

import csv
import functools
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import test_cli  # noqa: E402
from test_cli import CliTestCase, describe, icat, ntfsimg, parse_iso_utc, from_filetime  # noqa: E402


def run_cli(*args: str) -> subprocess.CompletedProcess:
    return test_cli.run_cli(*args)


@functools.lru_cache(maxsize=None)
def depth_image(name: str) -> tuple[str, dict]:
    populate = {"depth": ntfsimg.populate_depth,
                "mftext": ntfsimg.populate_mft_extension}[name]
    return ntfsimg.build(name, os.path.join(test_cli.WORK, "images"),
                         ntfsimg.DEPTH_RECIPES[name], populate)


def fls_folder(path: str) -> str | None:
    """The folder our listing must give for an fls path."""
    if path.startswith("$OrphanFiles/"):
        return None
    return "/" + path.rsplit("/", 1)[0] if "/" in path else "/"


def bitmap_share(image: str, record: int, size: int, cluster: int, compressed: bool) -> int:
    """Percent of the file's clusters still free, from $Bitmap and istat."""
    bitmap = icat(image, 6)
    out = subprocess.run(["istat", "-f", "ntfs", image, str(record)], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    lines = out.split("Type: $DATA (128-")[1].splitlines()[1:]
    clusters = [int(x) for line in lines if re.fullmatch(r"[\d ]+", line.strip())
                for x in line.split()]
    if not compressed:
        clusters = clusters[:-(-size // cluster)]
    else:
        clusters = [c for c in clusters if c]
    if not clusters:
        return 100
    free = sum(1 for c in clusters if c == 0 or not (bitmap[c // 8] >> (c % 8)) & 1)
    return free * 100 // len(clusters)


class DepthVolume(CliTestCase):
    @classmethod
    def setUpClass(cls):
        cls.img, cls.manifest = depth_image("depth")
        cls.sha_before = ntfsimg.sha256_file(cls.img)
        cls.listing = run_cli("list", cls.img, "--json", "--streams")
        cls.text = run_cli("list", cls.img)
        cls.flat = test_cli.fresh_dir("depth", "flat")
        cls.recover = run_cli("recover", cls.img, cls.flat, "--all", "--overwritten", "--streams", "--json")
        cls.tree = test_cli.fresh_dir("depth", "tree")
        cls.recover_tree = run_cli("recover", cls.img, cls.tree, "--all", "--tree")
        cls.sha_after = ntfsimg.sha256_file(cls.img)
        cls.by_path = {e["path"]: e for e in cls.manifest["files"]}
        cls.fls = ntfsimg.fls_paths(cls.img)

    def rows(self) -> dict[int, dict]:
        self.assertEqual(self.listing.returncode, 0, describe(self.listing))
        return {r["record"]: r for r in self.json_of(self.listing, "list --json")}

    def test_every_file_is_listed_in_its_folder_as_fls_gives_it(self):
        rows = self.rows()
        expected = [e for e in self.manifest["files"] if e["listed"]]
        self.assertGreaterEqual(len(expected), 14)
        for e in expected:
            with self.subTest(path=e["path"]):
                row = rows.get(e["record"])
                self.assertIsNotNone(row, "not listed")
                self.assertEqual(row["name"], e.get("restored_name", e["name"]))
                self.assertEqual(row["folder"], fls_folder(self.fls[str(e["record"])]))
        self.assertEqual(rows[self.by_path["A/B/C/deep.txt"]["record"]]["folder"], "/A/B/C")
        # The parent's record now holds another folder: no folder is guessed.
        self.assertIsNone(rows[self.by_path["Old/orphan.txt"]["record"]]["folder"])
        self.assertTrue(self.by_path["Old"].get("record_reused"))

    def test_states_follow_the_cluster_bitmap(self):
        rows = self.rows()
        states = {}
        for record, row in rows.items():
            with self.subTest(record=record, name=row["name"]):
                share = bitmap_share(self.img, record, row["size"], self.manifest["cluster_size"],
                                     "Compressed" in row["status"])
                self.assertLessEqual(abs(row["recoverable"] - share), 1, "against $Bitmap: %d%%" % share)
                want = ("excellent" if share == 100 else "overwritten" if share == 0
                        else "partly overwritten")
                self.assertEqual(row["state"], want)
                states[row["name"]] = row["state"]
        self.assertEqual(states["orphan.txt"], "excellent")
        whole = [e["name"] for e in self.manifest["files"] if "overwritten_whole" in e["tags"]]
        part = [e["name"] for e in self.manifest["files"] if "overwritten_part" in e["tags"]]
        self.assertEqual([states[n] for n in whole], ["overwritten"])
        self.assertEqual([states[n] for n in part], ["partly overwritten"])

    def test_recovered_bytes_equal_icat_and_compressed_files_come_out_decompressed(self):
        self.assertEqual(self.recover.returncode, 0, describe(self.recover))
        results = self.json_of(self.recover, "recover --json")
        files = [r for r in results if not r["path"].endswith(("_big", "_Zone.Identifier"))]
        self.assertGreaterEqual(len(files), 14)
        for r in files:
            with self.subTest(record=r["record"], path=r["path"]):
                self.assertTrue(r["ok"], r)
                with open(r["path"], "rb") as f:
                    got = f.read()
                self.assertTrue(got == icat(self.img, r["record"]), "differs from icat")
        # Each result says the state the listing gives, so a partly taken
        # file written with the others is not taken for a whole one.
        by_record = {r["record"]: r for r in files}
        for tag, state in (("overwritten_whole", "overwritten"), ("overwritten_part", "partly overwritten")):
            e = next(e for e in self.manifest["files"] if tag in e["tags"])
            self.assertTrue(by_record[e["record"]]["state"].startswith(state), by_record[e["record"]])
        self.assertEqual(by_record[self.by_path["A/B/C/deep.txt"]["record"]]["state"], "excellent")
        for e in self.manifest["files"]:
            if "compressed" in e["tags"]:
                with self.subTest(path=e["path"]):
                    with open(os.path.join(self.flat, e["name"]), "rb") as f:
                        self.assertEqual(ntfsimg.sha256(f.read()), e["sha256"], "not the file as written")
        self.assertEqual(self.sha_before, self.sha_after, "the source changed")

    def test_recycle_bin_names_from_a_live_and_a_deleted_companion(self):
        rows = self.rows()
        for tag, name in (("recycle_live", "budget.doc"), ("recycle_gone", "notes.txt")):
            e = [e for e in self.manifest["files"] if tag in e["tags"]][0]
            with self.subTest(tag=tag):
                row = rows[e["record"]]
                self.assertEqual(row["name"], name)
                self.assertTrue(row["recycle_bin"])
                self.assertEqual(row["original_path"], e["original_path"])
        self.assertTrue(all(r["original_path"] is None for r in rows.values() if not r["recycle_bin"]))

    def test_times_are_those_of_standard_information(self):
        rows = self.rows()
        for e in self.manifest["files"]:
            if not e["listed"]:
                continue
            with self.subTest(path=e["path"]):
                row = rows[e["record"]]
                for key, field in (("created", "created_filetime"), ("modified", "modified_filetime")):
                    got = parse_iso_utc(row[key])
                    self.assertLess(abs((got - from_filetime(e[field])).total_seconds()), 1.0)

    def test_recovered_files_carry_their_modification_times(self):
        results = self.json_of(self.recover, "recover --json")
        by_record = {e["record"]: e for e in self.manifest["files"]}
        checked = 0
        for r in results:
            e = by_record.get(r["record"])
            if not r["ok"] or not e or r["path"].endswith(("_big", "_Zone.Identifier")):
                continue
            with self.subTest(path=r["path"]):
                want = (e["modified_filetime"] - 116444736000000000) * 100
                self.assertEqual(os.stat(r["path"]).st_mtime_ns, want)
                checked += 1
        self.assertGreaterEqual(checked, 14)

    def test_named_streams_listed_on_request_and_recovered_as_name_stream(self):
        rows = self.rows()
        doc = self.by_path["streams/doc.txt"]
        streams = {s["name"]: s["size"] for s in rows[doc["record"]]["streams"]}
        self.assertEqual(set(streams), set(doc["streams"]))
        plain = run_cli("list", self.img, "--json")
        self.assertNotIn("streams", self.json_of(plain, "list --json")[0])
        for name, sha in doc["streams"].items():
            with self.subTest(stream=name):
                key = [k for k, p in self.fls.items() if p == "streams/doc.txt:" + name][0]
                with open(os.path.join(self.flat, "doc.txt_" + name), "rb") as f:
                    got = f.read()
                self.assertEqual(got, icat(self.img, key))
                self.assertEqual(ntfsimg.sha256(got), sha)
                self.assertEqual(len(got), streams[name])

    def test_streams_listed_after_their_file_piped_and_on_a_terminal(self):
        # Rows and the count in one pipe (2>&1), as a pager or a log gets them.
        proc = subprocess.run([test_cli.CLI, "list", self.img, "--streams"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(proc.returncode, 0, proc.stdout[-2000:].decode("utf-8", "replace"))
        lines = proc.stdout.decode("utf-8").splitlines()
        files = len(self.rows())
        self.assertEqual(lines[-1], "%d deleted files found." % files, "the count comes after the rows")
        rows = [l.split("\t") for l in lines[:-1]]
        self.assertTrue(all(len(r) == 6 for r in rows), rows)
        doc = self.by_path["streams/doc.txt"]
        names = [r[3] for r in rows]
        at = names.index("doc.txt")
        streams = {"doc.txt:" + name for name in doc["streams"]}
        self.assertEqual(set(names[at + 1:at + 1 + len(streams)]), streams, "each stream right after its file")
        self.assertEqual(len(rows), files + len(streams))
        # On a terminal: the same rows in the same order, under a header.
        code, out, err = test_cli.run_on_terminal("list", self.img, "--streams")
        self.assertEqual(code, 0, err)
        self.assertEqual(err.strip(), "%d deleted files found." % files)
        shown = out.splitlines()
        self.assertEqual(shown[0].split(), ["ID", "SIZE", "STATUS", "NAME", "STATE", "FOLDER"])
        name_at = shown[0].index("NAME")
        self.assertEqual([line[name_at:].split("  ")[0] for line in shown[1:]], names)

    def test_tree_recreates_the_folders(self):
        self.assertEqual(self.recover_tree.returncode, 0, describe(self.recover_tree))
        for rel in ("A/B/C/deep.txt", "A/B/mid.txt", "A/top.txt", "Packed/text.txt", "plain.txt",
                    "folder unknown/orphan.txt",
                    # Recycle Bin files go back where they were before they
                    # were recycled, not into $Recycle.Bin.
                    "Users/u/Documents/Plans/budget.doc", "Users/u/Desktop/notes.txt"):
            with self.subTest(path=rel):
                self.assertTrue(os.path.isfile(os.path.join(self.tree, rel)))
        # Without --overwritten, as the wizard's list at first, the file whose
        # clusters were all taken stays out; the partly overwritten one still
        # holds data of its own: it is written (said likely damaged).
        written = {fn for _, _, files in os.walk(self.tree) for fn in files}
        whole = [e for e in self.manifest["files"] if "overwritten_whole" in e["tags"]]
        part = [e for e in self.manifest["files"] if "overwritten_part" in e["tags"]]
        self.assertEqual((len(whole), len(part)), (1, 1))
        self.assertNotIn(whole[0]["name"], written)
        self.assertIn(part[0]["name"], written)
        self.assertIn(b"Left out 1 files whose data is overwritten (--overwritten", self.recover_tree.stderr)
        for rel, record in (("A/B/C/deep.txt", self.by_path["A/B/C/deep.txt"]["record"]),
                            ("Users/u/Documents/Plans/budget.doc",
                             self.by_path["$Recycle.Bin/S-1-5-21-1-2-3-1001/$RLIVE01.doc"]["record"])):
            with open(os.path.join(self.tree, rel), "rb") as f:
                self.assertEqual(f.read(), icat(self.img, record), rel)
        # Every folder made is private, like the files.
        for folder in ("A", "A/B/C", "Users/u/Documents/Plans", "folder unknown"):
            self.assertEqual(os.stat(os.path.join(self.tree, folder)).st_mode & 0o777, 0o700, folder)
        # Only $Recycle.Bin's companion that stayed deleted remains there.
        bin_files = []
        for root, _, files in os.walk(os.path.join(self.tree, "$Recycle.Bin")):
            bin_files += files
        self.assertEqual(sorted(bin_files), ["$IGONE02.txt"])

    def test_csv_says_what_json_says(self):
        proc = run_cli("list", self.img, "--csv")
        self.assertEqual(proc.returncode, 0, describe(proc))
        rows = list(csv.reader(proc.stdout.decode("utf-8-sig").split("\r\n")[:-1]))
        self.assertEqual(rows[0], ["name", "folder", "size", "status", "state", "recoverable", "created",
                                   "modified", "record", "found_by", "name_from", "type"])
        by_record = {int(r[8]): r for r in rows[1:]}
        js = run_cli("list", self.img, "--json")
        listed = self.json_of(js, "list --json")
        self.assertEqual([int(r[8]) for r in rows[1:]], [r["record"] for r in listed], "the same rows, in order")
        for r in listed:
            with self.subTest(name=r["name"]):
                state = "damaged" if r["damaged"] else r["state"]
                self.assertEqual(by_record[r["record"]],
                                 [r["name"], r["folder"] or "", str(r["size"]), r["status"], state,
                                  str(r["recoverable"]), r["created"], r["modified"], str(r["record"]),
                                  r["found_by"], r["name_from"], r["type"]])

    def test_text_listing_shows_state_and_folder(self):
        self.assertEqual(self.text.returncode, 0, describe(self.text))
        lines = {int(l.split("\t")[0]): l.split("\t") for l in self.text.stdout.decode().splitlines()}
        deep = lines[self.by_path["A/B/C/deep.txt"]["record"]]
        self.assertEqual(deep[3:], ["deep.txt", "excellent", "/A/B/C"])


class MftNameInExtension(CliTestCase):
    """ntfs-3g moved the $MFT's $FILE_NAME out of record 0: the volume is
    read and every deleted file fls finds is listed, in its folder."""

    def test_every_deleted_file_is_listed(self):
        img, manifest = depth_image("mftext")
        self.assertTrue(ntfsimg.mft_name_in_extension(img), "the fixture does not hold the case")
        proc = run_cli("list", img, "--json")
        self.assertEqual(proc.returncode, 0, describe(proc))
        rows = {r["record"]: r for r in self.json_of(proc, "list --json")}
        mftext = manifest["recipe"]["mftext"]
        self.assertEqual(len(rows), mftext["files"] - mftext["kept"])
        # What fls finds deleted is listed, with the same name and folder.
        fls = ntfsimg.fls_paths(img)
        found = {int(k.split("-")[0]): p for k, p in fls.items()
                 if k.endswith("-128-2") and p.startswith("many/")}
        kept = {e["record"] for e in manifest["files"] if not e["deleted"]}
        deleted = {r: p for r, p in found.items() if r not in kept and r >= 24}
        self.assertGreater(len(deleted), 15000)
        for record, path in deleted.items():
            if record in kept:
                continue
            row = rows.get(record)
            self.assertIsNotNone(row, "record %d (%s) not listed" % (record, path))
            self.assertEqual((row["folder"], row["name"]), ("/many", path.split("/", 1)[1]))
        sample = [e for e in manifest["files"] if e["deleted"] and e["kind"] == "file"][:20]
        dest = test_cli.fresh_dir("mftext")
        proc = run_cli("recover", img, dest, *[str(e["record"]) for e in sample], "--json")
        self.assertEqual(proc.returncode, 0, describe(proc))
        for r in self.json_of(proc, "recover"):
            with open(r["path"], "rb") as f:
                self.assertTrue(f.read() == icat(img, r["record"]), r["path"])


if __name__ == "__main__":
    # test_cli's runner (options, skip rules), pointed at this module's tests.
    test_cli.__name__ = "__main__"
    sys.exit(test_cli.main())
