#!/usr/bin/env python3
"""kalvero-cli's deep scan on a scenario volume, scored against its ground
truth: `recover IMAGE DEST --deep --all --tree` brings back every lost file
whose bytes are still whole on the volume and that some structure can find
(its record, a leftover record, or its own content in one piece), byte for
byte, under its own name wherever any structure still holds it, and writes
nothing that is not a whole file unless its state says that part of it was
taken (partly overwritten files are written, as the wizard shows them); the
image is only read. `list --deep` gives the same ids on a second run.

What no structure can bring back is not asked for: a file in several
pieces whose name no record keeps (carving follows a file in one piece),
and plain text and its kin that nothing but their content shows (their
structure can't prove them whole, so they are hidden by default).

Usage: deep_scan.py --cli PATH --work DIR NAME
Exit 77 (skipped) without root, FUSE or the tools, except where CI=true or
KALVERO_REQUIRE_INTEGRATION=1.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import scenarios  # noqa: E402
import score  # noqa: E402

CLI = WORK = NAME = None

# The kinds whose structure can't prove a file whole: shown only when a
# record or an index vouches for them.
LOW_CONFIDENCE = {"txt", "csv", "json", "xml", "html", "htm"}

# What a scenario still waits for before a check holds on it: the check
# ("whole", "named", "junk"; "all" for every one) and why. Remove a line when
# what it waits for has landed.
PENDING: dict[str, dict[str, str]] = {}


def waits(check: str) -> str | None:
    pending = PENDING.get(NAME, {})
    return pending.get("all") or pending.get(check)


def run_cli(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([CLI, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def findable(e: dict) -> bool:
    """Whether some structure can bring the lost file back whole."""
    if not e["intact"]:
        return False
    if e["fragments"] > 1 and not e["name_in_record"]:
        return False
    if e["type"] in LOW_CONFIDENCE and not (e["name_in_record"] or e["name_in_index"]):
        return False
    return True


class DeepScan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = scenarios.get(NAME, WORK)
        cls.t = cls.s.truth
        cls.before = scenarios.sha256_file(cls.s.image)
        cls.dest = tempfile.mkdtemp(prefix="kalvero-deep-")
        cls.recover = run_cli("recover", cls.s.image, cls.dest, "--deep", "--all", "--tree", "--json")
        cls.result = score.score(cls.dest, cls.t)
        try:
            cls.states = {os.path.relpath(r["path"], cls.dest): r["state"] for r in json.loads(cls.recover.stdout)}
        except ValueError:
            cls.states = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dest, ignore_errors=True)
        after = scenarios.sha256_file(cls.s.image)
        if after != cls.before or after != cls.t["image_sha256"]:
            raise AssertionError("%s changed while the deep scan read it" % cls.s.image)

    def test_every_findable_file_comes_back_whole(self):
        if waits("whole"):
            self.skipTest("waits for " + waits("whole"))
        self.assertEqual(self.recover.returncode, 0, self.recover.stderr.decode("utf-8", "replace"))
        whole = set(self.result["whole_files"])
        missed = sorted(e["path"] for e in self.t["lost"] if findable(e) and e["path"] not in whole)
        self.assertEqual(missed, [], "findable lost files not recovered whole")

    def test_nothing_but_whole_files_is_written(self):
        if waits("junk"):
            self.skipTest("waits for " + waits("junk"))
        # A file written as partly overwritten says itself that it is not
        # whole; anything else that is not a whole file is junk.
        junk = [(rel, self.states.get(rel)) for rel in self.result["junk_files"]
                if not (self.states.get(rel) or "").startswith("partly overwritten")]
        self.assertEqual(junk, [], "junk written, with the state the recovery gave")

    def test_files_come_back_under_their_own_names(self):
        if waits("named"):
            self.skipTest("waits for " + waits("named"))
        # Recovered under its own name wherever a record or an index keeps it.
        out = {}
        for dirpath, _, files in os.walk(self.dest):
            for fn in files:
                digest, _ = score._hash_and_head(os.path.join(dirpath, fn))
                out.setdefault(digest, set()).add(score._nfc(fn))
        unnamed = sorted(e["path"] for e in self.t["lost"]
                         if e["sha256"] in out and (e["name_in_record"] or e["name_in_index"])
                         and score._nfc(e["name"]) not in out[e["sha256"]])
        self.assertEqual(unnamed, [], "recovered, but not under the name a structure keeps")

    def test_ids_stay_the_same_from_scan_to_scan(self):
        if waits("all"):
            self.skipTest("waits for " + waits("all"))
        first = run_cli("list", self.s.image, "--deep", "--json")
        second = run_cli("list", self.s.image, "--deep", "--json")
        self.assertEqual(first.returncode, 0, first.stderr.decode("utf-8", "replace"))
        rows = json.loads(first.stdout)
        ids = [(r["id"], r["name"], r["size"]) for r in rows]
        self.assertEqual(ids, [(r["id"], r["name"], r["size"]) for r in json.loads(second.stdout)])
        self.assertEqual(len({i for i, _, _ in ids}), len(ids), "an id names two files")
        for r in rows:
            self.assertIn(r["found_by"], ("record", "leftover record", "content"))
            self.assertIn(r["name_from"], ("record", "folder index", "content", "type and cluster"))
            # A name no structure kept is never shown as the file's own.
            if r["found_by"] == "content":
                self.assertIsNone(r["record"])
                self.assertTrue(r["id"].startswith("C"), r)


def main(argv: list[str]) -> int:
    global CLI, WORK, NAME
    args = argv[1:]
    if len(args) != 5 or args[0] != "--cli" or args[2] != "--work" or args[4] not in scenarios.RECIPES:
        print(__doc__, file=sys.stderr)
        return 2
    CLI, WORK, NAME = os.path.abspath(args[1]), os.path.abspath(args[3]), args[4]
    why = scenarios.missing_requirements()
    if why:
        required = (os.environ.get("CI") == "true"
                    or os.environ.get("KALVERO_REQUIRE_INTEGRATION") == "1")
        print("%s: scenario volumes %s: %s" % ("FAIL" if required else "SKIP",
                                               "can't be built" if required else "skipped", why))
        return 1 if required else 77
    prog = unittest.main(module=__name__, argv=[argv[0]], exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
