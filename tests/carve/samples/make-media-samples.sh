#!/usr/bin/env bash
# Remakes the small real files the carver tests accept, each by the Debian
# tool that makes such files for people (ImageMagick, libjpeg's tools,
# exiftool, ffmpeg). The results are committed; rerun after changing this
# script. Deterministic inputs (fixed seeds and test patterns), so a rerun
# changes bytes only where the tools' versions differ.
set -euo pipefail
cd "$(dirname "$0")"
out=$(pwd)
# The tools, installed here when missing: the tests only read the results.
bash "$out/../../../scripts/install-missing.sh" \
  imagemagick libjpeg-turbo-progs libimage-exiftool-perl ffmpeg sox lame flac vorbis-tools libheif-examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
IM=/usr/bin/convert  # /usr/local/bin may hold a stand-in
ff() { ffmpeg -hide_banner -loglevel error -y -fflags +bitexact "$@"; }

# A photo-like picture: plasma noise with a fixed seed.
"$IM" -seed 7 -size 320x240 plasma:orange-navy "$work/photo.ppm"
"$IM" "$work/photo.ppm" -resize 80x60 -quality 80 "$work/thumb.jpg"

# A camera's JPEG: EXIF with make, model, date and a thumbnail inside.
cjpeg -quality 85 -sample 2x2,1x1,1x1 "$work/photo.ppm" >camera.jpg
exiftool -q -overwrite_original -Make=Canon "-Model=Canon EOS 80D" \
  "-DateTimeOriginal=2023:07:14 09:30:12" "-ThumbnailImage<=$work/thumb.jpg" camera.jpg
# Progressive with restart markers every two rows of blocks, 4:2:2.
cjpeg -quality 75 -sample 2x1,1x1,1x1 -progressive -restart 2 "$work/photo.ppm" >progressive.jpg
# Baseline with a restart marker every MCU, grayscale, optimised tables.
cjpeg -quality 90 -grayscale -optimize -restart 1B "$work/photo.ppm" >gray-restart.jpg
# Arithmetic coding: not decoded, walked by its stuffing and restarts.
cjpeg -quality 80 -arithmetic "$work/photo.ppm" >arithmetic.jpg

# PNG: truecolour with a title, and an animated one (APNG).
"$IM" "$work/photo.ppm" -resize 96x72 "$work/small.png"
rm -f titled.png camera.tif
exiftool -q -o titled.png "-PNG:Title=Harbour at dusk" "$work/small.png"
ff -f lavfi -i "testsrc=duration=0.4:size=64x48:rate=10" -plays 0 -f apng animated.png

# ISO base media: H.264 and AAC with the movie box last and first, a
# QuickTime movie, an M4A and a 3GP.
src=(-f lavfi -i "testsrc=duration=1:size=96x64:rate=10" -f lavfi -i "sine=frequency=440:duration=1")
ff "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 32k -metadata title="Beach day" -metadata artist="Ana" clip.mp4
ff "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 32k -movflags +faststart faststart.mp4
ff "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 32k -f mov clip.mov
ff -f lavfi -i "sine=frequency=330:duration=1" -c:a aac -b:a 32k -metadata title="Tune" -f ipod song.m4a
ff "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 32k -f 3gp clip.3gp

# MP3: LAME with an Info frame and an ID3v2 tag; without the Info frame but
# with an ID3v1 tag at the end.
sox -n -r 44100 -c 2 "$work/tone.wav" synth 1.5 sine 440 sine 660 vol 0.5
lame --quiet -b 64 --add-id3v2 --tt "Night swim" --ta "Ana" --ty 2021 "$work/tone.wav" song.mp3
sox -n -r 22050 -c 1 "$work/mono.wav" synth 1.2 sine 300 vol 0.5
lame --quiet -t -b 32 --id3v1-only --tt "Mono" "$work/mono.wav" plain.mp3

# GIF (animated, local palettes), BMP (24-bit, and 8-bit with a palette),
# WAV with a title, AVI, WebP.
ff -f lavfi -i "testsrc=duration=0.3:size=48x32:rate=10" animated.gif
"$IM" "$work/photo.ppm" -resize 40x30 -type TrueColor bmp3:photo24.bmp
"$IM" "$work/photo.ppm" -resize 37x21 -colors 16 -type Palette bmp3:palette8.bmp
sox -n -r 8000 -c 1 -b 16 "$work/plain.wav" synth 0.4 sine 500 vol 0.3
ff -i "$work/plain.wav" -metadata title="Voice memo" -metadata artist="Ana" -bitexact memo.wav
ff -f lavfi -i "testsrc=duration=0.5:size=64x48:rate=10" -c:v mjpeg -q:v 8 clip.avi
ff -i "$work/photo.ppm" -vf scale=64:48 -c:v libwebp -quality 60 photo.webp

# Ogg: Vorbis with its comments, and Opus.
sox "$work/mono.wav" -b 16 "$work/mono16.wav"
oggenc --quiet -s 5 -q 0 -t "Rain" -a "Ana" -d 2020-05-01 -o song.ogg "$work/mono16.wav"
ff -i "$work/mono16.wav" -c:a libopus -b:a 16k voice.opus

# TIFF: LZW-compressed in strips with a camera's tags, and a two-page
# tiled one in big-endian order.
"$IM" "$work/photo.ppm" -resize 64x48 -compress lzw -define tiff:rows-per-strip=8 "$work/strips.tif"
exiftool -q -o camera.tif -Make=NIKON -Model="COOLPIX P7000" "-DateTimeOriginal=2019:03:02 11:00:00" "$work/strips.tif"
"$IM" "$work/photo.ppm" -resize 40x30 \( +clone -negate \) -define tiff:endian=msb -define tiff:tile-geometry=16x16 pages.tif
# BigTIFF (64-bit offsets) copies of both, the second big-endian.
tiffcp -8 camera.tif camera-big.tif
tiffcp -8 -B pages.tif pages-big.tif

# Matroska with a title (ffmpeg writes a known-size segment with cues),
# WebM (VP9 and Opus), and a Matroska written to a pipe (unknown sizes).
ff "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 32k -metadata title="Hike" -t 1 clip.mkv
ff "${src[@]}" -c:v libvpx-vp9 -deadline realtime -b:v 50k -c:a libopus -b:a 16k -t 1 clip.webm
ff "${src[@]}" -c:v libx264 -preset ultrafast -an -t 1 -f matroska - >live.mkv

# HEIC and AVIF by libheif, the HEIC carrying a phone's EXIF.
"$IM" "$work/photo.ppm" -resize 64x48 "$work/phone.jpg"
exiftool -q -overwrite_original -Make=Apple "-Model=iPhone 12" "-DateTimeOriginal=2022:08:01 18:00:00" "$work/phone.jpg"
heif-enc -q 30 -o photo.heic "$work/phone.jpg" >/dev/null
heif-enc -A -q 30 -o photo.avif "$work/phone.jpg" >/dev/null

# FLAC: stereo with its tags (the encoder's own), mono 8-bit.
sox "$work/tone.wav" -b 16 "$work/short.wav" trim 0 0.3
flac --silent -f -5 -T TITLE="Waves" -T ARTIST="Ana" -o song.flac "$work/short.wav"
sox "$work/mono.wav" -b 8 "$work/mono8.wav"
# Small blocks: over a hundred frames, so that frame numbers take one and
# two bytes.
flac --silent -f -8 --blocksize=192 -o mono8.flac "$work/mono8.wav"

ls -l "$out"
