#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links, from Debian's own
# sources, and caches each build in a folder outside the checkout:
#   zlib + libpng + libjpeg-turbo  (image decoding for wxMSW's PNG/JPEG handlers)
#   wxMSW                          (static, only the parts the wizard uses)
#   GoogleTest                     (from /usr/src/googletest)
#
# Each folder is named after the upstream version and a hash of its recipe
# (Debian source version, build flags, compiler, the folders it builds on), so
# a changed recipe builds anew beside the old one and an unchanged one is
# reused at once. A build is staged in a temporary folder and renamed into
# place only when complete, so an interrupted build is never picked up.
#
# Needs the packages and the deb-src entry that scripts/build-windows.sh
# installs. Prints the prefixes as shell assignments on stdout (progress goes
# to stderr):
#   WINDEPS_IMAGE_PREFIX=...  WINDEPS_WX_PREFIX=...  WINDEPS_GTEST_PREFIX=...
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/mingw-w64-x86_64.cmake
root=${KALVERO_WINDEPS:-/opt/kalvero-windeps}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
jobs=${KALVERO_WINDEPS_JOBS:-2}

log() { echo "windows-deps: $*" >&2; }

mkdir -p "$root"
root=$(cd "$root" && pwd -P)
# One builder at a time; a second caller waits and then finds the cache.
exec 9>"$root/.lock"
flock 9
# Stages left by an interrupted build (we hold the lock, so none is live).
rm -rf "$root"/.stage-*

src_version() {
  local v
  v=$(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -1)
  [ -n "$v" ] || { log "no deb-src entry for $1 (run scripts/build-windows.sh)"; exit 1; }
  echo "$v"
}
upstream() { local v=${1#*:}; v=${v%-*}; echo "${v%+dfsg*}" | sed 's/\.dfsg$//'; }
recipe_hash() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }

compiler_id="$($cxx --version | head -1) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || true)"

# Runs "$2" (a function) in a fresh stage and renames the staged install of
# prefix $1 into place. The function gets the stage folder as $stage and must
# install with DESTDIR=$stage/root.
build_into() {
  local prefix=$1 fn=$2
  stage=$(mktemp -d "$root/.stage-XXXXXX")
  log "building $(basename "$prefix") (log: $stage/build.log)"
  local t0=$SECONDS
  # Not in an "if": errexit would be off for the whole recipe there.
  local rc=0
  set +e
  (set -e; cd "$stage"; "$fn") >"$stage/build.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    log "build of $(basename "$prefix") failed; last lines of its log:"
    tail -40 "$stage/build.log" >&2
    exit 1
  fi
  mv "$stage/root$prefix" "$prefix"
  cp "$stage/build.log" "$prefix/.build.log"
  rm -rf "$stage"
  log "built $(basename "$prefix") in $((SECONDS - t0)) s"
}

fetch_source() { # package -> prints the unpacked folder
  apt-get source -qq "$1" >/dev/null 2>&1 || apt-get source "$1" >&2
  find . -maxdepth 1 -mindepth 1 -type d -name "$2*" | head -1
}

# --- zlib, libpng, libjpeg-turbo: one prefix ---------------------------------
zlib_v=$(src_version zlib)
png_v=$(src_version libpng1.6)
jpeg_v=$(src_version libjpeg-turbo)
jpeg_cmake_flags="-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DCMAKE_BUILD_TYPE=Release"
png_configure_flags="--disable-shared --enable-static"
image_key=$(recipe_hash image "$zlib_v" "$png_v" "$jpeg_v" "$jpeg_cmake_flags" "$png_configure_flags" "$compiler_id")
image_prefix=$root/imagelibs-zlib$(upstream "$zlib_v")-png$(upstream "$png_v")-jpeg$(upstream "$jpeg_v")-$image_key

build_imagelibs() {
  local dest=$stage/root$image_prefix
  local zdir pdir jdir
  zdir=$(fetch_source zlib zlib-)
  (cd "$zdir" && CHOST=$host CC=$cc AR=$host-ar RANLIB=$host-ranlib ./configure --static --prefix="$image_prefix" \
    && make -j"$jobs" libz.a && make install DESTDIR="$stage/root")
  pdir=$(fetch_source libpng1.6 libpng1.6-)
  # shellcheck disable=SC2086
  (cd "$pdir" && ./configure --host=$host --prefix="$image_prefix" $png_configure_flags CC=$cc \
    CPPFLAGS="-I$dest/include" LDFLAGS="-L$dest/lib" && make -j"$jobs" && make install DESTDIR="$stage/root")
  jdir=$(fetch_source libjpeg-turbo libjpeg-turbo-)
  # shellcheck disable=SC2086
  cmake -S "$jdir" -B jpeg-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$image_prefix" $jpeg_cmake_flags
  cmake --build jpeg-build -j"$jobs"
  DESTDIR="$stage/root" cmake --install jpeg-build
  rm -rf "$dest/share/doc" "$dest/share/man" "$dest/bin"
  rm -f "$dest"/lib/*.la
}
[ -d "$image_prefix" ] || build_into "$image_prefix" build_imagelibs

# --- wxMSW -------------------------------------------------------------------
wx_v=$(src_version wxwidgets3.2)
# Static, Unicode, and nothing the wizard does not use: no XML/XRC/HTML, no
# AUI/property grid/ribbon/rich text/styled text, no web view, media,
# sockets or OpenGL. The image handlers for PNG and JPEG use the libraries
# above. Debian's source ships no bundled libpng, which wxSVG would need.
wx_configure_flags="--with-msw --disable-shared --enable-unicode --disable-debug_info \
--disable-svg --with-libpng=sys --with-libjpeg=sys --with-zlib=sys --without-libtiff \
--without-liblzma --without-libcurl --without-opengl --with-regex=builtin --without-expat \
--disable-xrc --disable-html --disable-htmlhelp --disable-aui --disable-propgrid \
--disable-ribbon --disable-richtext --disable-stc --disable-webview --disable-mediactrl \
--disable-sockets --disable-ipc --disable-protocols --disable-url --disable-fs_inet \
--disable-webrequest --disable-tests --without-subdirs --disable-precomp-headers"
wx_key=$(recipe_hash wx "$wx_v" "$wx_configure_flags" "$compiler_id" "$image_prefix")
wx_prefix=$root/wxmsw-$(upstream "$wx_v")-$wx_key

build_wx() {
  local wdir
  wdir=$(fetch_source wxwidgets3.2 wxwidgets3.2-)
  mkdir wx-build
  # shellcheck disable=SC2086
  (cd wx-build && "../$wdir/configure" --host=$host --build="$(gcc -dumpmachine)" --prefix="$wx_prefix" \
    $wx_configure_flags CC=$cc CXX=$cxx CFLAGS=-O2 CXXFLAGS=-O2 \
    CPPFLAGS="-I$image_prefix/include" LDFLAGS="-L$image_prefix/lib" \
    && make -j"$jobs" && make install DESTDIR="$stage/root")
  rm -rf "$stage/root$wx_prefix/share/locale"
}
[ -d "$wx_prefix" ] || build_into "$wx_prefix" build_wx

# --- GoogleTest ----------------------------------------------------------------
gtest_v=$(dpkg-query -W -f='${Version}' googletest)
gtest_cmake_flags="-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DCMAKE_BUILD_TYPE=Release"
gtest_key=$(recipe_hash gtest "$gtest_v" "$gtest_cmake_flags" "$compiler_id")
gtest_prefix=$root/googletest-$(upstream "$gtest_v")-$gtest_key

build_gtest() {
  # shellcheck disable=SC2086
  cmake -S /usr/src/googletest -B gtest-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" $gtest_cmake_flags
  cmake --build gtest-build -j"$jobs"
  DESTDIR="$stage/root" cmake --install gtest-build
}
[ -d "$gtest_prefix" ] || build_into "$gtest_prefix" build_gtest

echo "WINDEPS_IMAGE_PREFIX=$image_prefix"
echo "WINDEPS_WX_PREFIX=$wx_prefix"
echo "WINDEPS_GTEST_PREFIX=$gtest_prefix"
