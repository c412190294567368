#!/usr/bin/env python3
"""The wizard's whole road on a real NTFS volume, run in the real kalvero
under Xvfb with the test driver preloaded (see GuiDriver.cpp), then checked
from outside: every retrieved file against The Sleuth Kit's icat, the names
given on clashes, the per-run log files line by line, the folder Finish
opened, and the source volume's checksum before and after.

The deep case checks the deep scan's finds against kalvero-cli's and each
retrieved find against the volume's bytes and the scenario's lost files.

The list cases check the list's companions: the CSV that "Save list..."
wrote against kalvero-cli list --csv, and the folders that "Keep the
original folders" recreated against kalvero-cli recover --tree and fls.

Usage: run_wizard_road.py KALVERO DRIVER SHOTS_DIR WORK_DIR CASE KALVERO_CLI
CASE: e2e_English_image, e2e_Deutsch_image, e2e_English_loop, cancel_scan,
cancel_copy, list_English_image, list_Deutsch_image, deep_English_image (the
deep scan on the quick_format scenario volume, tests/scenarios, checked
against its ground truth and kalvero-cli list --deep). Exits 77 (skipped)
where NTFS images can't be built or, for the loop case, loop devices can't be
attached.
"""

from __future__ import annotations

import csv
import glob
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "images"))

import ntfsimg  # noqa: E402

SKIP = 77
LOG_NAME = re.compile(r"^UndeleteLogFile_\d{4}\.\d{1,2}\.\d{1,2}@\d{1,2}h\d{1,2}m\d{1,2}s\.log$")
# strftime("%X") in the C locale the test runs in.
LOG_LINE = re.compile(r"^(\d\d:\d\d:\d\d): (Error: )?(.*)$")
# The types of the volume's files that the type buttons pick, by what follows
# the name's last full stop.
IMAGES, VIDEOS, MUSIC = {"jpg", "jpeg", "gif", "png", "bmp"}, {"avi", "mov", "wmv", "mp4", "mkv", "mpeg"}, {"mp3", "wma"}

failures: list[str] = []


def check(condition: bool, what: str) -> None:
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def icat(image: str, record: int) -> bytes:
    return subprocess.run(["icat", "-f", "ntfs", image, str(record)], check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


class Volume:
    def __init__(self, image: str, manifest: dict):
        self.image = image
        self.listed = {e["record"]: e for e in manifest["files"] if e["kind"] == "file" and e["listed"]}
        self._tag_gap_makers_taken()
        # What the list hides at first: the files wholly overwritten and the
        # Recycle Bin's bookkeeping files.
        self.hidden = {r for r, e in self.listed.items()
                       if "overwritten_whole" in e["tags"] or "recycle_companion" in e["tags"]}
        self.shown = [r for r in self.listed if r not in self.hidden]

    def _tag_gap_makers_taken(self) -> None:
        """The gap makers deleted first left the holes the fragmented file
        then grew into: their clusters hold its data now, so they are
        overwritten although the volume's bitmap calls them free when the
        fragmented file is deleted too. Read from the image, as the list
        must find it."""
        takers = [r for r, e in self.listed.items() if "fragmented" in e["tags"]]
        makers = [r for r, e in self.listed.items() if "gap_maker" in e["tags"]]
        if not takers or not makers:
            return
        raw = ntfsimg.RawVolume(self.image)

        def clusters(record: int) -> set[int]:
            return {c for c in ntfsimg.data_clusters(raw, record) if c is not None}

        taken = set().union(*(clusters(r) for r in takers))
        for r in makers:
            own = clusters(r)
            e = self.listed[r]
            if own and own <= taken:
                e["tags"] = e["tags"] + ["overwritten", "overwritten_whole"]
            elif own & taken:
                e["tags"] = e["tags"] + ["overwritten", "overwritten_part"]

    def shown_name(self, record: int) -> str:
        e = self.listed[record]
        return e.get("restored_name") or e["name"]


def read_report(path: str) -> list[list[str]]:
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def records_of(field: str) -> list[int]:
    return [int(r) for r in field.split(",") if r]


def find(report, *head) -> list[int]:
    for fields in report:
        if fields[:len(head)] == list(head):
            return records_of(fields[len(head)] if len(fields) > len(head) else "")
    check(False, "the driver reported no %s" % " ".join(head))
    return []


def read_log(path: str) -> list[str]:
    """The log's records: a time stamp per record; a message may go on over
    several lines."""
    records: list[str] = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            m = LOG_LINE.match(line)
            if m:
                records.append((m.group(2) or "") + m.group(3))
            elif line and records:
                records[-1] += "\n" + line
            elif line:
                check(False, "%s: a first line without a time stamp: %r" % (path, line))
    return records


def expect_in_order(records: list[str], expected: list[str], what: str) -> None:
    at = 0
    for text in expected:
        try:
            at = records.index(text, at) + 1
        except ValueError:
            check(False, "%s: %r missing or out of order" % (what, text))
            return


def scan_lines(source: str, destination: str, found: int) -> tuple[list[str], list[str]]:
    """What the page and the load thread log for one scan (each in its own
    order; the two threads interleave)."""
    page = ["Log file initiated.", "Chosen source drive: " + source,
            "Chosen destination directory: " + destination, "Progress Dialog created.",
            "Setting up thread variables.", "LoadFiles Thread created.", "LoadFiles Thread started",
            "Entering progressDialog dialog loop."]
    worker = ["LoadFiles Thread started executing.", "Started reading volume " + source,
              "Completed reading volume " + source, "Creating deleted files list...",
              "Completed creating deleted files list.\nThis can take several minutes...",
              "Filling list control from Hash map", "Found %d deleted files." % found,
              "Populating file list.", "Populating file list completed.",
              "Completed filling list control from Hash map"]
    return page, worker


class Retrieval:
    """The names one retrieval gives its files, worked out as the copy loop
    must: a taken name gets "<n>_" in front, n counting the run's renames."""

    def __init__(self, volume: Volume, folder: str, records: list[int], taken: set[str], stop_after: int | None = None):
        self.outputs: list[tuple[int, str]] = []
        counter = 0
        # A stop after `stop_after` files: the next one is still named and
        # announced, never written; the ones after it are not begun.
        for record in records if stop_after is None else records[:stop_after + 1]:
            name = volume.shown_name(record)
            while name in taken:
                counter += 1
                name = "%d_%s" % (counter, name)
            self.outputs.append((record, name))
            if stop_after is None or len(self.outputs) <= stop_after:
                taken.add(name)
        self.folder = folder
        self.written = self.outputs if stop_after is None else self.outputs[:stop_after]

    def output_path(self, name: str) -> str:
        """Where the log says a file goes, as the system writes paths."""
        return os.path.join(self.folder, name)

    def log_lines(self, volume: Volume, finished: bool = True) -> list[str]:
        lines = ["Started execution of ThreadCopyFiles"]
        for record, name in self.outputs:
            path = self.output_path(name)
            lines += ["Item %s is selected." % volume.shown_name(record),
                      "Started Retrieving of %s ." % volume.shown_name(record), "Will be moved to: " + path]
            if (record, name) in self.written:
                lines.append("Undeleting of %s SUCCESSFULL." % path)
        if finished:
            lines += ["No more selected items.", "FINISHED!\nCheck " + self.folder]
        return lines


def check_written(volume: Volume, folder: str, retrievals: list[Retrieval], others: set[str]) -> None:
    expected = {name: record for r in retrievals for record, name in r.written}
    present = set(os.listdir(folder))
    logs = {n for n in present if LOG_NAME.match(n)}
    check(present - logs - others == set(expected),
          "the destination holds exactly the retrieved files: extra %s, missing %s"
          % (sorted(present - logs - others - set(expected)), sorted(set(expected) - present)))
    for name, record in sorted(expected.items()):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                check(f.read() == icat(volume.image, record),
                      "%s (record %d) holds what icat reads" % (name, record))


def log_files(folder: str) -> list[str]:
    return sorted((p for p in glob.glob(os.path.join(folder, "UndeleteLogFile_*.log"))), key=os.path.getmtime)


def run_kalvero(kalvero, driver, shots, prefix, scenario, env_extra, screen="1920x1200") -> int:
    env = dict(os.environ, **env_extra)
    return subprocess.run([os.path.join(HERE, "run_gui_test.sh"), kalvero, driver, shots, screen, prefix] + scenario,
                          env=env).returncode


def classify(volume: Volume, records, types) -> set[int]:
    """The records whose name's type is one of `types`; the Recycle Bin's
    bookkeeping files hold no content of any type."""
    def type_of(name):
        return name.rsplit(".", 1)[1].lower() if "." in name[1:] else ""
    return {r for r in records if type_of(volume.shown_name(r)) in types
            and "recycle_companion" not in volume.listed[r]["tags"]}


def check_e2e(volume, report, source, dest, run_dir):
    scan = find(report, "rows", "scan")
    check(sorted(scan) == sorted(volume.listed), "the list holds every deleted file of the volume, once")
    check(volume.hidden and find(report, "rows", "filtered") == [r for r in scan if r not in volume.hidden],
          "at first the list hides the overwritten and the bookkeeping files, and only them")
    names = {volume.shown_name(r) for r in scan}
    check({"report.txt", "beach.jpg"} <= names, "Recycle Bin files carry their former names")
    check("$IAB12CD.txt" in names, "the Recycle Bin companion keeps its own row")
    images, videos, music = (classify(volume, scan, k) for k in (IMAGES, VIDEOS, MUSIC))
    by_name = {volume.shown_name(r): r for r in scan}
    check({by_name[n] for n in ("Photo.JPG", "PHOTO.jpg", "logo.png", "beach.jpg")} <= images, "images in any case")
    check(by_name["scan.jpeg"] in images and by_name["movie.mpeg"] in videos, "jpeg and mpeg are kinds too")
    check(by_name["holiday.MP4"] in videos and by_name["track.wma"] in music and by_name["bitmp3"] not in music,
          "videos and music, by the type after the full stop")
    check(by_name["$IXY34ZW.jpg"] not in images, "a bookkeeping file named .jpg is no picture")
    for what, want in (("images", images), ("images+music", images | music), ("music", music),
                       ("music+videos", music | videos)):
        check(set(find(report, "selected", what)) == want, "selection by type: " + what)
    search = find(report, "rows", "search REPORT")
    in_order = find(report, "rows", "sorted")
    check(search == [r for r in in_order if "report" in volume.shown_name(r).lower()] and len(search) == 4,
          "the search lists the names holding report, in any case, in the order last sorted")
    check(sorted(find(report, "rows", "search cancelled")) == sorted(scan), "a cancelled search lists everything again")

    # The folder held a file named like a second report.txt before: the first
    # clash in the run then gives 2_1_report.txt.
    first = Retrieval(volume, dest, find(report, "retrieval", "search"), {"1_report.txt"})
    second = Retrieval(volume, dest, find(report, "retrieval", "all"), {"1_report.txt"} | {n for _, n in first.written})
    check([n for _, n in first.outputs] == ["report.txt", "2_1_report.txt", "3_report.txt", "4_report.txt"],
          "the clash names of the first retrieval: %s" % [n for _, n in first.outputs])
    check(sorted(find(report, "retrieval", "all")) == sorted(scan), "the second retrieval takes every row")
    check_written(volume, dest, [first, second], {"1_report.txt"})
    with open(os.path.join(dest, "1_report.txt"), "rb") as f:
        check(f.read() == b"already here\n", "a file already in the folder is left alone")

    logs = log_files(dest)
    check(len(logs) == 1, "one log file for one scan: %s" % logs)
    if logs:
        records = read_log(logs[0])
        page, worker = scan_lines(source, dest + "/", len(scan))
        check(records[:1] == ["Log file initiated."], "the log file starts with Log file initiated.")
        expect_in_order(records, page, "scan, page")
        expect_in_order(records, worker, "scan, load thread")
        expect_in_order(records, first.log_lines(volume) + second.log_lines(volume), "the two retrievals")
        check(not any(r.startswith("Error: ") for r in records), "no error records")
    with open(os.path.join(run_dir, "xdg-open.log")) as f:
        opened = f.read().split("\n")[:-1]
    check([os.path.normpath(p) for p in opened] == [dest], "Finish opened the folder once: %s" % opened)


def check_cancel_scan(volume, report, source, dest, second_image):
    check(sorted(find(report, "rows", "scan")) == sorted(volume.shown),
          "the scan after the cancelled one lists everything not overwritten")
    logs = log_files(dest)
    check(len(logs) == 3, "a log file per scan attempt: %s" % logs)
    if len(logs) != 3:
        return
    cancelled, again, empty = (read_log(p) for p in logs)
    page, _ = scan_lines(source, dest + "/", 0)
    expect_in_order(cancelled, page + ["Progress dialog aborted!"], "cancelled scan, page")
    # The read ran to its end; the thread then stopped before the list.
    expect_in_order(cancelled, ["LoadFiles Thread started executing.", "Completed reading volume " + source],
                    "cancelled scan, load thread")
    check("Creating deleted files list..." not in cancelled and again.count("Creating deleted files list...") == 1,
          "the cancelled scan stops after reading the volume")
    page, worker = scan_lines(source, dest + "/", len(volume.listed))
    expect_in_order(again, page, "second scan, page")
    expect_in_order(again, worker, "second scan, load thread")
    check(again.count("LoadFiles Thread started executing.") == 1, "the second log holds one scan")
    page, worker = scan_lines(second_image, dest + "/", 0)
    expect_in_order(empty, page, "empty volume, page")
    expect_in_order(empty, worker, "empty volume, load thread")


def check_cancel_copy(volume, report, dest):
    cancelled_records = find(report, "retrieval", "cancelled")
    taken: set[str] = set()
    cancelled = Retrieval(volume, dest, cancelled_records, taken, stop_after=1)
    again = Retrieval(volume, dest, find(report, "retrieval", "again"), taken)
    check([volume.shown_name(r) for r in cancelled_records] == ["big_photo.jpg", "contiguous.bin", "song.mp3"],
          "the cancelled selection")
    check([n for _, n in again.outputs] == ["1_big_photo.jpg", "contiguous.bin", "song.mp3"],
          "the retrieval after the cancelled one: %s" % [n for _, n in again.outputs])
    check_written(volume, dest, [cancelled, again], set())
    logs = log_files(dest)
    check(len(logs) == 2, "a log file for the scan whose thread could not start, one for the scan: %s" % logs)
    if len(logs) == 2:
        failed = read_log(logs[0])
        expect_in_order(failed, ["Log file initiated.", "Setting up thread variables.",
                                 "Error: Can't create thread for reading the drive."], "the scan without a thread")
        check("LoadFiles Thread created." not in failed, "no thread, no scan")
        records = read_log(logs[1])
        starts = [i for i, r in enumerate(records) if r == "Started execution of ThreadCopyFiles"]
        check(len(starts) == 2, "two retrievals logged")
        if len(starts) == 2:
            block = records[starts[0]:starts[1]]
            expect_in_order(block, cancelled.log_lines(volume, finished=False), "the cancelled retrieval")
            check(not any(r.startswith("Undeleting of") and "contiguous" in r for r in block)
                  and "No more selected items." not in block, "the cancelled retrieval writes nothing after the stop")
            expect_in_order(records[starts[1]:], again.log_lines(volume), "the retrieval after it")


def fls_folders(image: str) -> dict[int, str | None]:
    """Record -> the folder fls gives its file (None for an orphan)."""
    return {int(k): (None if p.startswith("$OrphanFiles/") else p.rsplit("/", 1)[0] if "/" in p else "")
            for k, p in ntfsimg.fls_paths(image).items() if k.isdigit()}


def files_below(folder: str) -> dict[str, bytes]:
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            if LOG_NAME.match(name):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def check_list(volume, report, source, dest, cli, csv_files, run_dir):
    every = find(report, "rows", "unfiltered")
    check(sorted(every) == sorted(volume.listed), "without the filter: every file")
    check(sorted(find(report, "rows", "filtered")) == sorted(r for r in every if r not in volume.hidden),
          "the filtered list: every file but the overwritten and the bookkeeping files")
    drafts = sorted(r for r in volume.listed if volume.listed[r]["name"].startswith("draft_"))
    check(sorted(find(report, "rows", "search draft")) == [r for r in drafts if r not in volume.hidden]
          and sorted(find(report, "rows", "search draft, every file")) == drafts,
          "a search keeps the filter")

    # The saved lists: what kalvero-cli list --csv gives for the same rows.
    listing = subprocess.run([cli, "list", source, "--csv"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    check(listing.returncode == 0, "kalvero-cli list --csv")
    lines = listing.stdout.split(b"\r\n")
    header, by_record = lines[0] + b"\r\n", {}
    # The record's column, counted from the end: a name may hold commas.
    columns = lines[0].split(b",")
    after = len(columns) - columns.index(b"record")
    for line in lines[1:-1]:
        by_record[int(line.rsplit(b",", after)[1])] = line + b"\r\n"
    rows = list(csv.reader(io.StringIO(listing.stdout.decode("utf-8"), newline="")))
    states = {int(r[8]): (r[4], r[5]) for r in rows[1:]}
    for what, path in zip(("filtered", "every file"), csv_files):
        saved = find(report, "rows", "saved", what)
        with open(path, "rb") as f:
            got = f.read()
        check(got.startswith(b"\xef\xbb\xbfname,"), "the list saved (%s) starts with UTF-8's byte-order mark" % what)
        check(got == header + b"".join(by_record[r] for r in saved),
              "the list saved (%s) is kalvero-cli list --csv's rows in the order shown" % what)
        check(os.stat(path).st_mode & 0o777 == 0o600, "the saved list is private")
    check(sorted(find(report, "rows", "saved", "filtered")) == sorted(volume.shown),
          "the filtered list saves the rows shown")
    check(sorted(find(report, "rows", "saved", "every file")) == sorted(volume.listed),
          "every file saved over the old file")
    partly = [r for r in volume.listed if "overwritten_part" in volume.listed[r]["tags"]]
    whole = [r for r in volume.listed if "overwritten_whole" in volume.listed[r]["tags"]]
    check(whole and [states[r] for r in whole] == [("overwritten", "0")] * len(whole)
          and [states[r] for r in partly] == [("partly overwritten", "50")],
          "the drafts' states: %s" % [(volume.listed[r]["name"], states[r]) for r in drafts])

    # Keep the original folders: the same tree as kalvero-cli recover --tree
    # for the same files (the overwritten one was hidden, so not retrieved).
    retrieved = find(report, "retrieval", "all shown")
    check(sorted(retrieved) == sorted(volume.shown), "every shown file was retrieved")
    tree = os.path.join(run_dir, "cli-tree")
    r = subprocess.run([cli, "recover", source, tree, "--tree"] + [str(x) for x in retrieved],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(r.returncode == 0, "kalvero-cli recover --tree: %s" % r.stderr.decode(errors="replace"))
    gui, ours = files_below(dest), files_below(tree)
    check(set(gui) == set(ours), "the wizard's folders are kalvero-cli's: only the wizard %s, only the cli %s"
          % (sorted(set(gui) - set(ours)), sorted(set(ours) - set(gui))))
    check(all(gui[k] == ours[k] for k in set(gui) & set(ours)), "the same bytes in each")
    # And each folder is where the file was written (and where fls puts
    # it, for the files fls finds); a Recycle Bin file goes where it was
    # before it was recycled, an orphan to "folder unknown".
    fls = fls_folders(volume.image)
    checked_with_fls = 0
    for record in retrieved:
        e = volume.listed[record]
        name = volume.shown_name(record)
        written = os.path.dirname(e["path"])
        if record in fls:
            checked_with_fls += 1
            check(fls[record] == (None if "orphan" in e["tags"] else written),
                  "fls places %s (record %d) as written: %r" % (name, record, fls[record]))
        if e.get("restored_name"):
            original = {"report.txt": ntfsimg.RECYCLE_V1_PATH, "beach.jpg": ntfsimg.RECYCLE_V2_PATH}[name]
            folder = "/".join(original.split("\\")[1:-1])
        else:
            folder = "folder unknown" if "orphan" in e["tags"] else written
        path = os.path.join(folder, name) if folder else name
        check(path in gui, "%s (record %d) recreated at %s" % (name, record, path))
        if path in gui:
            check(gui[path] == icat(volume.image, record), "%s holds what icat reads" % path)
        mode = os.stat(os.path.join(dest, folder)).st_mode & 0o777 if folder else 0o700
        check(mode == 0o700, "%s is private" % folder)
    check("folder unknown/orphan.txt" in gui, "the orphan in the folder of its own")
    check(checked_with_fls >= 20, "fls places at least 20 of the files (%d)" % checked_with_fls)


def deep_rows(report, what: str) -> list[dict]:
    """The finds the driver reported under `what`."""
    keys = ("position", "size", "found_by", "name_from", "type", "low", "name")
    rows = []
    for fields in report:
        if fields[:2] == ["find", what] and len(fields) == 9:
            row = dict(zip(keys, fields[2:]))
            row["position"], row["size"] = int(row["position"]), int(row["size"])
            # As the listing gives it: the carver's type, else the name's.
            if not row["type"] and "." in row["name"][1:]:
                row["type"] = row["name"].rsplit(".", 1)[1].lower()
            rows.append(row)
    return rows


def cli_deep_listing(cli: str, image: str, cluster_size: int) -> list[dict]:
    """kalvero-cli list --deep's finds, keyed as the driver reports them."""
    r = subprocess.run([cli, "list", image, "--deep", "--json"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    check(r.returncode == 0, "kalvero-cli list --deep")
    finds = []
    for e in json.loads(r.stdout.decode("utf-8")) if r.returncode == 0 else []:
        if e["found_by"] == "record":
            continue
        where = e["id"]
        position = int(where[1:]) * (cluster_size if where[0] == "C" else 512)
        finds.append({"position": position, "size": e["size"], "found_by": e["found_by"],
                      "name_from": e["name_from"], "type": e["type"], "name": e["name"]})
    return finds


def check_deep(scenario, report, dest, cli, run_dir):
    truth = scenario.truth
    lost = {e["sha256"]: e for e in truth["lost"]}
    bpc = truth["cluster_size"]
    key = lambda r: (r["position"], r["size"], r["found_by"], r["name_from"], r["type"], r["name"])
    stopped, every = deep_rows(report, "stopped"), deep_rows(report, "all")
    pictures, retrieved = deep_rows(report, "pictures"), deep_rows(report, "retrieved")
    check(stopped and all(r["found_by"] != "record" for r in stopped),
          "the stopped deep scan listed finds of its own: %d" % len(stopped))
    check({key(r) for r in stopped} <= {key(r) for r in every},
          "what the stopped deep scan listed, the whole one lists too")
    # The list is what kalvero-cli lists for the same volume: the same finds,
    # names, ways found and names' origins (the uncertain ones hidden by both).
    shown = [r for r in every if r["low"] == "0"]
    cli_rows = cli_deep_listing(cli, scenario.image, bpc)
    check(sorted(map(key, shown)) == sorted(map(key, cli_rows)),
          "the wizard's finds are kalvero-cli's: only the wizard %s, only the cli %s"
          % (sorted(set(map(key, shown)) - set(map(key, cli_rows)))[:5],
             sorted(set(map(key, cli_rows)) - set(map(key, shown)))[:5]))
    check(pictures and retrieved == pictures, "every picture shown was retrieved (%d)" % len(pictures))
    # Each retrieved find: its bytes as they lie on the volume, and a file
    # that was lost there, whole.
    present = sorted(n for n in os.listdir(dest) if not LOG_NAME.match(n))
    check(present == sorted(r["name"] for r in retrieved),
          "the destination holds the retrieved finds under their names: %s" % present)
    with open(scenario.image, "rb") as volume:
        for r in retrieved:
            path = os.path.join(dest, r["name"])
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            # A carve is the bytes where it starts; a leftover record's data
            # lies where its runs say.
            if r["found_by"] == "content":
                volume.seek(r["position"])
                check(data == volume.read(r["size"]), "%s holds the bytes at %d on the volume" % (r["name"], r["position"]))
            digest = hashlib.sha256(data).hexdigest()
            check(digest in lost and lost[digest]["size"] == len(data),
                  "%s is a lost file, whole (%s)" % (r["name"], lost.get(digest, {}).get("path")))


def main(argv: list[str]) -> int:
    if len(argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    kalvero, driver, shots, work = (os.path.abspath(a) for a in argv[1:5])
    case = argv[5]
    cli = os.path.abspath(argv[6])
    why = ntfsimg.missing_requirements()
    if why:
        print("SKIP:", why)
        return SKIP
    scenario = None
    if case.startswith("deep_"):
        # A volume whose files' records are gone: quick-formatted over them.
        sys.path.insert(0, os.path.join(HERE, "..", "scenarios"))
        import scenarios  # noqa: E402
        why = scenarios.missing_requirements()
        if why:
            print("SKIP:", why)
            return SKIP
        scenario = scenarios.get("quick_format", os.environ.get("KALVERO_SCENARIO_CACHE", "/var/cache/kalvero-scenarios"))
        image, volume = scenario.image, None
    else:
        image, manifest = ntfsimg.build("gui", os.path.join(work, "images"), ntfsimg.GUI_RECIPE)
        volume = Volume(image, manifest)
    before = ntfsimg.sha256_file(image)
    os.makedirs(work, exist_ok=True)
    run_dir = tempfile.mkdtemp(prefix="road-", dir=work)
    device = None
    mounted = None
    short_dir = None
    try:
        home = os.path.join(run_dir, "home")
        bin_dir = os.path.join(run_dir, "bin")
        os.makedirs(home)
        os.makedirs(bin_dir)
        # The file browser Finish starts: only noted down.
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/xdg-open.log"\n' % run_dir)
        os.chmod(opener, 0o755)
        open(os.path.join(run_dir, "xdg-open.log"), "w").close()
        dest = os.path.join(run_dir, "out", "Rescued")
        env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "LC_ALL": "C.UTF-8",
               "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
               "KALVERO_TEST_REPORT": os.path.join(run_dir, "report.tsv")}
        source = "image:" + image
        if case.endswith("_loop"):
            r = subprocess.run(["losetup", "-r", "-f", "--show", image], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
            if r.returncode != 0:
                print("SKIP: loop devices cannot be attached here:", r.stderr.strip())
                return SKIP
            device = r.stdout.strip()
            subprocess.run(["blkid", device], stdout=subprocess.DEVNULL)
            source = "device:" + device
        if case.startswith("e2e_") and case.count("_") == 3:
            # The source list shows an image's whole path, which a short
            # screen can't hold when the checkout lies deep; that is not
            # what the small screen's road looks at, so the image is chosen
            # through a short link.
            short_dir = tempfile.mkdtemp(prefix="kr-", dir="/tmp")
            short = os.path.join(short_dir, os.path.basename(image))
            os.symlink(image, short)
            source = "image:" + short
        source_path = source.split(":", 1)[1]
        rows = str(len(volume.shown)) if volume else "0"
        if case.startswith("deep_"):
            status = run_kalvero(kalvero, driver, shots, "en-", ["deep", source, dest], env, "1366x768")
            check(status == 0, "kalvero and the driver passed (status %d)" % status)
            if status == 0:
                check_deep(scenario, read_report(env["KALVERO_TEST_REPORT"]), dest, cli, run_dir)
        elif case.startswith("list_"):
            _, language, _ = case.split("_")
            action = "ok" if language == "English" else "pick:" + language
            prefix = {"English": "en-", "Deutsch": "de-"}[language] + "list-"
            csv_files = [os.path.join(run_dir, "out", "shown.csv"), os.path.join(run_dir, "out", "all-files.csv")]
            os.makedirs(os.path.dirname(csv_files[0]))
            with open(csv_files[1], "wb") as f:
                f.write(b"an older list\n")
            # The screen the wizard must fit on a laptop.
            status = run_kalvero(kalvero, driver, shots, prefix,
                                 ["list", action, language, source, dest, rows] + csv_files, env, "1366x768")
            check(status == 0, "kalvero and the driver passed (status %d)" % status)
            if status == 0:
                check_list(volume, read_report(env["KALVERO_TEST_REPORT"]), source_path, dest, cli, csv_files,
                           run_dir)
        elif case.startswith("e2e_"):
            # e2e_LANGUAGE_SOURCE, or e2e_LANGUAGE_SOURCE_WIDTHxHEIGHT on a
            # screen of that size (the smallest laptops'), its pictures
            # named after it.
            _, language, _, *small = case.split("_")
            screen = small[0] if small else "1920x1200"
            os.makedirs(dest)
            with open(os.path.join(dest, "1_report.txt"), "wb") as f:
                f.write(b"already here\n")
            action = "ok" if language == "English" else "pick:" + language
            prefix = {"English": "en-", "Deutsch": "de-"}[language] + ("loop-" if device else "") + \
                (screen + "-" if small else "")
            # The source mounted read-only: a folder on it must be refused.
            mnt = os.path.join(run_dir, "mnt")
            os.makedirs(mnt)
            refused = []
            if subprocess.run(["ntfs-3g", "-o", "ro", source_path, mnt], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                mounted = mnt
                refused = [os.path.join(mnt, "RetrievedFiles")]
            else:
                print("note: ntfs-3g cannot mount the source here; the same-volume refusal is not tried")
            status = run_kalvero(kalvero, driver, shots, prefix,
                                 ["e2e", action, language, source, dest, rows] + refused, env, screen)
            check(status == 0, "kalvero and the driver passed (status %d)" % status)
            if status == 0:
                check_e2e(volume, read_report(env["KALVERO_TEST_REPORT"]), source_path, dest, run_dir)
        elif case == "cancel_scan":
            empty = os.path.join(run_dir, "empty.img")
            with open(empty, "wb") as f:
                f.truncate(16 << 20)
            subprocess.run(["mkntfs", "-F", "-Q", "-L", "Empty", empty], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            status = run_kalvero(kalvero, driver, shots, "en-", ["cancel_scan", source, dest, rows, empty], env)
            check(status == 0, "kalvero and the driver passed (status %d)" % status)
            if status == 0:
                check_cancel_scan(volume, read_report(env["KALVERO_TEST_REPORT"]), source_path, dest, empty)
        elif case == "cancel_copy":
            status = run_kalvero(kalvero, driver, shots, "en-", ["cancel_copy", source, dest, rows], env)
            check(status == 0, "kalvero and the driver passed (status %d)" % status)
            if status == 0:
                check_cancel_copy(volume, read_report(env["KALVERO_TEST_REPORT"]), dest)
        else:
            print("unknown case", case, file=sys.stderr)
            return 2
    finally:
        if mounted:
            subprocess.run(["fusermount", "-u", mounted])
        if device:
            subprocess.run(["losetup", "-d", device])
        if short_dir:
            shutil.rmtree(short_dir, ignore_errors=True)
        after = ntfsimg.sha256_file(image)
        check(before == after, "the source image is unchanged")
        if not failures:
            shutil.rmtree(run_dir, ignore_errors=True)
        else:
            print("kept for a look:", run_dir)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed; image unchanged:", before)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
