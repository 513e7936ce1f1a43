#!/usr/bin/env bash
# Builds every fuzz target and runs them side by side (FUZZ_JOBS at a time,
# default one per core), each for a bounded time (FUZZ_SECONDS, default 60)
# on a copy of its seed corpus. Fails on any crash, leak or hang, and then
# prints the failing target's whole report.
#
# Each target works in its own folder, $build/runs/<target>/ (emptied at the
# start of every run): the corpus it grew, its log and any crash, leak or
# timeout input it left (crash-*, leak-*, timeout-*), to replay with
#   $build/<target> $build/runs/<target>/crash-...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_BUILD:-$here/../build-fuzz}
seconds=${FUZZ_SECONDS:-60}
CC=clang-16 CXX=clang++-16 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
build=$(cd "$build" && pwd)
runs=$build/runs
# Reports name functions and lines when a symbolizer is installed.
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v "$symbolizer")}
    break
  fi
done

shopt -s nullglob
names=()
for src in "$here"/*_fuzz.cpp; do names+=("$(basename "$src" .cpp)"); done

# One target: a fresh folder, the seed corpus, then libFuzzer with its
# artefacts kept in that folder. The exit status is the fuzzer's.
fuzz_one() {
  local name=$1 dir=$runs/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$dir/corpus/"
  cd "$dir"
  "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$dir/" corpus >"$dir/log" 2>&1
}

jobs=${FUZZ_JOBS:-$(nproc)}
echo "fuzzing ${#names[@]} targets for ${seconds}s each, $jobs at a time (work in $runs)"
declare -A running=()  # pid -> target
failed=()
# Waits for one target to end and records how it ended.
reap_one() {
  local pid
  if wait -n -p pid "${!running[@]}"; then
    echo "fuzzed ${running[$pid]}: $(tail -n 1 "$runs/${running[$pid]}/log")"
  else
    failed+=("${running[$pid]}")
  fi
  unset "running[$pid]"
}
for name in "${names[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do reap_one; done
  fuzz_one "$name" &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do reap_one; done

for name in "${failed[@]}"; do
  echo "==== $name failed; its whole report ($runs/$name/log):" >&2
  cat "$runs/$name/log" >&2
  for artefact in "$runs/$name"/crash-* "$runs/$name"/leak-* "$runs/$name"/timeout-* "$runs/$name"/oom-*; do
    echo "==== input kept: $artefact" >&2
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing done"
