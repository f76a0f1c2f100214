#!/usr/bin/env bash
# Runs the examples of the READMEs as a reader would: every ```sh block of a README, in order, in one
# shell started at the project root, with a fresh temporary folder as TMPDIR and HOME. A README
# passes when its blocks end with status 0 within the time limit.
#   readme_examples.sh [README.md ...]     (default: every README.md of the project)
# Exits 77 (skipped) when build/main holds no built tree, 1 when any README fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
limit=${README_EXAMPLE_SECONDS:-240}

if [[ ! -x build/main/tools/zapitest/zapitest ]]; then
  echo "readme examples: build/main is not built; run 'bash scripts/main.sh' or scripts/check.sh first"
  exit 77
fi

if (($# == 0)); then
  mapfile -t readmes < <(git ls-files '*README.md' 2>/dev/null || find . -name README.md -not -path './build/*')
else
  readmes=("$@")
fi

passed=0
failed=0
for readme in "${readmes[@]}"; do
  script=$(awk '/^```sh[[:space:]]*$/ {inside = 1; next} /^```/ {inside = 0; next} inside {print}' "$readme")
  [[ -n "$script" ]] || continue
  scratch=$(mktemp -d)
  started=$(date +%s)
  # A session of its own, so whatever an example leaves running is ended with it.
  TMPDIR=$scratch HOME=$scratch setsid timeout -k 5 "$limit" bash -euo pipefail -c "$script" \
    >"$scratch.out" 2>&1 </dev/null &
  session=$!
  wait "$session"
  status=$?
  pkill -KILL -s "$session" 2>/dev/null
  took=$(($(date +%s) - started))
  if ((status == 0)); then
    passed=$((passed + 1))
    echo "ok    $readme (${took} s)"
  else
    failed=$((failed + 1))
    echo "FAIL  $readme (status $status after ${took} s); its output ends:"
    tail -n 25 "$scratch.out" | sed 's/^/      /'
  fi
  rm -rf "$scratch" "$scratch.out"
done
echo "readme examples: $passed passed, $failed failed"
((failed == 0))
