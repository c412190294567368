#!/usr/bin/env python3
"""The scale row: kalvero-cli list on synthetic volumes of 0.3, 1 and 3
million MFT records (bench/make_synthetic.cpp writes them, record by record),
time and peak memory each, and how they grow against the record count.

Usage: scale.py [--build build-bench] [--dir /work/bench-volumes] [--rounds 3] [RECORDS...]
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time

MIB = 1 << 20


def timed(argv: list[str]) -> tuple[float, int]:
    rss_file = "/tmp/kalvero-scale-rss.%d" % os.getpid()
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - t0
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    os.unlink(rss_file)
    return elapsed, rss


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build-bench"))
    ap.add_argument("--dir", default=os.environ.get("KALVERO_BENCH_VOLUMES", "/work/bench-volumes"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("records", nargs="*", type=int, default=[300_000, 1_000_000, 3_000_000])
    a = ap.parse_args()
    cli = os.path.join(a.build, "cli", "kalvero-cli")
    make = os.path.join(a.build, "bench", "kalvero-make-synthetic")
    os.makedirs(a.dir, exist_ok=True)
    rows = []
    for n in a.records:
        image = os.path.join(a.dir, "synthetic-%d.img" % n)
        facts = dict(kv.split("=") for kv in subprocess.run(
            [make, str(n), image], check=True, capture_output=True, text=True).stdout.split())
        mft = int(facts["mft_bytes"])
        subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)   # warm
        runs = [timed([cli, "list", image]) for _ in range(a.rounds)]
        t = statistics.median(r[0] for r in runs)
        rss = max(r[1] for r in runs) / 1024
        rows.append((n, mft, t, rss))
        os.unlink(image)
    base_n, _, base_t, base_rss = rows[0]
    print("| MFT records | MFT MiB | kalvero-cli list, median s | per million records s | peak RSS MiB | "
          "limit 1.25 x MFT + 64 MiB | time ratio / record ratio |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for n, mft, t, rss in rows:
        print("| %d | %.0f | %.3f | %.3f | %.0f | %.0f | %.2f |" % (
            n, mft / MIB, t, t / (n / 1e6), rss, 1.25 * mft / MIB + 64, (t / base_t) / (n / base_n)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
