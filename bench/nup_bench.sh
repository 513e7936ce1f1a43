#!/usr/bin/env bash
# Unpacking ".nup" packages side by side with the reference tools, on the same
# data in one run:
#   zstd entries    against `zstd -d` of the same frames to files
#   stored entries  against `cp` of the same bytes
#   100,000 small files against `tar -x` of an archive holding the same files
# Reports wall time, throughput ratio (ours / reference) and peak memory. Each
# pair runs ROUNDS times, alternating, after a sync; the median counts.
#
#   bench/nup_bench.sh [build folder]  (MIB=1024 SMALL_FILES=100000 ROUNDS=5 SMALL_ROUNDS=2 BENCH_DIR=... NUPGEN=...)
# The size shrinks when the disk is short. Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
mib=${MIB:-1024}
small_files=${SMALL_FILES:-100000}
rounds=${ROUNDS:-5}
# Removing 200,000 files between rounds is slow on some disks: fewer rounds there.
small_rounds=${SMALL_ROUNDS:-2}
work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/nup-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# NUPGEN: another build's nupgen (say, the one before a change) in place of this build's.
if [[ -n ${NUPGEN:-} ]]; then
  gen=$NUPGEN
else
  cmake --build "$build" --target nupgen >/dev/null
  gen=$build/support/nupgen
fi
for tool in zstd cp tar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

# The stored case needs the most: package, exported bytes and two copies (4 x size).
free_mib=$(( $(df --output=avail -B1M "$work" | tail -n 1) ))
want_mib=$(( 4 * mib + 1024 ))
if (( free_mib < want_mib )); then
  mib=$(( (free_mib - 1024) / 4 / 64 * 64 ))
  if (( mib < 64 )); then echo "not enough disk space in $work (${free_mib} MiB free)" >&2; exit 1; fi
  echo "disk short: scaled down to ${mib} MiB"
fi

# run LABEL CMD...: one timed run; prints "seconds peak_kib"
timed() {
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null
  cat "$work/time.txt"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# compare NAME BYTES OURS_OUT REF_OUT OURS_CMD -- REF_CMD
compare() {
  local name=$1 bytes=$2 ours_out=$3 ref_out=$4
  shift 4
  local ours=() ref=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  ref=("$@")
  : >"$work/ours.txt"
  : >"$work/ref.txt"
  # One warm-up of each brings the inputs into the page cache.
  for round in $(seq 0 "$rounds"); do
    rm -rf "$ours_out" "$ref_out"
    mkdir -p "$ref_out"
    local o r
    o=$(timed "${ours[@]}")
    r=$(timed "${ref[@]}")
    if (( round > 0 )); then
      echo "$o" >>"$work/ours.txt"
      echo "$r" >>"$work/ref.txt"
    fi
  done
  rm -rf "$ours_out" "$ref_out"
  local ot rt om rm_
  ot=$(cut -d' ' -f1 "$work/ours.txt" | median)
  rt=$(cut -d' ' -f1 "$work/ref.txt" | median)
  om=$(cut -d' ' -f2 "$work/ours.txt" | sort -n | tail -n 1)
  rm_=$(cut -d' ' -f2 "$work/ref.txt" | sort -n | tail -n 1)
  awk -v n="$name" -v b="$bytes" -v ot="$ot" -v rt="$rt" -v om="$om" -v rm="$rm_" 'BEGIN {
    mb = b / 1048576
    printf "%-11s %6.0f MiB  ours %6.2f s %8.1f MiB/s %7.1f MiB peak | ref %6.2f s %8.1f MiB/s %7.1f MiB peak | ratio %.2f\n",
      n, mb, ot, mb / ot, om / 1024, rt, mb / rt, rm / 1024, rt / ot }'
}

echo "size: ${mib} MiB of zstd and stored entries (${rounds} rounds), ${small_files} small files (${small_rounds} rounds); median"

"$gen" zstd "$work/z.nup" --mib "$mib" --files 16 --frames 4
"$gen" blobs "$work/z.nup" "$work/zb"
compare zstd $(( mib << 20 )) "$work/o" "$work/r" "$gen" unpack "$work/z.nup" "$work/o" -- \
  zstd -d -q -f "$work"/zb/*.zst --output-dir-flat "$work/r"
rm -rf "$work/z.nup" "$work/zb"

# Peak memory stays flat as the package grows: the same layout at a quarter of the size.
"$gen" zstd "$work/q.nup" --mib $(( mib / 4 )) --files 16 --frames 4
q=$(timed "$gen" unpack "$work/q.nup" "$work/o")
rm -rf "$work/q.nup" "$work/o"
echo "zstd at $(( mib / 4 )) MiB: peak $(awk -v k="${q#* }" 'BEGIN { printf "%.1f", k / 1024 }') MiB"

# Stored contents at page-aligned offsets, as cp's whole files are, and at
# the unaligned offsets a package packed tight has (the kernel copies those slower).
for align in 4096 1; do
  "$gen" stored "$work/s.nup" --mib "$mib" --files 16 --align "$align"
  "$gen" blobs "$work/s.nup" "$work/sb"
  compare "stored/$align" $(( mib << 20 )) "$work/o" "$work/r" "$gen" unpack "$work/s.nup" "$work/o" -- \
    cp -r "$work/sb/." "$work/r"
  rm -rf "$work/s.nup" "$work/sb"
done

"$gen" small "$work/m.nup" --files "$small_files" --max-bytes 4096
"$gen" unpack "$work/m.nup" "$work/ref" >/dev/null
tar -cf "$work/m.tar" -C "$work/ref/base" exefs romfs
small_bytes=$(du -sb --apparent-size "$work/ref/base" | cut -f1)
rm -rf "$work/ref"
rounds=$small_rounds
compare small "$small_bytes" "$work/o" "$work/r" "$gen" unpack "$work/m.nup" "$work/o" -- \
  tar -xf "$work/m.tar" -C "$work/r"
