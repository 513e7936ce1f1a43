#!/usr/bin/env bash
# Unpacks Debian's own sources of the libraries that Debian builds for Linux
# only (zstd, brotli, cpp-httplib), at the versions the Linux build links, into
# a cache folder outside the source tree; the Windows build compiles them from
# there. apt checks the signatures and digests of what it fetches. Other
# packages name the sources wanted by one of their binary packages (the
# tests' stand-ins for curl.exe and tar.exe: curl, libarchive-tools).
#   scripts/windows-sources.sh CACHE_DIR [PACKAGE...]
# Prints nothing and fetches nothing when the cache already holds them.
set -euo pipefail
cache=${1:?usage: $0 CACHE_DIR [PACKAGE...]}
shift
packages=("$@")
((${#packages[@]})) || packages=(libzstd-dev libbrotli-dev libcpp-httplib-dev)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# Each library's source package and version, read from the -dev package the
# Linux build uses.
for dev in "${packages[@]}"; do
  read -r source version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$dev")
  upstream=${version#*:}
  upstream=${upstream%-*}
  folder="$cache/$source"
  if [ -f "$folder/.version" ] && [ "$(cat "$folder/.version")" = "$version" ]; then
    continue
  fi
  rm -rf "$folder" "$cache/.fetch-$source"
  mkdir -p "$cache/.fetch-$source"
  # The exact version first. A mirror may serve the binary packages of an
  # update without its sources: then the newest source of the same upstream
  # release takes its place, and says so.
  candidates=("$version")
  while read -r other; do
    [ "$other" = "$version" ] || candidates+=("$other")
  done < <(apt-cache showsrc --only-source "$source" 2>/dev/null | sed -n 's/^Version: //p' |
    awk -v release="${version%-*}-" 'index($0, release) == 1' | sort -rVu)
  fetched=""
  for candidate in "${candidates[@]}"; do
    if (cd "$cache/.fetch-$source" && apt-get source -qq --only-source "$source=$candidate" >/dev/null 2>&1); then
      fetched=$candidate
      break
    fi
    rm -rf "${cache:?}/.fetch-$source"/*
  done
  if [ -z "$fetched" ]; then
    echo "cannot fetch the sources of $source $version (is there a deb-src entry? scripts/deps.sh windows adds one)" >&2
    exit 1
  fi
  [ "$fetched" = "$version" ] || echo "$source: the sources of $version are not served here; using $fetched (upstream $upstream)" >&2
  unpacked=$(find "$cache/.fetch-$source" -mindepth 1 -maxdepth 1 -type d | head -n1)
  mv "$unpacked" "$folder"
  echo "$version" >"$folder/.version"
  rm -rf "$cache/.fetch-$source"
done
