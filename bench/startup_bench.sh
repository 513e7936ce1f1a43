#!/usr/bin/env bash
# Start-up and idle cost of the launcher against a minimal WebKitGTK 4.1
# window (bench/startup/minimal_window.c, built here), each on a fresh virtual
# display, in one run, alternating:
#   background  exec to the page's dark background in the middle of the screen
#   text        exec to the home screen's text (a box of light pixels there)
#   cpu@Ns      processor time of the whole process tree by STARTUP_S
#   idle/10s    processor time of the tree in the IDLE_S after that, per 10 s
#   RSS, PSS    memory of the tree at the end
# Medians of ROUNDS, and each launcher's ratio to the minimal window. Several
# launchers may be given (before and after a change) to compare them in one run.
#
#   bench/startup_bench.sh [launcher...]  (ROUNDS=3 STARTUP_S=8 IDLE_S=10)
# Not part of the tests. Needs Xvfb, cc, and the X11 and WebKitGTK headers.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-3}
startup_s=${STARTUP_S:-8}
idle_s=${IDLE_S:-10}
launchers=("$@")
((${#launchers[@]})) || launchers=("$here/build/qm4-launcher")
work=$(mktemp -d "${TMPDIR:-/tmp}/startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/measure" "$here/bench/startup/measure.c" $(pkg-config --cflags --libs x11)
cc -O2 -o "$work/minimal" "$here/bench/startup/minimal_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

# run PROGRAM: one measured start on a display of its own, with a home,
# settings and caches of its own (so no run warms the next one's caches).
run() {
  local home display xvfb
  home=$(mktemp -d "$work/home.XXXXXX")
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -br -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  read -r -u "$fd" display
  exec {fd}>&-
  DISPLAY=:$display HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data \
    GDK_BACKEND=x11 "$work/measure" "$startup_s" "$idle_s" -- "$1"
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}

echo "load before: $(cat /proc/loadavg)"
names=(minimal "${launchers[@]}")
programs=("$work/minimal" "${launchers[@]}")
for round in $(seq 1 "$rounds"); do
  for i in "${!programs[@]}"; do
    echo "$(run "${programs[$i]}")" >>"$work/result.$i"
  done
done
echo "load after:  $(cat /proc/loadavg)"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
col() { awk -v c="$2" '{print $c}' "$work/result.$1" | median; }
printf '%-40s %10s %10s %10s %10s %9s %9s\n' program background_ms text_ms "cpu@${startup_s}s_ms" idle/10s_ms RSS_MiB PSS_MiB
for i in "${!programs[@]}"; do
  bg=$(col "$i" 1) tx=$(col "$i" 2) cpu=$(col "$i" 3) idle=$(col "$i" 4) rss=$(col "$i" 5) pss=$(col "$i" 6)
  printf '%-40s %10s %10s %10s %10.0f %9.0f %9.0f\n' "${names[$i]}" "$bg" "$tx" "$cpu" \
    "$(echo "$idle * 10 / $idle_s" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$(echo "$pss / 1024" | bc -l)"
done
ref_bg=$(col 0 1) ref_tx=$(col 0 2) ref_cpu=$(col 0 3) ref_idle=$(col 0 4) ref_pss=$(col 0 6)
for i in "${!launchers[@]}"; do
  j=$((i + 1))
  ratio() { echo "scale=2; $1 / ($2 + 0.0001)" | bc -l; }
  echo "${launchers[$i]}: background $(ratio "$(col $j 1)" "$ref_bg")x, text $(ratio "$(col $j 2)" "$ref_tx")x" \
    "(text $(( $(col $j 2) - $(col $j 1) )) ms after background), cpu $(ratio "$(col $j 3)" "$ref_cpu")x," \
    "idle $(ratio "$(col $j 4)" "$ref_idle")x, PSS $(ratio "$(col $j 6)" "$ref_pss")x"
done
