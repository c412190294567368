"""Everyday files made by script, for the deep scan's scenario volumes.

The same seed gives the same bytes: every random choice comes from a
generator seeded by the seed and the file's path, and the tools are run in
their reproducible modes (ImageMagick's -seed, ffmpeg's bitexact flags and
one thread, fixed dates inside archives). Each file is checked with a tool
that opens it for real when it is made (identify, exiftool, pdfinfo and
qpdf, ffprobe, unzip -t, 7z t, sqlite's integrity check), so that a volume
never holds a file that a validator could rightly refuse.

The "core" mix is what a user typically loses: 25 files, 21 of them lost
(camera JPEGs with EXIF and a thumbnail, PNGs, PDFs one of which has an
incremental update, DOCX, XLSX, a ZIP, MP3s, an MP4, texts, and a folder
that goes whole). The "full" mix adds the other formats a carver meets.

Python standard library only; tools from Debian: imagemagick,
libimage-exiftool-perl, ffmpeg, poppler-utils, qpdf, p7zip-full, unzip, and
for the full mix LibreOffice (libreoffice-writer-nogui, -calc-nogui).

    files = content.make(seed, "core", cache_dir)   # list of dicts, see make()
"""

from __future__ import annotations

import fcntl
import gzip
import hashlib
import io
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import xml.dom.minidom
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "images"))
import ntfsimg  # noqa: E402

CONVERT = "/usr/bin/convert"   # /usr/local/bin may hold a stand-in of that name
IDENTIFY = "/usr/bin/identify"

TOOLS = [CONVERT, IDENTIFY, "exiftool", "ffmpeg", "ffprobe", "pdfinfo", "qpdf",
         "unzip", "7z"]
# The full mix's Word and Excel 97 files come from LibreOffice.
FULL_TOOLS = ["soffice"]

# What each file is: its path on the volume, the kind that makes it, the
# parameters of that kind, and whether it stays on the volume (live) or is
# lost. Sizes span a few KiB to a few MiB, as on a real disk.
CORE = [
    ("Fotos/IMG_0001.JPG", "camera_jpeg", {"w": 2400, "h": 1600}, False),
    ("Fotos/IMG_0002.JPG", "camera_jpeg", {"w": 1600, "h": 1200}, False),
    ("Fotos/IMG_0003.JPG", "camera_jpeg", {"w": 3000, "h": 2000}, False),
    ("Fotos/IMG_0004.JPG", "camera_jpeg", {"w": 1200, "h": 900}, True),
    ("Fotos/Familienfeier Müller.jpg", "camera_jpeg", {"w": 1024, "h": 768}, False),
    ("Bilder/Diagramm.png", "png", {"w": 800, "h": 500, "noise": True}, False),
    ("Bilder/Скриншот 2023.png", "png", {"w": 1280, "h": 720}, False),
    ("Bilder/logo.png", "png", {"w": 96, "h": 96}, True),
    ("Dokumente/Отчёт за март.pdf", "pdf", {"pages": 3, "image": 900, "update": True}, False),
    ("Dokumente/Rechnung 2023-117.pdf", "pdf", {"pages": 2, "image": 0, "update": False}, False),
    ("Dokumente/Lebenslauf Jürgen.docx", "docx", {"paragraphs": 60}, False),
    ("Dokumente/Größenübersicht.xlsx", "xlsx", {"rows": 400}, False),
    ("Dokumente/Haushaltsbuch.xlsx", "xlsx", {"rows": 120}, True),
    ("Dokumente/Archiv 2022.zip", "zip", {"members": 6}, False),
    ("Musik/Lied 🎵 eins.mp3", "mp3", {"seconds": 24}, False),
    ("Musik/Песня два.mp3", "mp3", {"seconds": 15}, False),
    ("Musik/Intro.mp3", "mp3", {"seconds": 6}, True),
    ("Videos/Geburtstag Oma.mp4", "mp4", {"seconds": 15, "w": 1280, "h": 720}, False),
    ("Notizen/Einkaufsliste.txt", "text", {"bytes": 6000, "lang": "de"}, False),
    ("Notizen/заметки.txt", "text", {"bytes": 14000, "lang": "ru"}, False),
    ("Notizen/todo 📝.txt", "text", {"bytes": 9000, "lang": "en"}, False),
    # The folder that is deleted whole.
    ("Urlaub 2023 🏖/IMG_1001.JPG", "camera_jpeg", {"w": 2000, "h": 1500}, False),
    ("Urlaub 2023 🏖/IMG_1002.JPG", "camera_jpeg", {"w": 1600, "h": 1067}, False),
    ("Urlaub 2023 🏖/Reiseplan.docx", "docx", {"paragraphs": 25}, False),
    ("Urlaub 2023 🏖/Notizen Strand.txt", "text", {"bytes": 7000, "lang": "de"}, False),
]

# The other formats of the carver, all lost.
EXTRA = [
    ("Sonstiges/Animation.gif", "gif", {"w": 320, "h": 240, "frames": 4}, False),
    ("Sonstiges/Scan 001.bmp", "bmp", {"w": 400, "h": 300}, False),
    ("Sonstiges/Scan 002.tif", "tiff", {"w": 640, "h": 480}, False),
    ("Sonstiges/Handy Bild.webp", "webp", {"w": 1024, "h": 768}, False),
    ("Sonstiges/IMG_5001.HEIC", "heic", {"w": 1280, "h": 960}, False),
    ("Sonstiges/Sprachmemo.wav", "wav", {"seconds": 6}, False),
    ("Sonstiges/Clip.avi", "avi", {"seconds": 4}, False),
    ("Sonstiges/Clip.mkv", "mkv", {"seconds": 4}, False),
    ("Sonstiges/Kamera Clip.mov", "mov", {"seconds": 4}, False),
    ("Sonstiges/Sprachnachricht.m4a", "m4a", {"seconds": 12}, False),
    ("Sonstiges/Clip.webm", "webm", {"seconds": 4}, False),
    ("Sonstiges/Aufnahme.flac", "flac", {"seconds": 8}, False),
    ("Sonstiges/Podcast.ogg", "ogg", {"seconds": 10}, False),
    ("Sonstiges/Brief an Frau Schröder.odt", "odt", {"paragraphs": 80}, False),
    ("Sonstiges/Bewerbung alt.doc", "doc", {"paragraphs": 40}, False),
    ("Sonstiges/Kassenbuch 2019.xls", "xls", {"rows": 300}, False),
    ("Sonstiges/Роман.epub", "epub", {"chapters": 4}, False),
    ("Sonstiges/Protokoll.rtf", "rtf", {"paragraphs": 40}, False),
    ("Sonstiges/Sicherung.7z", "sevenzip", {"members": 4}, False),
    ("Sonstiges/server.log.gz", "gzip", {"bytes": 300000}, False),
    ("Sonstiges/kontakte.sqlite", "sqlite", {"rows": 2000}, False),
    ("Sonstiges/Umsätze.csv", "csv", {"rows": 800}, False),
    ("Sonstiges/Startseite.html", "html", {"paragraphs": 60}, False),
    ("Sonstiges/Einstellungen.xml", "xml", {"items": 200}, False),
    ("Sonstiges/daten.json", "json", {"items": 300}, False),
]

MIXES = {"core": CORE, "full": CORE + EXTRA}

# Files written after the loss (scenarios that go on using the volume): new
# photos, and downloads whose size a scenario chooses.
AFTER = [
    ("Neu/IMG_2001.JPG", "camera_jpeg", {"w": 1600, "h": 1200}, True),
    ("Neu/IMG_2002.JPG", "camera_jpeg", {"w": 1200, "h": 900}, True),
    ("Neu/IMG_2003.JPG", "camera_jpeg", {"w": 2000, "h": 1500}, True),
]

CAMERAS = [("Canon", "Canon EOS 80D"), ("NIKON CORPORATION", "NIKON D5300"),
           ("SONY", "ILCE-6000"), ("Apple", "iPhone 8"),
           ("samsung", "SM-G960F"), ("FUJIFILM", "X-T20")]

WORDS = {
    "de": ("Apfel Birne Straße Übung Größe Bäcker Müll schön früh spät Käse "
           "Brötchen Fahrrad Wohnung Miete Rechnung Urlaub Strand Wärme Kälte "
           "Termin Arzt Schule Kinder Garten Blumen Wetter Regen Sonne").split(),
    "ru": ("дом окно книга письмо работа отпуск море солнце дождь хлеб молоко "
           "встреча врач школа дети сад цветы погода город поезд билет").split(),
    "en": ("meeting invoice holiday beach garden school doctor train ticket "
           "bread coffee weather report budget project deadline call email").split(),
}


def _run(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[0], r.returncode,
                                                    r.stderr.decode(errors="replace")[-800:]))
    return r


def missing_tools(mix: str = "core") -> list[str]:
    return [t for t in TOOLS + (FULL_TOOLS if mix == "full" else [])
            if shutil.which(t) is None]


def _words(rng: random.Random, lang: str, n: int) -> str:
    return " ".join(rng.choice(WORDS[lang]) for _ in range(n))


def _sentences(rng: random.Random, lang: str, size: int) -> str:
    lines, total = [], 0
    while total < size:
        s = _words(rng, lang, rng.randint(5, 14)).capitalize() + "."
        lines.append(s)
        total += len(s.encode("utf-8")) + 1
    return "\n".join(lines) + "\n"


def _xml_escape(s: str) -> str:
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


# ---------------------------------------------------------------------------
# Pictures


def _picture(rng: random.Random, w: int, h: int, out: str, extra: list[str],
             noise: bool = True) -> None:
    """A plasma fractal, with sensor-like noise for photos: compresses as
    they do."""
    colors = rng.choice(["tan-navy", "skyblue-darkgreen", "orange-purple",
                         "khaki-steelblue", "salmon-seagreen"])
    grain = ["-attenuate", "0.4", "+noise", "Gaussian"] if noise else []
    _run([CONVERT, "-seed", str(rng.randrange(1 << 30)), "-size", "%dx%d" % (w, h),
          "plasma:" + colors, *grain, "+set", "date:create", "+set", "date:modify",
          *extra, out])


def make_camera_jpeg(rng, out, p, tmp):
    _picture(rng, p["w"], p["h"], out, ["-sampling-factor", "2x2", "-quality", "92"])
    thumb = os.path.join(tmp, "thumb.jpg")
    _run([CONVERT, out, "-thumbnail", "160x120", "-strip", "-quality", "80", thumb])
    make, model = rng.choice(CAMERAS)
    when = "%04d:%02d:%02d %02d:%02d:%02d" % (
        rng.randint(2015, 2023), rng.randint(1, 12), rng.randint(1, 28),
        rng.randint(7, 21), rng.randint(0, 59), rng.randint(0, 59))
    _run(["exiftool", "-q", "-overwrite_original", "-Make=" + make, "-Model=" + model,
          "-DateTimeOriginal=" + when, "-CreateDate=" + when, "-ModifyDate=" + when,
          "-ExposureTime=1/%d" % rng.choice([60, 125, 250, 500]),
          "-FNumber=%.1f" % rng.choice([2.8, 4.0, 5.6, 8.0]),
          "-ISO=%d" % rng.choice([100, 200, 400, 800]),
          "-Orientation#=1", "-ThumbnailImage<=" + thumb, out])


def make_png(rng, out, p, tmp):
    _picture(rng, p["w"], p["h"], out, ["-define", "png:exclude-chunks=date,time"],
             noise=p.get("noise", False))


def make_gif(rng, out, p, tmp):
    frames = []
    for i in range(p["frames"]):
        f = os.path.join(tmp, "f%d.gif" % i)
        _picture(rng, p["w"], p["h"], f, ["-colors", "64"])
        frames.append(f)
    _run([CONVERT, "-delay", "20", "-loop", "0", *frames, out])


def make_bmp(rng, out, p, tmp):
    _picture(rng, p["w"], p["h"], "BMP3:" + out, ["-type", "TrueColor"])


def make_tiff(rng, out, p, tmp):
    _picture(rng, p["w"], p["h"], out, ["-compress", "lzw"])


def make_webp(rng, out, p, tmp):
    _picture(rng, p["w"], p["h"], out, ["-quality", "80"])


def make_heic(rng, out, p, tmp):
    _picture(rng, p["w"], p["h"], out, ["-quality", "60"])


# ---------------------------------------------------------------------------
# Sound and video: ffmpeg's sources, one thread, bitexact.

BITEXACT = ["-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
            "-threads", "1"]


def _tone(rng, seconds: float) -> list[str]:
    f = rng.choice([220, 261, 330, 392, 440, 523])
    return ["-f", "lavfi", "-i", "sine=frequency=%d:duration=%g:sample_rate=44100" % (f, seconds),
            "-f", "lavfi", "-i", "anoisesrc=d=%g:c=pink:r=44100:a=0.04:seed=%d"
            % (seconds, rng.randrange(1 << 30)),
            "-filter_complex", "[0:a][1:a]amix=inputs=2"]


def _video(rng, seconds: float, w: int, h: int) -> list[str]:
    src = rng.choice(["testsrc2", "testsrc", "smptebars", "rgbtestsrc"])
    return ["-f", "lavfi", "-i", "%s=size=%dx%d:rate=25:duration=%g" % (src, w, h, seconds),
            "-f", "lavfi", "-i", "sine=frequency=%d:duration=%g"
            % (rng.choice([300, 440, 600]), seconds)]


def _ffmpeg(args: list[str], out: str) -> None:
    _run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args, *BITEXACT, out])


def make_mp3(rng, out, p, tmp):
    title = p["title"]
    _ffmpeg(_tone(rng, p["seconds"]) + [
        "-c:a", "libmp3lame", "-b:a", "%dk" % rng.choice([128, 160, 192]),
        "-id3v2_version", "3", "-metadata", "title=" + p["title"],
        "-metadata", "artist=Die Testband", "-metadata", "album=Probeaufnahmen"], out)


def make_mp4(rng, out, p, tmp):
    _ffmpeg(_video(rng, p["seconds"], p["w"], p["h"]) + [
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "24", "-pix_fmt", "yuv420p",
        "-x264-params", "threads=1", "-c:a", "aac", "-b:a", "96k",
        "-map_metadata", "-1"], out)


def make_mov(rng, out, p, tmp):
    _ffmpeg(_video(rng, p["seconds"], 640, 480) + [
        "-c:v", "mjpeg", "-q:v", "4", "-c:a", "pcm_s16le", "-f", "mov"], out)


def make_m4a(rng, out, p, tmp):
    _ffmpeg(_tone(rng, p["seconds"]) + ["-c:a", "aac", "-b:a", "96k",
                                        "-metadata", "title=" + p["title"]], out)


def make_wav(rng, out, p, tmp):
    _ffmpeg(_tone(rng, p["seconds"]) + ["-c:a", "pcm_s16le"], out)


def make_flac(rng, out, p, tmp):
    _ffmpeg(_tone(rng, p["seconds"]) + ["-c:a", "flac", "-metadata", "title=Aufnahme"], out)


def make_ogg(rng, out, p, tmp):
    _ffmpeg(_tone(rng, p["seconds"]) + ["-c:a", "libvorbis", "-metadata", "title=Podcast"], out)


def make_avi(rng, out, p, tmp):
    _ffmpeg(_video(rng, p["seconds"], 320, 240) + ["-c:v", "mjpeg", "-q:v", "5",
                                                   "-c:a", "pcm_s16le"], out)


def make_mkv(rng, out, p, tmp):
    _ffmpeg(_video(rng, p["seconds"], 480, 270) + [
        "-c:v", "libx264", "-preset", "veryfast", "-x264-params", "threads=1",
        "-c:a", "flac"], out)


def make_webm(rng, out, p, tmp):
    _ffmpeg(_video(rng, p["seconds"], 320, 240) + [
        "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k",
        "-c:a", "libvorbis"], out)


# ---------------------------------------------------------------------------
# Documents


def _pdf_string(s: str) -> bytes:
    """A PDF text string: UTF-16BE with its mark, as hex."""
    return b"<FEFF" + s.encode("utf-16-be").hex().upper().encode() + b">"


def make_pdf(rng, out, p, tmp):
    """A PDF written object by object; with "update", an incremental update
    appends a page and a new title after the first %%EOF, as a reader that
    saves annotations does: two xref sections, two %%EOF."""
    title = p["title"]
    jpeg = b""
    if p["image"]:
        img = os.path.join(tmp, "pdfimage.jpg")
        _picture(rng, p["image"], p["image"] * 2 // 3, img, ["-strip", "-quality", "85"])
        with open(img, "rb") as f:
            jpeg = f.read()

    doc = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets: dict[int, int] = {}

    def obj(num: int, body: bytes) -> None:
        offsets[num] = len(doc)
        doc.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    def stream(num: int, dictionary: bytes, data: bytes) -> None:
        obj(num, b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")

    def page_text(n: int) -> bytes:
        lines = [b"BT /F1 18 Tf 56 780 Td (Seite %d) Tj ET" % n]
        y = 740
        for _ in range(30):
            words = _words(rng, "en", rng.randint(6, 11)).encode("ascii")
            lines.append(b"BT /F1 11 Tf 56 %d Td (%s) Tj ET" % (y, words))
            y -= 18
        return b"\n".join(lines)

    pages = p["pages"]
    # 1 catalog, 2 pages, 3 font, 4 info, 5 image, then a page and its content per page.
    kids = [6 + 2 * i for i in range(pages)]
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Kids [%s] /Count %d >>"
        % (b" ".join(b"%d 0 R" % k for k in kids), pages))
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    draft = title + " (Entwurf)" if p["update"] else title
    obj(4, b"<< /Title " + _pdf_string(draft) + b" /Author (Kalvero Test)"
        b" /Producer (scenario generator) /CreationDate (D:20230301100000Z) >>")
    if jpeg:
        w, h = p["image"], p["image"] * 2 // 3
        stream(5, b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB"
               b" /BitsPerComponent 8 /Filter /DCTDecode" % (w, h), jpeg)
    else:
        obj(5, b"null")
    for i, k in enumerate(kids):
        content = page_text(i + 1)
        res = b"/Font << /F1 3 0 R >>"
        if jpeg and i == 0:
            content = b"q 480 0 0 320 56 200 cm /Im1 Do Q\n" + content
            res += b" /XObject << /Im1 5 0 R >>"
        obj(k, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << %s >>"
            b" /Contents %d 0 R >>" % (res, k + 1))
        stream(k + 1, b"", content)
    size = 6 + 2 * pages

    def xref_and_trailer(nums: list[int], extra: bytes) -> None:
        start = len(doc)
        doc.extend(b"xref\n")
        if 1 in nums:
            doc.extend(b"0 %d\n0000000000 65535 f \n" % (max(nums) + 1))
            for n in range(1, max(nums) + 1):
                doc.extend(b"%010d 00000 n \n" % offsets[n])
        else:
            for n in sorted(nums):
                doc.extend(b"%d 1\n%010d 00000 n \n" % (n, offsets[n]))
        doc.extend(b"trailer\n<< /Size %d /Root 1 0 R /Info 4 0 R%s >>\nstartxref\n%d\n%%%%EOF\n"
                   % (size, extra, start))

    xref_and_trailer(list(range(1, size)), b"")
    if p["update"]:
        first_xref = int(doc[doc.rindex(b"startxref") + 10:].split(b"\n")[0])
        new_page, new_content = size, size + 1
        size += 2
        kids.append(new_page)
        obj(2, b"<< /Type /Pages /Kids [%s] /Count %d >>"
            % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
        obj(4, b"<< /Title " + _pdf_string(title) + b" /Author (Kalvero Test)"
            b" /Producer (scenario generator) /CreationDate (D:20230301100000Z)"
            b" /ModDate (D:20230305163000Z) >>")
        obj(new_page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]"
            b" /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % new_content)
        stream(new_content, b"", page_text(len(kids)))
        xref_and_trailer([2, 4, new_page, new_content], b" /Prev %d" % first_xref)
    with open(out, "wb") as f:
        f.write(doc)


def _zip_write(path: str, members: list[tuple[str, bytes, bool]]) -> None:
    """A ZIP with fixed dates: (name, data, deflate?) in order."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, deflate in members:
            info = zipfile.ZipInfo(name, date_time=(2023, 3, 1, 10, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
            info.external_attr = 0o644 << 16
            info.create_system = 0
            z.writestr(info, data)


XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def _ooxml_common(title: str, main_part: str, main_type: str, creator: str) -> list:
    types = (XML_HEAD + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/%s" ContentType="%s"/>'
             '%%s'
             '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
             '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
             '</Types>') % (main_part, main_type)
    rels = (XML_HEAD + '<Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/officeDocument" Target="%s"/>'
            '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>'
            '<Relationship Id="rId3" Type="%s/extended-properties" Target="docProps/app.xml"/>'
            '</Relationships>') % (REL_NS, OFFICE_REL, main_part, OFFICE_REL)
    core = (XML_HEAD + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"'
            ' xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<dc:title>%s</dc:title><dc:creator>%s</dc:creator>'
            '<dcterms:created xsi:type="dcterms:W3CDTF">2023-03-01T10:00:00Z</dcterms:created>'
            '<dcterms:modified xsi:type="dcterms:W3CDTF">2023-03-02T08:30:00Z</dcterms:modified>'
            '</cp:coreProperties>') % (_xml_escape(title), _xml_escape(creator))
    app = (XML_HEAD + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
           '<Application>Microsoft Office Word</Application></Properties>')
    return [types, rels, core, app]


def make_docx(rng, out, p, tmp):
    title = p["title"]
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    paras = "".join('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>'
                    % _xml_escape(_sentences(rng, "de", rng.randint(200, 600)).replace("\n", " "))
                    for _ in range(p["paragraphs"]))
    body = (XML_HEAD + '<w:document xmlns:w="%s"><w:body>'
            '<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t>%s</w:t></w:r></w:p>%s'
            '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>'
            % (w, _xml_escape(title), paras))
    types, rels, core, app = _ooxml_common(
        title, "word/document.xml",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
        "Jürgen Schmidt")
    _zip_write(out, [("[Content_Types].xml", (types % "").encode(), True),
                     ("_rels/.rels", rels.encode(), True),
                     ("word/document.xml", body.encode(), True),
                     ("docProps/core.xml", core.encode(), True),
                     ("docProps/app.xml", app.encode(), True)])


def make_xlsx(rng, out, p, tmp):
    title = p["title"]
    ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rows = ['<row r="1"><c r="A1" t="inlineStr"><is><t>Posten</t></is></c>'
            '<c r="B1" t="inlineStr"><is><t>Betrag</t></is></c>'
            '<c r="C1" t="inlineStr"><is><t>Größe</t></is></c></row>']
    for r in range(2, p["rows"] + 2):
        rows.append('<row r="%d"><c r="A%d" t="inlineStr"><is><t>%s</t></is></c>'
                    '<c r="B%d"><v>%.2f</v></c><c r="C%d"><v>%d</v></c></row>'
                    % (r, r, _xml_escape(_words(rng, "de", 2)), r,
                       rng.uniform(1, 5000), r, rng.randint(1, 999)))
    sheet = (XML_HEAD + '<worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>'
             % (ns, "".join(rows)))
    workbook = (XML_HEAD + '<workbook xmlns="%s" xmlns:r="%s"><sheets>'
                '<sheet name="Tabelle1" sheetId="1" r:id="rId1"/></sheets></workbook>'
                % (ns, OFFICE_REL))
    wb_rels = (XML_HEAD + '<Relationships xmlns="%s"><Relationship Id="rId1" '
               'Type="%s/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'
               % (REL_NS, OFFICE_REL))
    types, rels, core, app = _ooxml_common(
        title, "xl/workbook.xml",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
        "Buchhaltung")
    sheet_type = ('<Override PartName="/xl/worksheets/sheet1.xml" ContentType='
                  '"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>')
    _zip_write(out, [("[Content_Types].xml", (types % sheet_type).encode(), True),
                     ("_rels/.rels", rels.encode(), True),
                     ("xl/workbook.xml", workbook.encode(), True),
                     ("xl/_rels/workbook.xml.rels", wb_rels.encode(), True),
                     ("xl/worksheets/sheet1.xml", sheet.encode(), True),
                     ("docProps/core.xml", core.encode(), True),
                     ("docProps/app.xml", app.encode(), True)])


def _office97(made: str, out: str, fmt: str, tmp: str) -> None:
    """LibreOffice's conversion of an Office Open XML file into the older
    compound-document format (OLE2), with a profile of its own."""
    _run(["soffice", "-env:UserInstallation=file://" + os.path.join(tmp, "profile"),
          "--headless", "--norestore", "--convert-to", fmt, "--outdir", tmp, made],
         timeout=600)
    shutil.move(os.path.splitext(made)[0] + "." + fmt, out)


def make_doc(rng, out, p, tmp):
    made = os.path.join(tmp, "doc.docx")
    make_docx(rng, made, p, tmp)
    _office97(made, out, "doc", tmp)


def make_xls(rng, out, p, tmp):
    made = os.path.join(tmp, "xls.xlsx")
    make_xlsx(rng, made, p, tmp)
    _office97(made, out, "xls", tmp)


def make_zip(rng, out, p, tmp):
    members = []
    for i in range(p["members"]):
        if i % 3 == 2:
            img = os.path.join(tmp, "z%d.jpg" % i)
            _picture(rng, 640, 480, img, ["-strip", "-quality", "85"])
            with open(img, "rb") as f:
                members.append(("Bilder/foto_%02d.jpg" % i, f.read(), False))
        else:
            members.append(("Texte/brief_%02d.txt" % i,
                            _sentences(rng, "de", rng.randint(3000, 30000)).encode(), True))
    _zip_write(out, members)


def make_odt(rng, out, p, tmp):
    title = p["title"]
    office = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
              'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
              'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
              'xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.2"')
    paras = "".join("<text:p>%s</text:p>" % _xml_escape(_sentences(rng, "de", 400).replace("\n", " "))
                    for _ in range(p["paragraphs"]))
    content = (XML_HEAD + "<office:document-content %s><office:body><office:text>%s"
               "</office:text></office:body></office:document-content>" % (office, paras))
    meta = (XML_HEAD + "<office:document-meta %s><office:meta><dc:title>%s</dc:title>"
            "<meta:creation-date>2023-03-01T10:00:00</meta:creation-date></office:meta>"
            "</office:document-meta>" % (office, _xml_escape(title)))
    manifest = (XML_HEAD + '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '<manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    _zip_write(out, [("mimetype", b"application/vnd.oasis.opendocument.text", False),
                     ("content.xml", content.encode(), True),
                     ("meta.xml", meta.encode(), True),
                     ("META-INF/manifest.xml", manifest.encode(), True)])


def make_epub(rng, out, p, tmp):
    title = p["title"]
    chapters = []
    for i in range(p["chapters"]):
        body = "".join("<p>%s</p>" % _xml_escape(_sentences(rng, "ru", 600).replace("\n", " "))
                       for _ in range(12))
        chapters.append(("OEBPS/ch%d.xhtml" % (i + 1),
                         (XML_HEAD + '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Глава %d'
                          '</title></head><body><h1>Глава %d</h1>%s</body></html>'
                          % (i + 1, i + 1, body)).encode()))
    items = "".join('<item id="c%d" href="ch%d.xhtml" media-type="application/xhtml+xml"/>'
                    % (i + 1, i + 1) for i in range(len(chapters)))
    spine = "".join('<itemref idref="c%d"/>' % (i + 1) for i in range(len(chapters)))
    opf = (XML_HEAD + '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:uuid:%s</dc:identifier>'
           '<dc:title>%s</dc:title><dc:language>ru</dc:language>'
           '<meta property="dcterms:modified">2023-03-01T10:00:00Z</meta></metadata>'
           '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>%s</manifest>'
           '<spine>%s</spine></package>'
           % ("%08x-0000-4000-8000-%012x" % (rng.randrange(1 << 32), rng.randrange(1 << 48)),
              _xml_escape(title), items, spine))
    nav = (XML_HEAD + '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">'
           '<head><title>nav</title></head><body><nav epub:type="toc"><ol>%s</ol></nav></body></html>'
           % "".join('<li><a href="ch%d.xhtml">%d</a></li>' % (i + 1, i + 1) for i in range(len(chapters))))
    container = (XML_HEAD + '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                 '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                 '</rootfiles></container>')
    _zip_write(out, [("mimetype", b"application/epub+zip", False),
                     ("META-INF/container.xml", container.encode(), True),
                     ("OEBPS/content.opf", opf.encode(), True),
                     ("OEBPS/nav.xhtml", nav.encode(), True)]
               + [(n, d, True) for n, d in chapters])


def make_rtf(rng, out, p, tmp):
    def esc(s: str) -> str:
        return "".join(c if ord(c) < 128 else "\\u%d?" % (ord(c) if ord(c) < 32768 else ord(c) - 65536)
                       for c in s.replace("\\", "\\\\").replace("{", "\\{").replace("}", "\\}"))
    title = p["title"]
    paras = "".join("\\pard %s\\par\n" % esc(_sentences(rng, "de", 400).replace("\n", " "))
                    for _ in range(p["paragraphs"]))
    doc = ("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}\n"
           "{\\info{\\title %s}{\\author Kalvero Test}}\n\\f0\\fs24\n%s}\n" % (esc(title), paras))
    with open(out, "w", encoding="ascii") as f:
        f.write(doc)


def make_sevenzip(rng, out, p, tmp):
    src = os.path.join(tmp, "7z")
    os.makedirs(src)
    names = []
    for i in range(p["members"]):
        name = "datei_%02d.txt" % i
        with open(os.path.join(src, name), "w", encoding="utf-8") as f:
            f.write(_sentences(rng, "de", rng.randint(5000, 40000)))
        os.utime(os.path.join(src, name), (1677664800, 1677664800))
        names.append(name)
    _run(["7z", "a", "-bd", "-bso0", "-mx=5", "-mtm=off", "-mtc=off", "-mta=off",
          os.path.abspath(out), *names], cwd=src)


def make_gzip(rng, out, p, tmp):
    lines = []
    total = 0
    while total < p["bytes"]:
        line = "2023-03-%02d %02d:%02d:%02d INFO %s\n" % (
            rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
            _words(rng, "en", rng.randint(4, 10)))
        lines.append(line)
        total += len(line)
    with open(out, "wb") as raw, gzip.GzipFile(filename="server.log", mode="wb",
                                               fileobj=raw, mtime=1677664800) as z:
        z.write("".join(lines).encode())


def make_sqlite(rng, out, p, tmp):
    db = sqlite3.connect(out)
    db.execute("PRAGMA journal_mode=DELETE")
    db.execute("CREATE TABLE kontakte (id INTEGER PRIMARY KEY, name TEXT, ort TEXT, notiz TEXT)")
    db.executemany("INSERT INTO kontakte (name, ort, notiz) VALUES (?, ?, ?)",
                   [(_words(rng, "de", 2), _words(rng, "de", 1), _words(rng, "ru", 8))
                    for _ in range(p["rows"])])
    db.commit()
    db.close()


def make_csv(rng, out, p, tmp):
    lines = ["Datum;Empfänger;Betrag;Kategorie"]
    for _ in range(p["rows"]):
        lines.append("2023-%02d-%02d;%s;%.2f;%s" % (
            rng.randint(1, 12), rng.randint(1, 28), _words(rng, "de", 2),
            rng.uniform(-900, 900), rng.choice(["Miete", "Essen", "Urlaub", "Sonstiges"])))
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def make_html(rng, out, p, tmp):
    body = "".join("<p>%s</p>\n" % _xml_escape(_sentences(rng, "de", 300).replace("\n", " "))
                   for _ in range(p["paragraphs"]))
    with open(out, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html>\n<html lang="de">\n<head><meta charset="utf-8">'
                "<title>Startseite</title></head>\n<body>\n<h1>Willkommen</h1>\n%s</body>\n</html>\n"
                % body)


def make_xml(rng, out, p, tmp):
    items = "".join('  <eintrag id="%d" name="%s">%s</eintrag>\n'
                    % (i, _xml_escape(_words(rng, "de", 1)), _xml_escape(_words(rng, "de", 6)))
                    for i in range(p["items"]))
    with open(out, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<einstellungen>\n%s</einstellungen>\n' % items)


def make_json(rng, out, p, tmp):
    data = [{"id": i, "name": _words(rng, "ru", 2), "wert": round(rng.uniform(0, 100), 3),
             "aktiv": rng.random() < 0.5} for i in range(p["items"])]
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"version": 2, "eintraege": data}, f, ensure_ascii=False, indent=1)


def make_text(rng, out, p, tmp):
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(_sentences(rng, p["lang"], p["bytes"]))


# ---------------------------------------------------------------------------
# Checks: each file opened by a tool of its own kind.


def _exif(path: str, *tags: str) -> dict:
    out = _run(["exiftool", "-j", "-a", *["-" + t for t in tags], path]).stdout
    return json.loads(out)[0]


def _identify(path: str, fmt: str) -> None:
    got = _run([IDENTIFY, "-format", "%m\n", path]).stdout.decode().split()
    if not got or got[0] != fmt:
        raise RuntimeError("%s: identify says %s, not %s" % (path, got, fmt))


def _ffprobe(path: str, fmt: str) -> dict:
    out = _run(["ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                "-show_streams", path]).stdout
    info = json.loads(out)
    if fmt not in info["format"]["format_name"].split(","):
        raise RuntimeError("%s: ffprobe says %s" % (path, info["format"]["format_name"]))
    if float(info["format"].get("duration", 0)) <= 0:
        raise RuntimeError("%s: no duration" % path)
    return info


def _unzip_test(path: str, must_have: list[str]) -> zipfile.ZipFile:
    _run(["unzip", "-tq", path])
    z = zipfile.ZipFile(path)
    names = z.namelist()
    for m in must_have:
        if m not in names:
            raise RuntimeError("%s: no %s" % (path, m))
    for n in names:
        if n.endswith(".xml") or n.endswith(".rels") or n.endswith(".opf"):
            xml.dom.minidom.parseString(z.read(n))
    return z


def check(kind: str, path: str, name: str) -> None:
    stem = os.path.splitext(name)[0]
    if kind == "camera_jpeg":
        _identify(path, "JPEG")
        e = _exif(path, "Make", "Model", "DateTimeOriginal", "ThumbnailImage", "b")
        if not all(k in e for k in ("Make", "Model", "DateTimeOriginal", "ThumbnailImage")):
            raise RuntimeError("%s: EXIF incomplete: %s" % (path, sorted(e)))
    elif kind in ("png", "gif", "bmp", "tiff", "webp", "heic"):
        _identify(path, {"png": "PNG", "gif": "GIF", "bmp": "BMP3", "tiff": "TIFF",
                         "webp": "WEBP", "heic": "HEIC"}[kind])
    elif kind == "pdf":
        _run(["qpdf", "--check", path])
        info = _run(["pdfinfo", "-enc", "UTF-8", path]).stdout.decode()
        if not re.search(r"^Title: +%s$" % re.escape(stem), info, re.M):
            raise RuntimeError("%s: pdfinfo title: %s" % (path, info))
    elif kind in ("mp3", "mp4", "mov", "m4a", "wav", "flac", "ogg", "avi", "mkv", "webm"):
        fmt = {"mp3": "mp3", "mp4": "mp4", "mov": "mov", "m4a": "m4a", "wav": "wav",
               "flac": "flac", "ogg": "ogg", "avi": "avi", "mkv": "matroska",
               "webm": "webm"}[kind]
        info = _ffprobe(path, fmt)
        if kind == "mp3" and info["format"].get("tags", {}).get("title") != stem:
            raise RuntimeError("%s: ID3 title %s" % (path, info["format"].get("tags")))
    elif kind in ("doc", "xls"):
        e = _exif(path, "FileType", "Title")
        if e.get("FileType") != kind.upper() or e.get("Title") != stem:
            raise RuntimeError("%s: exiftool reads %s" % (path, e))
    elif kind in ("docx", "xlsx"):
        main = "word/document.xml" if kind == "docx" else "xl/workbook.xml"
        _unzip_test(path, ["[Content_Types].xml", "docProps/core.xml", main])
        if _exif(path, "Title").get("Title") != stem:
            raise RuntimeError("%s: exiftool reads no title" % path)
    elif kind == "odt":
        _unzip_test(path, ["mimetype", "content.xml", "meta.xml"])
        if _exif(path, "Title").get("Title") != stem:
            raise RuntimeError("%s: exiftool reads no title" % path)
    elif kind == "epub":
        _unzip_test(path, ["mimetype", "META-INF/container.xml", "OEBPS/content.opf"])
    elif kind == "zip":
        _unzip_test(path, [])
    elif kind == "sevenzip":
        _run(["7z", "t", "-bd", "-bso0", path])
    elif kind == "gzip":
        with gzip.open(path) as g:
            g.read()
    elif kind == "sqlite":
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        ok = db.execute("PRAGMA integrity_check").fetchone()[0]
        db.close()
        if ok != "ok":
            raise RuntimeError("%s: %s" % (path, ok))
    elif kind == "rtf":
        with open(path, encoding="ascii") as f:
            t = f.read()
        if not t.startswith("{\\rtf1") or t.count("{") != t.count("}"):
            raise RuntimeError("%s: unbalanced RTF" % path)
    elif kind == "json":
        with open(path, encoding="utf-8") as f:
            json.load(f)
    elif kind in ("xml", "html"):
        if kind == "xml":
            xml.dom.minidom.parse(path)
    elif kind in ("text", "csv"):
        with open(path, encoding="utf-8") as f:
            f.read()
    else:
        raise RuntimeError("no check for " + kind)


MAKERS = {k[5:]: v for k, v in globals().items() if k.startswith("make_") and callable(v)}

TYPES = {"camera_jpeg": "jpg", "png": "png", "gif": "gif", "bmp": "bmp", "tiff": "tif",
         "webp": "webp", "heic": "heic", "pdf": "pdf", "docx": "docx", "xlsx": "xlsx", "doc": "doc", "xls": "xls",
         "zip": "zip", "mp3": "mp3", "mp4": "mp4", "mov": "mov", "m4a": "m4a", "wav": "wav",
         "flac": "flac", "ogg": "ogg", "avi": "avi", "mkv": "mkv", "webm": "webm",
         "odt": "odt", "epub": "epub", "rtf": "rtf", "sevenzip": "7z", "gzip": "gz",
         "sqlite": "sqlite", "csv": "csv", "html": "html", "xml": "xml", "json": "json",
         "text": "txt"}


def _key(seed: int, specs: list) -> str:
    h = hashlib.sha256(json.dumps([seed, specs], ensure_ascii=False).encode())
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    return h.hexdigest()[:16]


def make_specs(seed: int, specs: list, cache_dir: str, label: str) -> list[dict]:
    """Makes the files of `specs` (path, kind, params, live) once per seed,
    in `cache_dir`; returns one dict per file: path (on the volume), file
    (where its bytes are), kind, type (extension), size, sha256, live."""
    folder = os.path.join(cache_dir, "content-%s-s%d-%s" % (label, seed, _key(seed, specs)))
    index = os.path.join(folder, "index.json")
    os.makedirs(cache_dir, exist_ok=True)
    with open(os.path.join(cache_dir, ".content-%s.lock" % label), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(index):
            with open(index, encoding="utf-8") as f:
                return json.load(f)
        missing = missing_tools(label)
        if missing:
            raise RuntimeError("cannot make the content, missing: " + ", ".join(missing))
        tmp_folder = folder + ".tmp%d" % os.getpid()
        shutil.rmtree(tmp_folder, ignore_errors=True)
        os.makedirs(tmp_folder)
        files = []
        for i, (path, kind, params, live) in enumerate(specs):
            rng = random.Random("%d:%s" % (seed, path))
            out = os.path.join(tmp_folder, "%03d.%s" % (i, TYPES[kind]))
            with tempfile.TemporaryDirectory(dir=tmp_folder) as tmp:
                title = os.path.splitext(os.path.basename(path))[0]
                MAKERS[kind](rng, out, dict(params, title=title), tmp)
            check(kind, out, os.path.basename(path))
            files.append({"path": path, "file": os.path.join(folder, os.path.basename(out)),
                          "kind": kind, "type": TYPES[kind], "size": os.path.getsize(out),
                          "sha256": ntfsimg.sha256_file(out), "live": live})
        with open(os.path.join(tmp_folder, "index.json"), "w", encoding="utf-8") as f:
            json.dump(files, f, ensure_ascii=False, indent=1)
        shutil.rmtree(folder, ignore_errors=True)
        os.replace(tmp_folder, folder)
        # Files of an older recipe or script, or of a build that died.
        for old in os.listdir(cache_dir):
            if (old.startswith("content-%s-s%d-" % (label, seed))
                    and old != os.path.basename(folder)):
                shutil.rmtree(os.path.join(cache_dir, old), ignore_errors=True)
        return files


def make(seed: int, mix: str, cache_dir: str) -> list[dict]:
    return make_specs(seed, MIXES[mix], cache_dir, mix)


def make_after(seed: int, cache_dir: str) -> list[dict]:
    return make_specs(seed, AFTER, cache_dir, "after")


if __name__ == "__main__":
    import time
    if len(sys.argv) != 4:
        print("usage: content.py SEED core|full OUTDIR", file=sys.stderr)
        sys.exit(2)
    t = time.monotonic()
    made = make(int(sys.argv[1]), sys.argv[2], sys.argv[3])
    for e in made:
        print("%9d  %-12s %s" % (e["size"], e["kind"], e["path"]))
    print("%d files, %d bytes, %.1f s" % (len(made), sum(e["size"] for e in made),
                                         time.monotonic() - t))
