#!/usr/bin/env python3
"""Times kalvero-cli list on one volume as a raw image and inside each image
format it reads (qcow2, dynamic VHD, VHDX, E01), alternating, warm cache,
and prints medians and peak memory. The formats are made once with qemu-img
and ewfacquire into formats/ beside the volume or into --formats (reused
while newer than the volume); every listing must equal the raw one.

Usage: sources.py [--volume /work/bench-volumes/scan.img] [--cli build-bench/cli/kalvero-cli] [--rounds 5]
                  [--formats DIR]
Needs qemu-utils, ewf-tools and the time package; run it on a quiet machine.
"""

from __future__ import annotations

import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "images"))

import ntfsimg  # noqa: E402

FORMATS = ["raw", "qcow2", "vpc", "vhdx", "E01"]


def made(volume: str, fmt: str, folder: str) -> list[str]:
    """The files of `volume` in `fmt`, the one to open first."""
    if fmt == "raw":
        return [volume]
    base = os.path.join(folder, os.path.basename(volume) + "-" + fmt)
    os.makedirs(folder, exist_ok=True)
    suffix = {"qcow2": ".qcow2", "vpc": ".vhd", "vhdx": ".vhdx", "E01": ".E01"}[fmt]
    if not os.path.exists(base + suffix) or os.path.getmtime(base + suffix) < os.path.getmtime(volume):
        print("making %s%s" % (base, suffix), file=sys.stderr)
        return ntfsimg.convert_image(volume, fmt, base)
    if fmt == "E01":
        return sorted(glob.glob(base + ".E[0-9A-Z][0-9A-Z]"))
    return [base + suffix]


def timed(cli: str, source: str) -> tuple[float, int, bytes]:
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", cli, "list", source], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)
    elapsed = time.monotonic() - start
    peak_kib = int(proc.stderr.decode().strip().splitlines()[-1])
    return elapsed, peak_kib, proc.stdout


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--volume", default="/work/bench-volumes/scan.img")
    ap.add_argument("--cli", default="build-bench/cli/kalvero-cli")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--formats", help="folder for the converted images (default: formats/ beside the volume)")
    args = ap.parse_args()
    folder = args.formats or os.path.join(os.path.dirname(args.volume), "formats")
    files = {fmt: made(args.volume, fmt, folder) for fmt in FORMATS}
    sources = {fmt: files[fmt][0] for fmt in FORMATS}
    times = {fmt: [] for fmt in FORMATS}
    peaks = {fmt: [] for fmt in FORMATS}
    listing = None
    for r in range(args.rounds + 1):
        order = FORMATS if r % 2 == 0 else list(reversed(FORMATS))
        for fmt in order:
            t, peak, out = timed(args.cli, sources[fmt])
            if listing is None:
                listing = out
            elif out != listing:
                print("%s lists differently from the raw image" % fmt, file=sys.stderr)
                return 1
            if r > 0:   # the first round warms the cache
                times[fmt].append(t)
                peaks[fmt].append(peak)
    load = os.getloadavg()[0]
    print("kalvero-cli list of %s (%d rows), median of %d warm runs, load %.2f\n"
          % (os.path.basename(args.volume), listing.count(b"\n"), args.rounds, load))
    print("| source | MiB on disk | median s | ratio to raw | peak RSS MiB |")
    print("|---|---:|---:|---:|---:|")
    raw = statistics.median(times["raw"])
    for fmt in FORMATS:
        m = statistics.median(times[fmt])
        size = sum(os.stat(f).st_blocks * 512 for f in files[fmt]) / 2**20
        print("| %s | %.0f | %.3f | %.2f | %.0f |" % (fmt, size, m, m / raw, max(peaks[fmt]) / 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
