#!/usr/bin/env bash
# Installs whatever of the given package group is missing (Debian 12, as root).
# A warm machine with everything present starts at once: apt is not touched.
#   scripts/deps.sh run|test
set -euo pipefail

run_packages=(cmake ninja-build g++ pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev libfmt-dev
  nlohmann-json3-dev libzstd-dev libbrotli-dev libssl-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  curl ca-certificates libarchive-tools xvfb xauth fonts-dejavu-core fonts-cantarell fonts-wqy-microhei)
test_packages=("${run_packages[@]}" libbenchmark-dev zstd clang-16 libclang-rt-16-dev x11-utils openssl chromium
  x11-apps netpbm xdotool)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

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
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
