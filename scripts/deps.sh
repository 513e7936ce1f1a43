#!/usr/bin/env bash
# Installs whatever of the given package group is missing (Debian 12, as root).
# A warm machine with everything present starts at once: apt is not touched.
#   scripts/deps.sh run|test|windows
set -euo pipefail

run_packages=(cmake ninja-build g++ pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev libfmt-dev
  nlohmann-json3-dev libzstd-dev libbrotli-dev libssl-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  curl ca-certificates libarchive-tools xvfb xauth fonts-dejavu-core fonts-cantarell fonts-wqy-microhei)
test_packages=("${run_packages[@]}" libbenchmark-dev zstd clang-16 libclang-rt-16-dev x11-utils openssl chromium
  x11-apps netpbm xdotool)
# The Windows cross-build: mingw-w64's compiler, wine to run its tests, and
# apt's source tools for the libraries Debian builds for Linux only (their
# sources come from Debian's own source packages, checked by apt), and
# netpbm for the executable's icon. The tests' stand-ins for curl.exe and
# tar.exe are built from the sources of the Linux curl and bsdtar, with
# mingw-w64's zlib.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine64 dpkg-dev libfmt-dev nlohmann-json3-dev netpbm
  googletest libzstd-dev libbrotli-dev libcpp-httplib-dev curl libarchive-tools libz-mingw-w64-dev)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  *) echo "usage: $0 run|test|windows" >&2; exit 2 ;;
esac

# `apt-get source` needs a deb-src twin of each of the machine's Debian
# entries; it is written once, beside them.
sources_changed=0
if [ "$1" = windows ]; then
  twin=/etc/apt/sources.list.d/qm4-debian-src.sources
  if [ ! -e "$twin" ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -n '/^Types:/s/.*/Types: deb-src/p; /^Types:/!p' /etc/apt/sources.list.d/debian.sources >"$twin"
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/qm4-debian-src.list
    fi
    sources_changed=1
  fi
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The page tests run on Node (18 or newer: Debian 12's own) with npm; the
# machine may already have its own build of both, which is used as it is.
if [ "${1}" = test ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if ((${#missing[@]} || sources_changed)); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
