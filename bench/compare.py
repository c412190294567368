#!/usr/bin/env python3
"""Runs kalvero-cli and its peers on the benchmark volumes, alternating, and
prints medians, ratios and peak memory against the targets.

  scan (warm)   kalvero-cli list  |  ntfsundelete -s  |  fls -r -d  |  the floor
  scan (cold)   kalvero-cli list  |  the floor            (page cache dropped before each run)
  recovery      kalvero-cli recover  |  icat  |  cat of as many bytes     (each 1 GiB file)

The floor (kalvero-floor, built with the bench preset) reads the MFT's bytes
into one buffer and checks every record's signature and in-use flag. A second
row shows it with the buffer in transparent huge pages (where 4 KiB page
faults are dear, as on virtual machines, that is the true floor). `icat IMAGE
0`, the MFT's bytes streamed through The Sleuth Kit without holding them, is
shown beside them. The cat floor copies a reference file of the same size, on
the same disk, into a new file. The recoveries of both files run in the same
rounds, interleaved. Before each recovery run the same 1 GiB is
written and deleted, so that every run starts from the same state of the page
allocator. Every process is timed from fork to exit; its peak resident memory is
measured by /usr/bin/time (package time). Rounds alternate the order of
the tools. Before each warm run the bytes the tools read (the MFT, or the
file's clusters and the reference copy) are read once, so that a cache
emptied by other work or by the cold rounds is warm again.

Needs root (ntfs-3g for the volumes, dropping the page cache), the `bench`
preset built (cmake --preset bench && cmake --build --preset bench -j2),
ntfs-3g and sleuthkit. Don't run it while anything else loads the machine.

With --baseline-cli PATH, a kalvero-cli built before folders and states is
timed in the same scan rounds: the difference is what they cost.

Usage: compare.py [--rounds 5] [--cold-rounds 5] [--recovery-rounds 15] [--volumes DIR] [--build DIR] [--skip-fls]
                  [--baseline-cli PATH]
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_volumes  # noqa: E402

MIB = 1 << 20
RSS_FILE = "/tmp/kalvero-compare-rss.%d" % os.getpid()


def run_timed(argv: list[str], stdout_path: str = os.devnull) -> tuple[float, int, float]:
    """Seconds from fork to exit, peak RSS in KiB as /usr/bin/time sees it (a
    child forked from this script would count the script's own memory until
    its exec), and CPU seconds (user and system): on a shared machine the
    wall clock also counts the time others had the cores."""
    with open(stdout_path, "wb") as out, open(RSS_FILE, "w+") as rss:
        t0 = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", RSS_FILE] + argv, stdout=out,
                            stderr=subprocess.DEVNULL).returncode
        elapsed = time.perf_counter() - t0
        if rc != 0:
            raise RuntimeError("%s exited with %d" % (" ".join(argv), rc))
        peak, user, system = rss.read().split()[-3:]
        return elapsed, int(peak), float(user) + float(system)


def drop_caches() -> None:
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def warm(path: str, ranges: list[tuple[int, int]] | None = None) -> None:
    """Reads byte ranges of a file (all of it by default) so that they are in
    the page cache: other work on the machine, and the cold rounds, evict."""
    buf = bytearray(8 * MIB)
    with open(path, "rb", buffering=0) as f:
        for start, length in ranges or [(0, os.fstat(f.fileno()).st_size)]:
            done = 0
            while done < length:
                f.seek(start + done)
                n = f.readinto(memoryview(buf)[:min(len(buf), length - done)])
                if not n:
                    break
                done += n


def extents(image: str, record: int) -> list[tuple[int, int]]:
    """Byte ranges of a file's clusters in the image."""
    with open(image, "rb") as f:
        boot = f.read(512)
    cluster = int.from_bytes(boot[0x0B:0x0D], "little") * boot[0x0D]
    return [(lcn * cluster, length * cluster) for lcn, length in make_volumes.MftReader(image).runs(record)]


def sha256(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MIB):
            h.update(chunk)
    return h.hexdigest()


class Series:
    def __init__(self):
        self.times: list[float] = []
        self.rss: list[int] = []
        self.cpu: list[float] = []

    def add(self, t: float, rss: int, cpu: float = 0.0) -> None:
        self.times.append(t)
        self.rss.append(rss)
        self.cpu.append(cpu)

    @property
    def cpu_median(self) -> float:
        return statistics.median(self.cpu)

    @property
    def median(self) -> float:
        return statistics.median(self.times)

    @property
    def rss_mib(self) -> float:
        return max(self.rss) / 1024


def rounds(tools: dict, n: int, before=None, after=None) -> dict[str, Series]:
    names = list(tools)
    result = {name: Series() for name in names}
    for r in range(n):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            if before:
                before(name)
            argv, out = tools[name]
            result[name].add(*run_timed(argv, out))
            if after:
                after(name)
        print("  round %d/%d: %s" % (r + 1, n, ", ".join("%s %.3f s" % (k, result[k].times[-1]) for k in names)),
              flush=True)
    return result


def paired(a: Series, b: Series) -> float:
    """Median of a's time over b's, taken round by round. Both ran in the
    same rounds, a few seconds apart; the machine drifts over minutes, so
    ratios of runs from one round vary far less than the runs themselves."""
    return statistics.median(x / y for x, y in zip(a.times, b.times))


def paired_cpu(a: Series, b: Series) -> float:
    """As paired(), of the CPU seconds."""
    return statistics.median(x / max(y, 1e-3) for x, y in zip(a.cpu, b.cpu))


def verdict(ok: bool) -> str:
    return "met" if ok else "**not met**"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cold-rounds", type=int, default=5)
    # Two of kalvero-cli's own times are compared there (fragmented against
    # contiguous), and single runs on a virtual machine scatter by 20% and
    # more: the medians need more runs than the comparisons with peers.
    ap.add_argument("--recovery-rounds", type=int, default=15)
    ap.add_argument("--volumes", default=os.environ.get("KALVERO_BENCH_VOLUMES", "/work/bench-volumes"))
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build-bench"))
    ap.add_argument("--skip-fls", action="store_true", help="leave out fls -r -d (the slowest peer)")
    ap.add_argument("--skip-recovery", action="store_true", help="the scan rows and targets only")
    ap.add_argument("--baseline-cli", help="a kalvero-cli without folders and states (built from an earlier "
                    "commit), timed in the same rounds: the cost of folders and states")
    ap.add_argument("--baseline-label", default="without folders and states",
                    help="how the table names the --baseline-cli rows (\"before\" for an earlier build of the same)")
    a = ap.parse_args()

    cli = os.path.join(a.build, "cli", "kalvero-cli")
    floor = os.path.join(a.build, "bench", "kalvero-floor")
    for path in (cli, floor):
        if not os.access(path, os.X_OK):
            print("compare.py: %s is missing; build the bench preset first" % path, file=sys.stderr)
            return 2
    for tool in ("ntfsundelete", "fls", "icat", "cat", "/usr/bin/time"):
        if not shutil.which(tool):
            print("compare.py: needs %s (packages ntfs-3g, sleuthkit, time)" % tool, file=sys.stderr)
            return 2
    if os.geteuid() != 0:
        print("compare.py: needs root (volume building, dropping the page cache)", file=sys.stderr)
        return 2
    if subprocess.run([sys.executable, os.path.join(HERE, "make_volumes.py"), "--dir", a.volumes]).returncode != 0:
        return 2

    scan_img = os.path.join(a.volumes, "scan.img")
    big_img = os.path.join(a.volumes, "big.img")
    with open(os.path.join(a.volumes, "big.json")) as f:
        big = json.load(f)
    floor_out = subprocess.run([floor, scan_img], capture_output=True, text=True, check=True).stdout
    facts = dict(kv.split("=") for kv in floor_out.split())
    records, mft_bytes = int(facts["records"]), int(facts["mft_bytes"])
    big_mft = int(dict(kv.split("=") for kv in subprocess.run(
        [floor, big_img], capture_output=True, text=True, check=True).stdout.split())["mft_bytes"])

    lines: list[str] = []
    emit = lines.append
    load_before = os.getloadavg()[0]

    # --- scan, warm ---
    scan_tools = {
        "floor": ([floor, scan_img], os.devnull),
        "floor, huge pages": ([floor, "--huge-pages", scan_img], os.devnull),
        "kalvero-cli list": ([cli, "list", scan_img], os.devnull),
        "ntfsundelete -s": (["ntfsundelete", "-s", scan_img], os.devnull),
        "fls -r -d": (["fls", "-r", "-d", scan_img], os.devnull),
        "icat IMAGE 0": (["icat", scan_img, "0"], os.devnull),
    }
    if a.skip_fls:
        del scan_tools["fls -r -d"]
    if a.baseline_cli:
        scan_tools["kalvero-cli list, " + a.baseline_label] = ([a.baseline_cli, "list", scan_img], os.devnull)
    print("scan, warm cache: %d records, MFT %.0f MiB" % (records, mft_bytes / MIB), flush=True)
    for name, (argv, out) in scan_tools.items():   # warm the cache, check each tool works
        run_timed(argv, out)
    mft_extents = extents(scan_img, 0)
    warm_scan = rounds(scan_tools, a.rounds, before=lambda _: warm(scan_img, mft_extents))

    # --- scan, cold ---
    print("scan, page cache dropped before each run", flush=True)
    cold = rounds({k: scan_tools[k] for k in ("floor", "floor, huge pages", "kalvero-cli list")}, a.cold_rounds,
                  before=lambda _: drop_caches())
    warm(scan_img, mft_extents)

    # --- recovery ---
    recovery: dict[str, dict[str, Series]] = {}
    if a.skip_recovery:
        big = {}
    outdir = os.path.join(a.volumes, "out")
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    # The image is read once whole and in order, so that both files'
    # clusters sit in the page cache alike. Read extent by extent, each of
    # the fragmented file's 500 extents would start a new read-ahead stream
    # and be cached in smaller pieces than the one long extent, and copying
    # out of those is slower whatever the copying tool (15% here): the
    # comparison would measure how the benchmark warmed the cache.
    if big:
        warm(big_img)
    # Both files go in the same rounds, alternating with each other as the
    # tools do: the machine drifts over minutes (cat of the same bytes was
    # 15% slower in the second of two back-to-back blocks of rounds), and
    # the contiguous and fragmented times are compared with each other.
    tools: dict[str, tuple[list[str], str]] = {}
    clears = {}
    for name, f in big.items():
        ref = os.path.join(a.volumes, "ref-" + name)
        if not os.path.exists(ref) or os.path.getsize(ref) != f["size"]:
            run_timed(["icat", big_img, str(f["record"])], ref)
        if sha256(ref) != f["sha256"]:
            print("compare.py: icat's copy of %s does not match the file written" % name, file=sys.stderr)
            return 1
        target = os.path.join(outdir, name)
        file_extents = extents(big_img, f["record"])
        tools["cat|" + name] = (["cat", ref], target)
        tools["kalvero-cli recover|" + name] = ([cli, "recover", big_img, outdir, str(f["record"])], os.devnull)
        tools["icat|" + name] = (["icat", big_img, str(f["record"])], target)

        def clear(ref=ref, target=target, file_extents=file_extents):
            if os.path.exists(target):
                os.unlink(target)
            # The same 1 GiB written and deleted before every run: on virtual
            # machines memory the guest has not used lately is slow to touch,
            # and which pages a run gets otherwise depends on what ran before
            # it (after icat, a run could take six times as long).
            scratch = os.path.join(outdir, "scratch")
            subprocess.run(["dd", "if=" + ref, "of=" + scratch, "bs=4M", "status=none"], check=True)
            os.unlink(scratch)
            os.sync()
            warm(ref)
            warm(big_img, file_extents)
        clears[name] = clear

        # Check the bytes once, outside the timed rounds.
        clear()
        run_timed(*tools["kalvero-cli recover|" + name])
        if sha256(target) != f["sha256"]:
            print("compare.py: kalvero-cli wrote wrong bytes for %s" % name, file=sys.stderr)
            return 1
    if big:
        print("recovery of %s, warm cache" % " and ".join("%s (%d runs)" % (n, f["runs"]) for n, f in big.items()),
              flush=True)
        # Interleaved so that neither file's runs all come first.
        order = [t for pair in zip(*[[k for k in tools if k.endswith("|" + n)] for n in big]) for t in pair]
        joint = rounds({k: tools[k] for k in order}, a.recovery_rounds, before=lambda key: clears[key.split("|")[1]]())
    for name in big:
        recovery[name] = {key.split("|")[0]: series for key, series in joint.items() if key.endswith("|" + name)}
        clears[name]()
    shutil.rmtree(outdir, ignore_errors=True)

    # --- report ---
    k = warm_scan["kalvero-cli list"]
    emit("Load average (1 min) %.2f before and %.2f after, on %d cores." % (load_before, os.getloadavg()[0],
                                                                        os.cpu_count() or 0))
    emit("")
    emit("Scan of a volume with %d MFT records (MFT %.0f MiB, %d deleted files), median of %d runs:"
         % (records, mft_bytes / MIB, int(facts["not_in_use"]), a.rounds))
    emit("")
    emit("| scan, warm cache | median s | CPU s | ratio to kalvero-cli | peak RSS MiB |")
    emit("|---|---:|---:|---:|---:|")
    for name, s in warm_scan.items():
        emit("| %s | %.3f | %.3f | %.2f | %.0f |" % (name, s.median, s.cpu_median, s.median / k.median, s.rss_mib))
    emit("| **cold cache** (median of %d) | | | | |" % a.cold_rounds)
    for name, s in cold.items():
        emit("| %s | %.3f | %.3f | %.2f | %.0f |" % (name, s.median, s.cpu_median,
                                                    s.median / cold["kalvero-cli list"].median, s.rss_mib))
    emit("")
    # The peers' ratios round by round, the way the goals are put: kalvero-cli's
    # time as a share of theirs.
    for peer in ("ntfsundelete -s", "fls -r -d"):
        for name in [n for n in warm_scan if n.startswith("kalvero-cli")]:
            if peer in warm_scan:
                emit("%s against %s, paired: %.3fx of its wall clock, %.3fx of its CPU time."
                     % (name, peer, paired(warm_scan[name], warm_scan[peer]),
                        paired_cpu(warm_scan[name], warm_scan[peer])))
    emit("")
    if recovery:
        emit("| recovery of 1 GiB, warm cache (median of %d) | median s | MiB/s | ratio to cat | peak RSS MiB |"
             % a.recovery_rounds)
        emit("|---|---:|---:|---:|---:|")
    for fname, series in recovery.items():
        size = big[fname]["size"]
        for name, s in series.items():
            emit("| %s, %s (%d runs) | %.3f | %.0f | %.2f | %.0f |"
                 % (name, fname, big[fname]["runs"], s.median, size / MIB / s.median,
                    series["cat"].median / s.median, s.rss_mib))
    if recovery:
        emit("")

    limit_scan = 1.25 * mft_bytes / MIB + 64
    limit_recover = 1.25 * big_mft / MIB + 64 + 64
    checks = [
        ("scan: at least 5x faster than ntfsundelete -s",
         warm_scan["ntfsundelete -s"].median / k.median, warm_scan["ntfsundelete -s"].median / k.median >= 5, "x"),
    ]
    if "fls -r -d" in warm_scan:
        checks.append(("scan: at least 25x faster than fls -r -d",
                       warm_scan["fls -r -d"].median / k.median, warm_scan["fls -r -d"].median / k.median >= 25, "x"))
    checks += [
        ("scan: at most 1.2x the floor, warm", k.median / warm_scan["floor"].median,
         k.median / warm_scan["floor"].median <= 1.2, "x"),
        ("scan: at most 1.2x the floor, cold", cold["kalvero-cli list"].median / cold["floor"].median,
         cold["kalvero-cli list"].median / cold["floor"].median <= 1.2, "x"),
        ("scan: peak RSS at most 1.25 x MFT + 64 MiB (%.0f MiB)" % limit_scan, k.rss_mib,
         k.rss_mib <= limit_scan, " MiB"),
    ]
    # The recovery targets compare runs of the same round (see paired()).
    for fname, series in recovery.items():
        s = series["kalvero-cli recover"]
        throughput = paired(series["cat"], s)
        checks.append(("recovery %s: at least 0.8x the cat floor's throughput" % fname, throughput,
                       throughput >= 0.8, "x"))
        checks.append(("recovery %s: faster than icat" % fname, paired(series["icat"], s),
                       paired(series["icat"], s) > 1.0, "x"))
        checks.append(("recovery %s: peak RSS at most 1.25 x MFT + 128 MiB (%.0f MiB)" % (fname, limit_recover),
                       s.rss_mib, s.rss_mib <= limit_recover, " MiB"))
    if recovery:
        kf = recovery["fragmented.bin"]["kalvero-cli recover"]
        kc = recovery["contiguous.bin"]["kalvero-cli recover"]
        checks.append(("recovery: fragmented at most 10% slower than contiguous", paired(kf, kc),
                       paired(kf, kc) <= 1.10, "x"))
    emit("| target | measured | |")
    emit("|---|---:|---|")
    for what, value, ok, unit in checks:
        emit("| %s | %.2f%s | %s |" % (what, value, unit, verdict(ok)))

    huge = warm_scan["floor, huge pages"].median
    emit("")
    emit("Beside the targets: kalvero-cli list takes %.2fx the floor with its buffer in huge pages (warm), "
         "%.2fx cold." % (k.median / huge, cold["kalvero-cli list"].median / cold["floor, huge pages"].median))
    print()
    print("\n".join(lines))
    if os.path.exists(RSS_FILE):
        os.unlink(RSS_FILE)
    with open(os.path.join(a.volumes, "compare-result.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0 if all(ok for _, _, ok, _ in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
