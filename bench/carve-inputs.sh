#!/usr/bin/env bash
# Makes the carve benchmark's inputs (bench/CarveBench.cpp), files of a few
# MiB as people keep them, with the tools that make them in the wild, into
# the folder given (default build-bench/carve-inputs). Reused when present.
#   report.pdf    LibreOffice's PDF of a report with eight photos and text
#   report.docx   the same report as DOCX (stored JPEGs, deflated XML)
#   texts.zip     Info-ZIP archive of text files (deflate throughout)
#   report.doc    the report as Word 97 (LibreOffice)
#   report.rtf    the report's text, at length, as RTF (LibreOffice)
#   texts.tar.gz  the same text files as a tarball through gzip
#   texts.7z      the same text files in p7zip's 7z (LZMA2)
#   notes.txt     the same text files one after another: a log of 7 MiB
#   catalog.sqlite  a SQLite database of a few MiB with an index and free
#                 pages (Python's sqlite3)
#   photo.jpg, progressive.jpg, photo.png, photo.tif, photo.bmp, photo.heic
#                 a 12-megapixel photo's worth of detail, as libjpeg (baseline
#                 and progressive), ImageMagick and libheif write it
#   animation.gif ffmpeg's GIF of a test pattern
#   clip.mp4, clip.mkv, clip.avi   ten seconds of 720p H.264 (MJPEG in AVI)
#   song.wav, song.mp3, song.flac, song.ogg   a minute of stereo sound
# The RAR row's archive is made by the benchmark itself (no Debian tool
# writes RAR).
set -euo pipefail
# The tools, installed here when missing.
bash "$(dirname "$0")/../scripts/install-missing.sh" \
  imagemagick python3 zip gzip tar p7zip-full libreoffice-writer-nogui \
  libjpeg-turbo-progs libheif-examples ffmpeg sox lame flac vorbis-tools
out=$(realpath -m "${1:-build-bench/carve-inputs}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# True when every file named is already made.
have() { for f; do [ -s "$out/$f" ] || return 1; done; }

report=(report.pdf report.docx report.doc report.rtf)
if ! have "${report[@]}"; then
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
head = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>"""
tail = "</office:text></office:body></office:document>\n"
open("report.fodt", "w").write(head + frames + tail)
# RTF keeps pictures as hex of an uncompressed bitmap (over 100 MiB for the
# eight photos): its input is the report's text alone, at length.
text = "".join("<text:p>" + " ".join(random.choice(words) for _ in range(80)) + "</text:p>" for _ in range(3000))
open("letter.fodt", "w").write(head + text + tail)
PY
  soffice --headless --convert-to pdf report.fodt >/dev/null 2>&1
  soffice --headless --convert-to 'docx:MS Word 2007 XML' report.fodt >/dev/null 2>&1
  soffice --headless --convert-to 'doc:MS Word 97' report.fodt >/dev/null 2>&1
  soffice --headless --convert-to rtf letter.fodt >/dev/null 2>&1
  mv letter.rtf report.rtf
  cp "${report[@]}" "$out/"
fi

if ! have texts.zip texts.tar.gz texts.7z notes.txt; then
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
  rm -f "$out/texts.zip" "$out/texts.7z"
  (cd texts && zip -q -X -r "$out/texts.zip" .)
  (cd texts && tar cf - . | gzip -6 -n > "$out/texts.tar.gz")
  (cd texts && 7z a -bd -bso0 "$out/texts.7z" .)
  cat texts/*.txt > "$out/notes.txt"
fi

if ! have catalog.sqlite; then
  python3 - "$out/catalog.sqlite" <<'PY'
import random, sqlite3, sys
random.seed(9)
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE files(id INTEGER PRIMARY KEY, name TEXT, size INTEGER, body BLOB)")
db.execute("CREATE INDEX by_name ON files(name)")
db.executemany("INSERT INTO files(name, size, body) VALUES(?, ?, ?)",
               ((f"file{i:06d}.dat", random.randint(1, 10**9), random.randbytes(random.randint(0, 200)))
                for i in range(40000)))
db.execute("DELETE FROM files WHERE id % 9 = 0")
db.commit()
db.close()
PY
fi

if ! have photo.jpg song.ogg; then
  IM=/usr/bin/convert
  ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
  "$IM" -seed 11 -size 4000x3000 gradient:navy-orange \( -size 4000x3000 xc: +noise Random -blur 0x1 \) \
    -compose overlay -composite photo.ppm
  cjpeg -quality 92 photo.ppm >"$out/photo.jpg"
  cjpeg -quality 92 -progressive photo.ppm >"$out/progressive.jpg"
  "$IM" photo.ppm -resize 1600x1200 "$out/photo.png"
  "$IM" photo.ppm -resize 1600x1200 -compress lzw "$out/photo.tif"
  "$IM" photo.ppm -resize 1200x900 bmp3:"$out/photo.bmp"
  heif-enc -q 60 -o "$out/photo.heic" "$out/photo.jpg" >/dev/null
  ff -f lavfi -i "testsrc2=duration=4:size=320x240:rate=15" "$out/animation.gif"
  video=(-f lavfi -i "testsrc2=duration=10:size=1280x720:rate=30" -f lavfi -i "sine=duration=10")
  ff "${video[@]}" -c:v libx264 -preset veryfast -b:v 3M -c:a aac "$out/clip.mp4"
  ff "${video[@]}" -c:v libx264 -preset veryfast -b:v 3M -c:a aac "$out/clip.mkv"
  ff "${video[@]}" -c:v mjpeg -q:v 10 -c:a pcm_s16le "$out/clip.avi"
  sox -n -r 44100 -c 2 -b 16 "$out/song.wav" synth 60 pluck 220 pluck 330 tremolo 3 vol 0.6
  lame --quiet -V 2 "$out/song.wav" "$out/song.mp3"
  flac --silent -f -5 -o "$out/song.flac" "$out/song.wav"
  oggenc --quiet -q 5 -o "$out/song.ogg" "$out/song.wav"
fi
ls -l "$out"
