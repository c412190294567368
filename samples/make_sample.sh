#!/bin/sh
# Rebuilds samples/sample-ntfs.img.xz: a 16 MiB NTFS volume (4 KiB clusters)
# on which a user deleted photos, documents, music and two files that went
# through the Recycle Bin. One file is still in use and a hidden desktop.ini
# was deleted too; neither is offered for recovery.
#
# Needs root (an ntfs-3g FUSE mount), mkntfs and ntfs-3g, ImageMagick's
# convert (the photos), lame (the MP3) and xz:
#   apt-get install ntfs-3g fuse3 imagemagick lame xz-utils
# Usage: samples/make_sample.sh [OUTPUT.img.xz]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/sample-ntfs.img.xz}
for tool in mkntfs ntfs-3g fusermount convert lame xz; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make_sample.sh: needs $tool" >&2; exit 1; }
done
if [ "$(id -u)" != 0 ]; then
    echo "make_sample.sh: needs root for the ntfs-3g mount" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
content=$work/content
mkdir "$content"

# Photos: small but real pictures.
convert -size 320x240 gradient:'#1e90ff'-'#fff8dc' \
    -fill '#ffd700' -draw 'circle 250,60 275,60' \
    -fill '#2e8b57' -draw 'polygon 0,240 90,150 170,200 240,130 320,240' \
    -quality 80 "$content/holiday.jpg"
convert -size 96x96 xc:'#f4a460' -fill '#8b4513' \
    -draw 'polygon 18,30 30,6 42,28' -draw 'polygon 54,28 66,6 78,30' \
    -fill black -draw 'circle 36,44 39,44' -draw 'circle 60,44 63,44' \
    -fill '#ff69b4' -draw 'polygon 44,56 52,56 48,61' "$content/kitten.png"
convert -size 96x96 xc:'#708090' -fill white \
    -draw 'polygon 18,30 30,6 42,28' -draw 'polygon 54,28 66,6 78,30' \
    -fill '#32cd32' -draw 'circle 36,44 40,44' -draw 'circle 60,44 64,44' "$content/cat.png"

python3 - "$content" <<'EOF'
import math, os, struct, sys, wave
content = sys.argv[1]

with open(os.path.join(content, "letter.txt"), "w", encoding="utf-8") as f:
    f.write("Dear Grandma,\n\nThank you for the birthday card and the lovely scarf.\n"
            "We are coming to visit on the 14th, the children can't wait.\n\n"
            "Love,\nAnna\n")
with open(os.path.join(content, "budget.txt"), "w", encoding="utf-8") as f:
    f.write("Household budget, March\n\nRent      950.00\nFood      420.50\n"
            "Transport  86.20\nSavings   300.00\n")
with open(os.path.join(content, "README.txt"), "w", encoding="utf-8") as f:
    f.write("This file was never deleted: it must not be offered for recovery.\n")
with open(os.path.join(content, "desktop.ini"), "w", encoding="utf-8") as f:
    f.write("[.ShellClassInfo]\r\nIconResource=C:\\Windows\\system32\\imageres.dll,-3\r\n")

# A one-page PDF, written by hand so that its cross-reference table is exact.
text = b"BT /F1 18 Tf 72 720 Td (Invoice 2024-117: 3 hours of piano lessons, 135.00 EUR) Tj ET"
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
    b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
]
pdf = bytearray(b"%PDF-1.4\n")
offsets = []
for i, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n%s\nendobj\n" % (i, body)
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for off in offsets:
    pdf += b"%010d 00000 n \n" % off
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
with open(os.path.join(content, "invoice.pdf"), "wb") as f:
    f.write(pdf)

# A short tune: 8 kHz mono, 16-bit.
rate, notes = 8000, [262, 294, 330, 349, 392, 440, 494, 523]
frames = bytearray()
for freq in notes:
    for n in range(rate // 5):
        fade = min(1.0, (rate // 5 - n) / 400)
        frames += struct.pack("<h", int(9000 * fade * math.sin(2 * math.pi * freq * n / rate)))
with wave.open(os.path.join(content, "song.wav"), "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(bytes(frames))
EOF
lame --quiet -b 32 -m m "$content/song.wav" "$content/tune.mp3"

python3 - "$here/../tests/images" "$content" "$work" <<'EOF'
import os, shutil, sys
sys.path.insert(0, sys.argv[1])
import ntfsimg
content, work = sys.argv[2], sys.argv[3]

def read(name):
    with open(os.path.join(content, name), "rb") as f:
        return f.read()

def populate(b, recipe):
    rb = "$Recycle.Bin/S-1-5-21-3623811015-3361044348-30300820-1013/"
    files = {
        "Users/Anna/Pictures/holiday.jpg": read("holiday.jpg"),
        "Users/Anna/Pictures/kitten.png": read("kitten.png"),
        "Users/Anna/Documents/letter.txt": read("letter.txt"),
        "Users/Anna/Documents/invoice.pdf": read("invoice.pdf"),
        "Users/Anna/Music/song.wav": read("song.wav"),
        "Users/Anna/Music/tune.mp3": read("tune.mp3"),
        rb + "$R3K9QXA.txt": read("budget.txt"),
        rb + "$I3K9QXA.txt": ntfsimg.recycle_companion_v2(
            "C:\\Users\\Anna\\Documents\\budget.txt", len(read("budget.txt")), 1.7e9),
        rb + "$R7TQ2LM.png": read("cat.png"),
        rb + "$I7TQ2LM.png": ntfsimg.recycle_companion_v1(
            "C:\\Users\\Anna\\Pictures\\cat.png", len(read("cat.png")), 1.7e9),
        "Users/Anna/Desktop/desktop.ini": read("desktop.ini"),
    }
    for rel, data in files.items():
        b.write(rel, data)
    b.set_attributes("Users/Anna/Desktop/desktop.ini", 0x26)
    b.write("Users/Anna/Documents/README.txt", read("README.txt"), listed=False)
    for rel in files:
        b.delete(rel)
    b.keep("Users/Anna/Documents/README.txt")

recipe = {"size_mib": 16, "sector": 512, "cluster": 4096, "features": {}}
image = os.path.join(work, "sample-ntfs.img")
manifest = ntfsimg.build_image("sample", recipe, image, work, populate)
for e in manifest["files"]:
    if e["kind"] == "file":
        print("%4d %-5s %7s  %s" % (e["record"], "list" if e["listed"] else "-",
                                    e.get("size", ""), e["path"]))
EOF
xz -9e -T1 -c "$work/sample-ntfs.img" > "$out.part"
mv "$out.part" "$out"
ls -l "$out"
