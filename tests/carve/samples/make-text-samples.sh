#!/usr/bin/env bash
# Makes the text carver's samples with the tools that write such files in
# the wild (Python's csv and json modules, iconv, LibreOffice), into this
# folder. The results are committed, so the tests don't need the tools; run
# this again only to change them. The contents are fixed by their seeds.
#   notes.txt        UTF-8 prose with accents, dashes and the euro sign
#   notes-1252.txt   the same in Windows-1252 (iconv)
#   greek-utf16.txt  UTF-16 with its byte order mark (iconv), Greek and CJK
#   table.csv        Python's csv: quoted fields holding commas and line ends
#   table.tsv        the same table with tabs
#   records.json     Python's json, indented, UTF-8
#   survey.html      LibreOffice's HTML of a titled document
#   survey.fodt      LibreOffice's flat XML of the same document
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../../scripts/install-missing.sh" python3 libc-bin libreoffice-writer-nogui
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import csv, json, random
random.seed(31)
words = ("harbour survey tide vessel crane quay berth cargo pilot anchor chart depth bearing "
         "Schleuse Brücke Außenhafen école façade déjà naïve Øresund").split()
def sentence():
    s = " ".join(random.choice(words) for _ in range(random.randint(8, 20)))
    return s[0].upper() + s[1:] + random.choice([".", ".", " – costs 40 €.", "?"])
with open("notes.txt", "w", encoding="utf-8") as f:
    f.write("Harbour notes, spring survey\n\n")
    for _ in range(40):
        f.write(" ".join(sentence() for _ in range(4)) + "\n\n")
with open("greek.txt", "w", encoding="utf-8") as f:
    f.write("Λιμάνι και πλοία — 港口和船舶\n")
    for i in range(30):
        f.write(f"{i}: Το πλοίο έφτασε στο λιμάνι. 船舶已经到达港口。 Корабль прибыл.\n")
rows = [["id", "name", "note", "size"]]
for i in range(120):
    note = random.choice(["plain", "with, comma", "two\nlines", 'said "yes"', "Brücke"])
    rows.append([str(i), random.choice(words) + f"_{i}", note, str(random.randint(1, 10**6))])
with open("table.csv", "w", newline="", encoding="utf-8") as f:
    csv.writer(f).writerows(rows)
with open("table.tsv", "w", newline="", encoding="utf-8") as f:
    csv.writer(f, delimiter="\t").writerows(rows)
records = [{"id": i, "name": random.choice(words), "depth": round(random.uniform(0, 40), 2),
            "tags": random.sample(words, 3), "checked": random.random() < 0.5, "pilot": None}
           for i in range(80)]
with open("records.json", "w", encoding="utf-8") as f:
    json.dump({"survey": "Harbour", "records": records}, f, indent=2, ensure_ascii=False)
    f.write("\n")
with open("survey.fodt", "w", encoding="utf-8") as f:
    paragraphs = "".join(f"<text:p>{sentence()}</text:p>" for _ in range(30))
    f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>Harbour Survey</dc:title></office:meta>
<office:body><office:text><text:h>Survey</text:h>{paragraphs}</office:text></office:body></office:document>
""")
PY
iconv -f UTF-8 -t CP1252 notes.txt > notes-1252.txt
iconv -f UTF-8 -t UTF-16 greek.txt > greek-utf16.txt
# LibreOffice writes the flat XML anew in its own form, and the HTML from it.
soffice --headless --convert-to fodt --outdir out survey.fodt >/dev/null 2>&1
soffice --headless --convert-to html --outdir out survey.fodt >/dev/null 2>&1
cp notes.txt notes-1252.txt greek-utf16.txt table.csv table.tsv records.json out/survey.html out/survey.fodt "$here/"
ls -l "$here"/notes*.txt "$here"/greek-utf16.txt "$here"/table.?sv "$here"/records.json "$here"/survey.*
