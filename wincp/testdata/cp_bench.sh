#!/usr/bin/env bash
# Times cp.exe against wine's own xcopy and copy on the same data under wine: 5,000 small files in
# one folder and one 1 GiB file, every tool on a fresh target, the tools interleaved round by round
# so that a busy machine weighs on all of them alike. Prints the median of each and cp's ratios.
# Usage: cp_bench.sh <wine-run.sh> <cp.exe> [rounds]
set -euo pipefail
wine_run=$1 cp_exe=$2 rounds=${3:-3}
work=$(mktemp -d /tmp/cp_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making 5000 small files and one 1 GiB file in $work ..."
mkdir small
/usr/bin/python3 - <<'PY'
import os, random
random.seed(7)
for i in range(5000):
    with open(f"small/f{i:04d}.dat", "wb") as f:
        f.write(os.urandom(random.randint(100, 8000)))
PY
head -c $((1 << 30)) /dev/urandom >big
sync

now_ns() { date +%s%N; }
# One timed run: the tool's name, then its command. The target folder out is made afresh beforehand
# (untimed); with the tool name's prefix "new:" it is left for the tool to make.
declare -A times
run() {
  local tool=$1; shift
  rm -rf out
  if [[ $tool == new:* ]]; then tool=${tool#new:}; else mkdir out; fi
  local start end
  start=$(now_ns)
  "$wine_run" "$@" </dev/null >/dev/null 2>&1 || { echo "$tool failed" >&2; exit 1; }
  end=$(now_ns)
  times[$tool]+="$(( (end - start) / 1000000 )) "
}
check_small() { diff -r small out >/dev/null || { echo "$1 copied the small files wrongly" >&2; exit 1; }; }
check_big() { cmp -s big "$2" || { echo "$1 copied the big file wrongly" >&2; exit 1; }; }

small_cp() { run new:small_cp "$cp_exe" -r small out; check_small cp.exe; }
small_xcopy() { run new:small_xcopy xcopy 'small\*' 'out\' /e /i /q /y; check_small xcopy; }
small_copy() { run small_copy cmd /c copy /y 'small\*' 'out\'; check_small copy; }
big_cp() { run big_cp "$cp_exe" big out/big; check_big cp.exe out/big; }
big_xcopy() { run big_xcopy xcopy big 'out\' /q /y; check_big xcopy out/big; }
big_copy() { run big_copy cmd /c copy /y big 'out\big'; check_big copy out/big; }

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

# One untimed pass so that every tool starts from a warm page cache and a running wine server.
small_cp; small_xcopy; small_copy; big_cp; big_xcopy; big_copy
times=()
order=(cp xcopy copy)
for ((round = 0; round < rounds; ++round)); do
  for ((k = 0; k < 3; ++k)); do
    tool=${order[$(( (round + k) % 3 ))]}
    "small_$tool"
    "big_$tool"
  done
  echo "round $((round + 1)) of $rounds done"
done
rm -rf out

for set in small big; do
  cp_ms=$(median <<<"${times[${set}_cp]}")
  xcopy_ms=$(median <<<"${times[${set}_xcopy]}")
  copy_ms=$(median <<<"${times[${set}_copy]}")
  label=$([[ $set == small ]] && echo "5000 small files" || echo "one 1 GiB file")
  printf '%-17s cp.exe %6d ms   xcopy %6d ms   copy %6d ms   cp/xcopy %.2fx   cp/copy %.2fx\n' \
    "$label" "$cp_ms" "$xcopy_ms" "$copy_ms" \
    "$(awk -v a="$cp_ms" -v b="$xcopy_ms" 'BEGIN {print a / b}')" "$(awk -v a="$cp_ms" -v b="$copy_ms" 'BEGIN {print a / b}')"
done
