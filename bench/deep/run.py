#!/usr/bin/env python3
"""The deep scan against its peers, on the scenario volumes of
tests/scenarios: builds every scenario (cached in the work folder), runs
PhotoRec, foremost, scalpel, tsk_recover, ntfsundelete and kalvero-cli on
each, scores their output folders against the ground truth and writes the
table into bench/deep/README.md. With --speed, instead, the paired timing
on a 2 GiB volume full of mixed files: cat, PhotoRec in free-space mode and
kalvero-cli's deep listing, warm, with the peak memory of each.

Every tool reads the image only: its SHA-256 is checked after each run.
--only runs the rows named and keeps the others from the last results.json.

Usage: run.py [--work DIR] [--cli PATH] [--seed N] [--only NAME,...]
              [--speed] [--rounds N] [--no-readme] [--from-results]
Needs root (the volumes are built through ntfs-3g mounts). Installs the
peers from Debian when they are missing (testdisk, foremost, scalpel, time).
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "scenarios"))

import scenarios  # noqa: E402
import score  # noqa: E402

PEER_PACKAGES = {"photorec": "testdisk", "foremost": "foremost", "scalpel": "scalpel",
                 "tsk_recover": "sleuthkit", "ntfsundelete": "ntfs-3g",
                 "/usr/bin/time": "time"}

# Scalpel ships with every type commented out; a user enables the ones they
# look for. These are the types of the scenario volumes it knows.
SCALPEL_TYPES = {"gif", "jpg", "png", "bmp", "tif", "avi", "mov", "mpg", "doc", "pdf",
                 "wav", "zip", "htm"}

# PhotoRec's brute force on a full volume's fragmented JPEGs can take long.
TOOL_TIMEOUT = 1800

TOOLS = ["photorec", "foremost", "scalpel", "tsk_recover", "ntfsundelete", "kalvero", "kalvero-low"]
# kalvero-low: the same run with the finds of low confidence (plain text)
# that the default leaves out, as a user who asks for them gets them.

START, END = "<!-- table: made by run.py -->", "<!-- end of table -->"
SPEED_START, SPEED_END = "<!-- speed: made by run.py --speed -->", "<!-- end of speed -->"


def ensure_peers() -> None:
    missing = sorted({pkg for tool, pkg in PEER_PACKAGES.items() if shutil.which(tool) is None})
    if missing:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing],
                       check=True, env=env)


def scalpel_conf(path: str) -> str:
    out = []
    with open("/etc/scalpel/scalpel.conf", encoding="latin-1") as f:
        for line in f:
            m = re.match(r"^#\s*(\w+)\s+[yn]\s+\d+", line)
            out.append(line.lstrip("#").lstrip() if m and m.group(1) in SCALPEL_TYPES else line)
    with open(path, "w", encoding="latin-1") as f:
        f.writelines(out)
    return path


def cli_features(cli: str) -> dict:
    text = subprocess.run([cli, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True).stdout
    return {"deep": "--deep" in text, "tree": "--tree" in text}


def label(tool: str, feats: dict) -> str:
    if not tool.startswith("kalvero"):
        return tool
    return " ".join(["kalvero-cli"] + (["--deep"] if feats["deep"] else [])
                    + (["--low-confidence"] if tool == "kalvero-low" else []))


def run_tool(tool: str, s: scenarios.Scenario, out: str, tmp: str, cli: str, feats: dict,
             timeout: int = TOOL_TIMEOUT):
    """Runs one tool into `out`; returns (seconds, exit status)."""
    img, t = s.image, s.truth
    sectors = t["partition_offset"] // 512
    if tool == "photorec":
        # Its best mode: the whole space, brute force on fragmented JPEGs,
        # every file type it knows, corrupt files dropped.
        cmd = ["photorec", "/log", "/d", os.path.join(out, "recup_dir"), "/cmd", img,
               "partition_none,options,paranoid_bf,keep_corrupted_file_no,"
               "fileopt,everything,enable,wholespace,search"]
    elif tool == "foremost":
        cmd = ["foremost", "-Q", "-t", "all", "-i", img, "-o", os.path.join(out, "f")]
    elif tool == "scalpel":
        cmd = ["scalpel", "-c", scalpel_conf(os.path.join(tmp, "scalpel.conf")),
               "-o", os.path.join(out, "s"), img]
    elif tool == "tsk_recover":
        cmd = ["tsk_recover", "-f", "ntfs", "-o", str(sectors), img, os.path.join(out, "t")]
    elif tool == "ntfsundelete":
        # It takes a volume, not a disk: the partition is copied out.
        vol = img
        if t["partition_offset"]:
            vol = os.path.join(tmp, "partition.img")
            subprocess.run(["dd", "if=" + img, "of=" + vol, "bs=1M", "status=none",
                            "skip=%d" % t["partition_offset"], "iflag=skip_bytes",
                            "count=%d" % t["volume_size"], "iflag=count_bytes"], check=True)
        cmd = ["ntfsundelete", vol, "--undelete", "--match", "*", "--truncate", "--force",
               "--destination", os.path.join(out, "u")]
        os.makedirs(os.path.join(out, "u"))
    else:
        cmd = [cli, "recover", img, os.path.join(out, "k"), "--all"]
        if feats["deep"]:
            cmd.append("--deep")
        if feats["tree"]:
            cmd.append("--tree")
        if tool == "kalvero-low":
            cmd.append("--low-confidence")
    start = time.monotonic()
    try:
        status = subprocess.run(cmd, cwd=tmp, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        # What it wrote until then is scored all the same.
        status = "timeout"
    return time.monotonic() - start, status


def bench_scenarios(args, names: list[str]) -> list[dict]:
    feats = cli_features(args.cli)
    rows = []
    for name in names:
        t0 = time.monotonic()
        s = scenarios.get(name, args.work, args.seed)
        row = {"name": name, "lost": len(s.lost), "ceiling": s.truth["ceiling"],
               "named_records": sum(e["name_in_record"] for e in s.lost),
               "build_seconds": s.truth.get("build_seconds"), "tools": {}}
        print("%s: built in %s s (%.1f s now)" % (name, row["build_seconds"],
                                                   time.monotonic() - t0), flush=True)
        for tool in TOOLS:
            with tempfile.TemporaryDirectory(dir=args.work, prefix=".bench-") as tmp:
                out = os.path.join(tmp, "out")
                os.makedirs(out)
                seconds, status = run_tool(tool, s, out, tmp, args.cli, feats, args.timeout)
                if scenarios.sha256_file(s.image) != s.truth["image_sha256"]:
                    raise SystemExit("%s wrote to %s" % (tool, s.image))
                r = score.score(out, s.truth)
            r.update(seconds=round(seconds, 2), status=status, timeout=args.timeout)
            for k in ("whole_files", "junk_files"):
                r.pop(k)
            row["tools"][tool] = r
            print("  %-13s %2d whole, %2d named, %3d junk, %3d live  (exit %s, %.1f s)"
                  % (tool, r["whole"], r["named"], r["junk"], r["live"], status, seconds),
                  flush=True)
        rows.append(row)
    return rows


def table(rows: list[dict], feats: dict) -> str:
    head = ["scenario", "lost", "ceiling"] + [label(t, feats) for t in TOOLS]
    lines = ["| " + " | ".join(head) + " |", "|" + " --- |" * len(head)]
    for row in rows:
        cells = [row["name"], str(row["lost"]), str(row["ceiling"])]
        for t in TOOLS:
            r = row["tools"][t]
            cell = "%d / %d / %d" % (r["whole"], r["named"], r["junk"])
            if r["status"] == "timeout":
                cell += " (stopped after %d s)" % r.get("timeout", TOOL_TIMEOUT)
            elif r["status"] != 0:
                cell += " (exit %s)" % r["status"]
            cells.append(cell)
        lines.append("| " + " | ".join(cells) + " |")

    def total(label: str, chosen: list[dict]) -> str:
        cells = ["**%s**" % label, str(sum(r["lost"] for r in chosen)),
                 str(sum(r["ceiling"] for r in chosen))]
        for t in TOOLS:
            cells.append("**%d / %d / %d**" % tuple(
                sum(r["tools"][t][k] for r in chosen) for k in ("whole", "named", "junk")))
        return "| " + " | ".join(cells) + " |"

    base = [r for r in rows if r["name"] in scenarios.BASE]
    if base and len(base) < len(rows):
        lines.append(total("the six cases", base))
    lines.append(total("all", rows))
    return "\n".join(lines)


def replace_section(path: str, start: str, end: str, text: str) -> None:
    with open(path, encoding="utf-8") as f:
        doc = f.read()
    a, b = doc.index(start) + len(start), doc.index(end)
    with open(path, "w", encoding="utf-8") as f:
        f.write(doc[:a] + "\n" + text + "\n" + doc[b:])


# ---------------------------------------------------------------------------
# Speed: a 2 GiB volume, made here only (never in the tests).

SPEED_MIB = 2048


def speed_volume(work: str, seed: int) -> str:
    """A 2 GiB volume filled with copies of the full mix (each copy's bytes
    made unique by its first sector), then every other copy deleted."""
    import content
    import ntfsimg
    image = os.path.join(work, "speed-2g-s%d.img" % seed)
    if os.path.exists(image):
        return image
    files = content.make(seed, "full", os.path.join(work, "content"))
    tmp = image + ".tmp"
    with open(tmp, "wb") as f:
        f.truncate(SPEED_MIB << 20)
    subprocess.run(["mkntfs", "-F", "-f", "-q", "-L", "SPEED", tmp], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mnt = tempfile.mkdtemp(prefix=".mnt-speed-", dir=work)
    blobs = []
    for e in files:
        with open(e["file"], "rb") as f:
            blobs.append((e["path"], f.read()))
    try:
        with ntfsimg.Mount(tmp, mnt, tmp + ".log"):
            copy, written = 0, []
            while True:
                st = os.statvfs(mnt)
                if st.f_bavail * st.f_frsize < 64 << 20:
                    break
                folder = os.path.join(mnt, "Kopie %03d" % copy)
                for path, data in blobs:
                    dst = os.path.join(folder, path)
                    os.makedirs(os.path.dirname(dst), exist_ok=True)
                    with open(dst, "wb") as f:
                        f.write(data)
                written.append(folder)
                copy += 1
            for folder in written[1::2]:
                shutil.rmtree(folder)
    finally:
        os.rmdir(mnt)
    os.replace(tmp, image)
    return image


def timed(cmd: list[str], cwd: str) -> tuple[float, int, int, float]:
    """(seconds, peak RSS in KiB, exit status, CPU seconds: user + system)
    by /usr/bin/time -v. The CPU time holds on a machine that is busy with
    other work, where the seconds on the clock do not."""
    log = os.path.join(cwd, "time.log")
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-v", "-o", log, *cmd], cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(log) as f:
        text = f.read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([\d.]+)" % kind, text).group(1))
              for kind in ("User", "System"))
    return seconds, rss, r.returncode, cpu


def bench_speed(args) -> str:
    image = speed_volume(args.work, args.seed)
    feats = cli_features(args.cli)
    kalvero = [args.cli, "list", image] + (["--deep"] if feats["deep"] else [])
    runs = {"cat": [], "photorec": [], "kalvero": []}
    with tempfile.TemporaryDirectory(dir=args.work, prefix=".speed-") as tmp:
        subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)   # warm
        for i in range(args.rounds):
            for tool in runs:
                if tool == "cat":
                    cmd = ["sh", "-c", 'cat "$1" > /dev/null', "cat", image]
                elif tool == "photorec":
                    out = os.path.join(tmp, "recup%d" % i)
                    cmd = ["photorec", "/d", out, "/cmd", image,
                           "partition_none,fileopt,everything,enable,freespace,search"]
                else:
                    cmd = kalvero
                runs[tool].append(timed(cmd, tmp))
                if tool == "photorec":
                    for d in os.listdir(tmp):
                        if d.startswith("recup"):
                            shutil.rmtree(os.path.join(tmp, d))
    cat = statistics.median(r[0] for r in runs["cat"])
    cat_cpu = statistics.median(r[3] for r in runs["cat"])
    label = {"cat": "`cat volume > /dev/null`",
             "photorec": "`photorec` free space (everything enabled)",
             "kalvero": "`kalvero-cli %s`" % " ".join(kalvero[1:2] + ["VOLUME"] + kalvero[3:])}
    lines = ["| command | median s | x cat | CPU s | CPU x cat | peak RSS MiB | exit |",
             "| --- | --- | --- | --- | --- | --- | --- |"]
    for tool, rs in runs.items():
        med = statistics.median(r[0] for r in rs)
        cpu = statistics.median(r[3] for r in rs)
        lines.append("| %s | %.2f | %.2f | %.2f | %.2f | %.0f | %s |" % (
            label[tool], med, med / cat, cpu, cpu / cat_cpu, max(r[1] for r in rs) / 1024,
            ",".join(sorted({str(r[2]) for r in rs}))))
    size = os.path.getsize(image)
    return ("%d MiB volume, %d paired rounds, warm (the image in the page cache); load"
            " average %.1f at the end.\n\n" % (size >> 20, args.rounds, os.getloadavg()[0])
            + "\n".join(lines))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    # The tests' cache: volumes built by ctest are reused.
    ap.add_argument("--work", default=os.environ.get("KALVERO_SCENARIO_CACHE", "/var/cache/kalvero-scenarios"))
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "kalvero-cli"))
    ap.add_argument("--seed", type=int, default=scenarios.DEFAULT_SEED)
    ap.add_argument("--only", default="")
    ap.add_argument("--speed", action="store_true")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=TOOL_TIMEOUT,
                    help="seconds a tool may take on one volume (default %(default)s)")
    ap.add_argument("--no-readme", action="store_true")
    ap.add_argument("--from-results", action="store_true",
                    help="the table again from the last run's results.json, running nothing")
    args = ap.parse_args()
    args.work, args.cli = os.path.abspath(args.work), os.path.abspath(args.cli)
    os.makedirs(args.work, exist_ok=True)
    if not os.access(args.cli, os.X_OK):
        print("kalvero-cli not found at %s (build it, or give --cli)" % args.cli, file=sys.stderr)
        return 2
    if not args.from_results:
        ensure_peers()
    readme = os.path.join(HERE, "README.md")
    if args.speed:
        text = bench_speed(args)
        start, end = SPEED_START, SPEED_END
    else:
        results = os.path.join(args.work, "results.json")
        if args.from_results:
            with open(results, encoding="utf-8") as f:
                rows = json.load(f)
        else:
            names = [n for n in args.only.split(",") if n] or scenarios.NAMES
            rows = bench_scenarios(args, names)
            if args.only and os.path.exists(results):
                # The other rows stay as the last run left them.
                with open(results, encoding="utf-8") as f:
                    kept = {r["name"]: r for r in json.load(f)}
                kept.update({r["name"]: r for r in rows})
                rows = [kept[n] for n in scenarios.NAMES if n in kept]
            with open(results, "w", encoding="utf-8") as f:
                json.dump(rows, f, ensure_ascii=False, indent=1)
        text = table(rows, cli_features(args.cli))
        start, end = START, END
    print(text)
    if not args.no_readme:
        replace_section(readme, start, end, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
