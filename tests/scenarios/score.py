#!/usr/bin/env python3
"""Scores a folder of recovered files against a scenario's ground truth.

Any tool's output folder will do (PhotoRec's recup_dir.N, foremost's and
scalpel's folders per type, tsk_recover's and kalvero-cli's trees,
ntfsundelete's flat folder): files are matched by content, so their names
and folders only matter for `named`.

    whole     lost files recovered byte for byte (each counted once)
    named     of those, at least one copy under the file's own name
    in_folder of those, at least one copy whose path ends in its folder/name
    live      live files recovered (not junk, but not what was lost)
    junk      recovered files matching no lost or live file (cut short,
              overlong, made up, or pieces such as an embedded thumbnail);
              junk_same_start counts those that begin like a real file
    copies    extra copies of files already counted

Usage: score.py TRUTH.json OUTDIR [--json]
"""

from __future__ import annotations

import hashlib
import json
import os
import sys
import unicodedata

# The tools' own reports, written among the files they recover.
TOOL_FILES = {"report.xml", "audit.txt"}


def _nfc(s: str) -> str:
    return unicodedata.normalize("NFC", s)


def _hash_and_head(path: str) -> tuple[str, bytes]:
    h = hashlib.sha256()
    head = b""
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            if not head:
                head = chunk[:32]
            h.update(chunk)
    return h.hexdigest(), head


def score(out_dir: str, truth: dict) -> dict:
    lost = {e["sha256"]: e for e in truth["lost"]}
    live = {e["sha256"]: e for e in truth["live"]}
    heads = {bytes.fromhex(e["head"]) for e in truth["lost"] + truth["live"] if e.get("head")}
    found: dict[str, dict] = {}
    result = {"whole": 0, "named": 0, "in_folder": 0, "live": 0, "junk": 0,
              "junk_same_start": 0, "copies": 0, "files": 0, "bytes": 0,
              "whole_files": [], "missed_intact": [], "junk_files": []}
    seen_live = set()
    for dirpath, dirnames, filenames in os.walk(out_dir):
        dirnames.sort()
        for fn in sorted(filenames):
            path = os.path.join(dirpath, fn)
            if fn in TOOL_FILES or not os.path.isfile(path) or os.path.islink(path):
                continue
            rel = os.path.relpath(path, out_dir)
            digest, head = _hash_and_head(path)
            result["files"] += 1
            result["bytes"] += os.path.getsize(path)
            if digest in lost:
                e = lost[digest]
                f = found.setdefault(digest, {"named": False, "in_folder": False, "copies": 0})
                f["copies"] += 1
                if _nfc(fn) == _nfc(e["name"]):
                    f["named"] = True
                    want = _nfc(e["path"]).split("/")
                    if _nfc(rel).split(os.sep)[-len(want):] == want:
                        f["in_folder"] = True
            elif digest in live:
                if digest in seen_live:
                    result["copies"] += 1
                else:
                    seen_live.add(digest)
                    result["live"] += 1
            else:
                result["junk"] += 1
                result["junk_same_start"] += head[:32] in heads and len(head) >= 32
                result["junk_files"].append(rel)
    for digest, f in found.items():
        result["whole"] += 1
        result["named"] += f["named"]
        result["in_folder"] += f["in_folder"]
        result["copies"] += f["copies"] - 1
        result["whole_files"].append(lost[digest]["path"])
    result["missed_intact"] = sorted(e["path"] for e in truth["lost"]
                                     if e["intact"] and e["sha256"] not in found)
    result["whole_files"].sort()
    result["ceiling"] = truth["ceiling"]
    result["lost"] = len(truth["lost"])
    return result


def main(argv: list[str]) -> int:
    args = [a for a in argv[1:] if a != "--json"]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(args[0], encoding="utf-8") as f:
        truth = json.load(f)
    r = score(args[1], truth)
    if "--json" in argv:
        json.dump(r, sys.stdout, ensure_ascii=False, indent=1)
        print()
    else:
        print("%(whole)d of %(lost)d lost files whole (ceiling %(ceiling)d), %(named)d named, "
              "%(in_folder)d in their folder; %(live)d live, %(junk)d junk, %(copies)d copies" % r)
        for p in r["missed_intact"]:
            print("  missed (intact): " + p)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
