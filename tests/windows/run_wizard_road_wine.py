#!/usr/bin/env python3
"""The wizard's road under wine: kalvero_road.exe (the wizard with the driver
of tests/gui linked in) on an image file of the "gui" recipe, in English or
Deutsch, under Xvfb. The driver goes through the language dialog, the
greeting, the source page with the image chooser, a folder that can't be
made (one box) and then a destination on another drive, the scan, the
selections, two retrievals, the end page and Finish, and leaves a screenshot
of each page. Checked from outside as on Linux (tests/gui/run_wizard_road.py):
every retrieved file against icat, the clash names, the log file line by
line, and the image's checksum before and after.

The wizard runs on a wine desktop of the screen's size (--screen, the
commonest laptop's 1366x768 by default, or the smallest's 1024x600), where
the driver checks that every page fits it and the list's columns are read
whole; the screenshots show that desktop.

Usage: run_wizard_road_wine.py --prefix WINEPREFIX --road kalvero_road.exe
       --shots DIR --work DIR --images DIR [--screen WxH] English|Deutsch
Exits 77 (skipped) where NTFS images can't be built.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "images"))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "gui"))

import ntfsimg  # noqa: E402
import run_wizard_road as road  # noqa: E402

WINE_ENV = os.path.join(HERE, "wine-env.sh")
check = road.check


def windows_path(host: str) -> str:
    """A Linux path as wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(host).replace("/", "\\")


class WindowsRetrieval(road.Retrieval):
    """The names a retrieval gives on Windows, where a name is taken whatever
    its case (Photo.JPG takes PHOTO.jpg); the log shows Windows paths."""

    def __init__(self, volume, folder: str, records: list[int], taken: set[str]):
        self.outputs = []
        counter = 0
        lower = {n.lower() for n in taken}
        for record in records:
            name = volume.shown_name(record)
            while name.lower() in lower:
                counter += 1
                name = "%d_%s" % (counter, name)
            self.outputs.append((record, name))
            taken.add(name)
            lower.add(name.lower())
        self.folder = folder
        self.written = self.outputs

    def output_path(self, name: str) -> str:
        return self.folder + "\\" + name


def check_e2e(volume, report, source: str, dest_win: str, dest_host: str) -> None:
    scan = road.find(report, "rows", "scan")
    check(sorted(scan) == sorted(volume.listed), "the list holds every deleted file of the volume, once")
    check(volume.hidden and road.find(report, "rows", "filtered") == [r for r in scan if r not in volume.hidden],
          "at first the list hides the overwritten and the bookkeeping files, and only them")
    names = {volume.shown_name(r) for r in scan}
    check({"report.txt", "beach.jpg"} <= names, "Recycle Bin files carry their former names")
    images, videos, music = (road.classify(volume, scan, k) for k in (road.IMAGES, road.VIDEOS, road.MUSIC))
    for what, want in (("images", images), ("images+music", images | music), ("music", music),
                       ("music+videos", music | videos)):
        check(set(road.find(report, "selected", what)) == want, "selection by type: " + what)
    search = road.find(report, "rows", "search REPORT")
    in_order = road.find(report, "rows", "sorted")
    check(search == [r for r in in_order if "report" in volume.shown_name(r).lower()] and len(search) == 4,
          "the search lists the names holding report, in any case, in the order last sorted")

    first = WindowsRetrieval(volume, dest_win, road.find(report, "retrieval", "search"), {"1_report.txt"})
    second = WindowsRetrieval(volume, dest_win, road.find(report, "retrieval", "all"),
                              {"1_report.txt"} | {n for _, n in first.written})
    check([n for _, n in first.outputs] == ["report.txt", "2_1_report.txt", "3_report.txt", "4_report.txt"],
          "the clash names of the first retrieval: %s" % [n for _, n in first.outputs])
    check(sorted(road.find(report, "retrieval", "all")) == sorted(scan), "the second retrieval takes every row")
    # Files and bytes, read from the Linux side of the prefix's C: drive.
    road.check_written(volume, dest_host, [first, second], {"1_report.txt"})
    with open(os.path.join(dest_host, "1_report.txt"), "rb") as f:
        check(f.read() == b"already here\n", "a file already in the folder is left alone")

    logs = road.log_files(dest_host)
    check(len(logs) == 1, "one log file for one scan: %s" % logs)
    if logs:
        with open(logs[0], "rb") as f:
            check(b"\r" not in f.read(), "the log file's lines end as on Linux")
        records = road.read_log(logs[0])
        page, worker = road.scan_lines(source, dest_win + "\\", len(scan))
        check(records[:1] == ["Log file initiated."], "the log file starts with Log file initiated.")
        road.expect_in_order(records, page, "scan, page")
        road.expect_in_order(records, worker, "scan, load thread")
        road.expect_in_order(records, first.log_lines(volume) + second.log_lines(volume), "the two retrievals")
        check(not any(r.startswith("Error: ") for r in records), "no error records")


def wine_reg_add(prefix: str, key: str, name: str, value: str) -> None:
    subprocess.run(["bash", WINE_ENV, "run", prefix, "reg", "add", key, "/v", name, "/d", value, "/f"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def use_desktop(prefix: str, road_exe: str, screen: str) -> str:
    """Puts the road's program on a wine desktop of its own, `screen` in
    size: wine then tells the program it runs on a screen that size, as a
    laptop's would. One desktop per size, so that one left open by an
    earlier run is never reused at another size."""
    name = "kalvero-road-" + screen
    wine_reg_add(prefix, "HKCU\\Software\\Wine\\Explorer\\Desktops", name, screen)
    wine_reg_add(prefix, "HKCU\\Software\\Wine\\AppDefaults\\%s\\Explorer" % os.path.basename(road_exe),
                 "Desktop", name)
    return name


def start_display(prefix: str) -> subprocess.Popen | None:
    """The prefix's Xvfb when wine-env.sh started one, else one of our own."""
    marker = os.path.join(prefix, ".xvfb.display")
    if os.path.exists(marker):
        return None
    n = 90
    while os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists("/tmp/.X11-unix/X%d" % n):
            break
        time.sleep(0.1)
    os.environ["DISPLAY"] = ":%d" % n
    return xvfb


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--road", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--screen", default="1366x768")
    parser.add_argument("language", choices=["English", "Deutsch"])
    args = parser.parse_args()
    prefix = os.path.abspath(args.prefix)

    why = ntfsimg.missing_requirements() or (None if shutil.which("icat") else "icat is missing")
    if why:
        print("SKIP:", why)
        return 1 if os.environ.get("CI") == "true" else 77
    image, manifest = ntfsimg.build("gui", args.images, ntfsimg.GUI_RECIPE)
    volume = road.Volume(image, manifest)
    before = ntfsimg.sha256_file(image)

    run_name = args.language + "-" + args.screen
    work = os.path.join(os.path.abspath(args.work), run_name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(args.shots, exist_ok=True)
    # The destination on the prefix's C: drive; the image lies on Z:, wine's
    # view of /.
    dest_win = "C:\\kalvero-road\\%s\\Rescued" % run_name
    dest_host = os.path.join(prefix, "drive_c", "kalvero-road", run_name, "Rescued")
    shutil.rmtree(os.path.dirname(dest_host), ignore_errors=True)
    os.makedirs(dest_host)
    with open(os.path.join(dest_host, "1_report.txt"), "wb") as f:
        f.write(b"already here\n")
    # The source list shows an image's whole path, which a laptop's screen
    # can't hold when the checkout lies deep on Z:; that is not what the
    # road looks at, so the image is chosen through a short link on C:.
    os.symlink(image, os.path.join(os.path.dirname(dest_host), "gui.img"))
    source = "C:\\kalvero-road\\%s\\gui.img" % run_name
    report = os.path.join(work, "report.tsv")
    action = "ok" if args.language == "English" else "pick:" + args.language
    # No refused destination here: with an image file as the source, Windows
    # refuses only the image itself or a virtual disk attached from it, which
    # wine can't attach; a folder beside the image is a fine destination.
    # The Linux road refuses a mount of its source.
    scenario = ["e2e", action, args.language, "image:" + source, dest_win, str(len(volume.shown))]
    env = dict(os.environ, KALVERO_TEST_SCENARIO=" ".join(scenario),
               KALVERO_TEST_SHOTS=windows_path(args.shots),
               KALVERO_TEST_PREFIX={"English": "win-en-", "Deutsch": "win-de-"}[args.language] + args.screen + "-",
               KALVERO_TEST_REPORT=windows_path(report),
               KALVERO_TEST_SHOOTER=os.path.join(HERE, "screenshot.sh"))
    xvfb = start_display(prefix)
    if xvfb:
        env["DISPLAY"] = os.environ["DISPLAY"]
    output = os.path.join(work, "driver.log")
    try:
        use_desktop(prefix, args.road, args.screen)
        # Into a file, not a pipe: the Explorer window Finish opens lives on
        # and would hold a pipe open.
        with open(output, "wb") as out:
            run = subprocess.run(["bash", WINE_ENV, "run", prefix, os.path.abspath(args.road)], env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=240)
        with open(output, encoding="utf-8", errors="replace") as f:
            sys.stdout.write("".join(line for line in f if not line.startswith("DRIVER TREE") or run.returncode))
        # Finish shows the folder: wine starts Explorer on it.
        explorers = [line.split(None, 1) for line in subprocess.run(
            ["ps", "-eo", "pid,args"], stdout=subprocess.PIPE, text=True).stdout.splitlines()]
        opened = [(pid, cmd) for pid, cmd in (e for e in explorers if len(e) == 2)
                  if "explorer.exe" in cmd.lower() and dest_win.lower() in cmd.lower()]
        for pid, _ in opened:
            subprocess.run(["kill", pid])
        if run.returncode == 0:
            check([cmd.split("explorer.exe", 1)[1].strip() for _, cmd in opened] == [dest_win],
                  "Finish opened the folder once: %s" % opened)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    check(run.returncode == 0, "kalvero_road.exe and the driver passed (status %d)" % run.returncode)
    if run.returncode == 0:
        check_e2e(volume, road.read_report(report), source, dest_win, dest_host)
    after = ntfsimg.sha256_file(image)
    check(before == after, "the source image is unchanged")
    if road.failures:
        print("%d checks failed" % len(road.failures))
        return 1
    shots = sorted(n for n in os.listdir(args.shots) if n.startswith(env["KALVERO_TEST_PREFIX"]))
    print("all checks passed; screenshots: %s" % ", ".join(shots))
    return 0


if __name__ == "__main__":
    sys.exit(main())
