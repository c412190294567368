#!/usr/bin/env bash
# Makes the carvers' document and archive samples with the tools that make
# such files in the wild (LibreOffice, Ghostscript, qpdf, Info-ZIP, p7zip,
# libarchive, gzip, sqlite3, the JDK's jar), into this folder. The results are
# committed, so the tests don't need the tools; run this again only to change
# them. The contents are fixed; tools stamp their own dates into some files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The tools, installed here when missing: the tests only read the results.
bash "$here/../../../scripts/install-missing.sh" \
  imagemagick python3 ghostscript qpdf zip p7zip-full libarchive-tools gzip sqlite3 openjdk-17-jdk-headless \
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A text document as LibreOffice's own flat XML, with a title, an author, a
# date and a photo inside, so that every document made from it carries them.
convert -size 160x120 plasma:fractal -seed 18 photo.jpg
python3 - <<'PY'
import base64, random
random.seed(18)
words = "the quick brown fox jumps over lazy dog recovery cluster volume record folder name deleted carve".split()
lines = [" ".join(random.choice(words) for _ in range(40)).capitalize() + "." for _ in range(60)]
open("story.txt", "w").write("\n\n".join(lines) + "\n")
def fodt(name, photo):
    img = ""
    if photo:
        data = base64.b64encode(open("photo.jpg", "rb").read()).decode()
        img = ('<text:p><draw:frame draw:name="photo" text:anchor-type="as-char" svg:width="4cm" svg:height="3cm">'
               f'<draw:image><office:binary-data>{data}</office:binary-data></draw:image></draw:frame></text:p>')
    body = "".join(f"<text:p>{l}</text:p>" for l in lines)
    open(name, "w").write(f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>Harbour Survey</dc:title><meta:initial-creator>Cleo Writer</meta:initial-creator><dc:creator>Cleo Writer</dc:creator><meta:creation-date>2024-03-05T10:11:12</meta:creation-date></office:meta>
<office:body><office:text><text:h>Survey</text:h>{img}{body}</office:text></office:body></office:document>
""")
fodt("story.fodt", True)
fodt("plain.fodt", False)
with open("table.csv", "w") as f:
    f.write("id,name,size,when\n")
    for i in range(300):
        f.write(f"{i},{random.choice(words)}_{i},{random.randint(1, 10**6)},2024-03-{1 + i % 28:02d}\n")
PY

# --- PDF ---------------------------------------------------------------------
cat > page.ps <<'PS'
%!PS
[ /Title (Quarterly Report) /Author (Ann Example) /CreationDate (D:20240305101112+01'00') /DOCINFO pdfmark
/Helvetica findfont 14 scalefont setfont
1 1 40 { /i exch def 72 760 i 16 mul sub moveto (Line of the quarterly report, a PDF made by Ghostscript.) show } for
showpage
72 700 moveto (Second page.) show showpage
PS
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 -sOutputFile=gs.pdf page.ps
cp gs.pdf "$here/gs.pdf"
qpdf --linearize gs.pdf "$here/linearized.pdf"
qpdf --object-streams=generate gs.pdf "$here/xref-stream.pdf"
# An incremental update as editors save one: new objects, a new
# cross-reference section whose /Prev points at the old one, a new %%EOF.
python3 - "$here/gs.pdf" "$here/updated.pdf" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
size = int(re.findall(rb"/Size (\d+)", data)[-1])
root = re.findall(rb"/Root (\d+ \d+ R)", data)[-1]
out = bytearray(data)
objects = {}
info = size
objects[info] = b"<< /Title (Quarterly Report, revised) /Author (Bob Editor) /CreationDate (D:20240305101112+01'00') /ModDate (D:20240401090000Z) >>"
for n, body in objects.items():
    objects[n] = len(out)
    out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (info, objects[info])
out += b"trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (size + 1, root, info, prev, xref)
open(sys.argv[2], "wb").write(out)
PY
# LibreOffice's own PDF, with the photo embedded as a JPEG stream.
soffice --headless --convert-to pdf --outdir . story.fodt >/dev/null 2>&1
cp story.pdf "$here/libreoffice.pdf"

# --- ZIP and what lives in it -----------------------------------------------
mkdir -p tree/sub
cp story.txt tree/story.txt
head -c 3000 /dev/urandom > tree/sub/random.bin  # stored: deflate can't shrink it
cp table.csv tree/sub/table.csv
(cd tree && zip -q -X -r "$here/infozip.zip" story.txt sub)
(cd tree && zip -q -X -r -P harbour "$here/encrypted.zip" story.txt sub)  # data descriptors after encrypted data
(cd tree && cat story.txt | zip -q -X - - > "$here/streamed.zip")    # data descriptors, ZIP64 fields
(cd tree && zip -q -X -fz "$here/zip64.zip" story.txt sub/table.csv)  # forced ZIP64 records
(cd tree && 7z a -tzip -bd "$here/p7zip.zip" story.txt sub >/dev/null)
(cd tree && bsdtar --format zip -cf "$here/bsdtar.zip" story.txt sub)
mkdir -p jar/com/example && cp story.txt jar/com/example/Story.txt
(cd jar && jar cf "$here/app.jar" com)
soffice --headless --convert-to 'docx:MS Word 2007 XML' --outdir . story.fodt >/dev/null 2>&1
soffice --headless --convert-to odt:writer8 --outdir . story.fodt >/dev/null 2>&1
soffice --headless --convert-to epub --outdir . story.fodt >/dev/null 2>&1
soffice --headless --convert-to xlsx --outdir . table.csv >/dev/null 2>&1
soffice --headless --convert-to ods --outdir . table.csv >/dev/null 2>&1
# Two slides with a title, as Impress's flat XML.
cat > slides.fodp <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:meta><dc:title>Harbour Slides</dc:title><meta:initial-creator>Cleo Writer</meta:initial-creator></office:meta>
<office:body><office:presentation>
<draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>First slide of the harbour survey</text:p></draw:text-box></draw:frame></draw:page>
<draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Second slide</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>
XML
soffice --headless --convert-to pptx --outdir . slides.fodp >/dev/null 2>&1
soffice --headless --convert-to odp --outdir . slides.fodp >/dev/null 2>&1
for f in story.docx story.odt story.epub table.xlsx table.ods slides.pptx slides.odp; do cp "$f" "$here/$f"; done
# --- OLE2 compound documents ------------------------------------------------
soffice --headless --convert-to 'doc:MS Word 97' --outdir . story.fodt >/dev/null 2>&1
soffice --headless --convert-to 'xls:MS Excel 97' --outdir . table.csv >/dev/null 2>&1
soffice --headless --convert-to 'ppt:MS PowerPoint 97' --outdir . slides.fodp >/dev/null 2>&1
cp story.doc table.xls slides.ppt "$here/"

# --- RTF, gzip, 7z, SQLite ----------------------------------------------------
soffice --headless --convert-to rtf --outdir . plain.fodt >/dev/null 2>&1
cp plain.rtf "$here/story.rtf"
gzip -9 -c story.txt > "$here/story.txt.gz"             # the name in the header
gzip -n -c table.csv > part2.gz && cat "$here/story.txt.gz" part2.gz > "$here/two-members.gz"
(cd tree && tar cf - story.txt sub | gzip -n > "$here/tree.tar.gz")
(cd tree && 7z a -bd "$here/tree.7z" story.txt sub >/dev/null)
(cd tree && 7z a -bd -mhc=off "$here/plain-header.7z" story.txt sub >/dev/null)
rm -f "$here/catalog.sqlite"
sqlite3 "$here/catalog.sqlite" <<'SQL'
PRAGMA page_size = 1024;
CREATE TABLE files(id INTEGER PRIMARY KEY, name TEXT, size INTEGER, body BLOB);
CREATE INDEX by_name ON files(name);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO files(name, size, body) SELECT 'file' || i, i * 37, randomblob(i % 30 * 10) FROM n;
INSERT INTO files(name, size, body) VALUES('big', 3000, randomblob(3000));
DELETE FROM files WHERE id % 7 = 0;
SQL

ls -l "$here"
