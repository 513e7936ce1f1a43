#!/usr/bin/env bash
# Builds the Windows tests' stand-ins for the two programs Windows ships in
# System32 and wine does not: curl.exe (plain HTTP only: no TLS, no other
# protocol) and tar.exe (libarchive's bsdtar, reading zip with deflate), from
# Debian's own sources of curl and libarchive at the versions of this
# machine's packages, with Debian's mingw-w64 zlib.
#   scripts/windows-tools.sh BUILD_DIR
# Leaves BUILD_DIR/bin/curl.exe and BUILD_DIR/bin/tar.exe. Builds nothing when
# they are there for the same sources and the same script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: $0 BUILD_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
sources="$out/../_sources"
"$here/windows-sources.sh" "$sources" curl libarchive-tools
sources=$(cd "$sources" && pwd)

answers="$here/../cmake/mingw-w64-tools-answers.cmake"
stamp="$(cat "$sources/curl/.version" "$sources/libarchive/.version") $(cat "$0" "$answers" | sha256sum | cut -d' ' -f1)"
if [ -f "$out/bin/.stamp" ] && [ "$(cat "$out/bin/.stamp")" = "$stamp" ] &&
  [ -f "$out/bin/curl.exe" ] && [ -f "$out/bin/tar.exe" ]; then
  exit 0
fi
# Built afresh: a folder configured by another version of this script (or
# copied from another checkout) would keep its old answers.
rm -rf "$out/bin" "$out/curl-build" "$out/libarchive-build"

# The configure checks that would run a program under wine are answered
# beforehand (in a file of their own), so none starts.
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64-x86_64.cmake" -C "$answers"
  -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
  -DCMAKE_C_FLAGS=-w -Wno-dev)
if command -v ccache >/dev/null; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${QM4_BUILD_JOBS:-$(nproc)}
zlib=/usr/x86_64-w64-mingw32

# The two are built side by side: their configure steps, a long series of
# small compilations one after the other, would each leave a processor idle.
#
# What the launcher asks of curl.exe is HTTP with redirects, retries, size and
# speed limits, a header and a user agent: everything else stays out.
build_curl() {
  cmake -S "$sources/curl" -B "$out/curl-build" "${common[@]}" -DBUILD_CURL_EXE=ON -DHTTP_ONLY=ON \
    -DCURL_ENABLE_SSL=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >/dev/null
  cmake --build "$out/curl-build" -j "$jobs" --target curl >/dev/null
}
build_curl &
curl_job=$!
# A failure on one side waits for the other before the script ends.
trap wait EXIT

# What it asks of tar.exe is to list and unpack zip archives.
cmake -S "$sources/libarchive" -B "$out/libarchive-build" "${common[@]}" -DENABLE_TAR=ON -DENABLE_CPIO=OFF \
  -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF -DENABLE_WERROR=OFF -DENABLE_ZLIB=ON \
  -DZLIB_INCLUDE_DIR="$zlib/include" -DZLIB_LIBRARY="$zlib/lib/libz.a" -DENABLE_OPENSSL=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF \
  -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF \
  -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF \
  -DENABLE_ICONV=OFF -DPOSIX_REGEX_LIB=NONE >/dev/null
cmake --build "$out/libarchive-build" -j "$jobs" --target bsdtar >/dev/null
wait "$curl_job"

mkdir -p "$out/bin"
cp "$out/curl-build/src/curl.exe" "$out/bin/curl.exe"
cp "$out/libarchive-build/bin/bsdtar.exe" "$out/bin/tar.exe"
x86_64-w64-mingw32-strip "$out/bin/curl.exe" "$out/bin/tar.exe"
echo "$stamp" >"$out/bin/.stamp"
