#!/usr/bin/env bash
# Makes the carve benchmark's inputs (bench/CarveBench.cpp), files of a few
# MiB as people keep them, with the tools that make them in the wild, into
# the folder given (default build-bench/carve-inputs). Reused when present.
#   report.pdf    LibreOffice's PDF of a report with eight photos and text
#   report.docx   the same report as DOCX (stored JPEGs, deflated XML)
#   texts.zip     Info-ZIP archive of text files (deflate throughout)
set -euo pipefail
out=$(realpath -m "${1:-build-bench/carve-inputs}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

if [ ! -s "$out/report.pdf" ] || [ ! -s "$out/report.docx" ]; then
  for i in 1 2 3 4 5 6 7 8; do convert -size 1200x900 plasma:fractal -seed "$i" -quality 92 "photo$i.jpg"; done
  python3 - <<'PY'
import base64, random
random.seed(7)
words = "harbour survey tide vessel crane quay berth cargo pilot anchor chart depth bearing".split()
frames = ""
for i in range(1, 9):
    data = base64.b64encode(open(f"photo{i}.jpg", "rb").read()).decode()
    frames += (f'<text:p><draw:frame draw:name="p{i}" text:anchor-type="as-char" svg:width="15cm" svg:height="11cm">'
               f'<draw:image><office:binary-data>{data}</office:binary-data></draw:image></draw:frame></text:p>')
    frames += "".join("<text:p>" + " ".join(random.choice(words) for _ in range(80)) + "</text:p>" for _ in range(30))
open("report.fodt", "w").write(f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>{frames}</office:text></office:body></office:document>
""")
PY
  soffice --headless --convert-to pdf report.fodt >/dev/null 2>&1
  soffice --headless --convert-to 'docx:MS Word 2007 XML' report.fodt >/dev/null 2>&1
  cp report.pdf report.docx "$out/"
fi

if [ ! -s "$out/texts.zip" ]; then
  mkdir texts
  python3 - <<'PY'
import random
random.seed(8)
words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho".split()
for i in range(40):
    with open(f"texts/part{i:02d}.txt", "w") as f:
        for _ in range(2500):
            f.write(" ".join(random.choice(words) for _ in range(12)) + f" {random.randint(0, 10**9)}\n")
PY
  (cd texts && zip -q -X -r "$out/texts.zip" .)
fi
ls -l "$out"
