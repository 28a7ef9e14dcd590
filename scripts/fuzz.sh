#!/usr/bin/env bash
# Runs a fuzzing campaign: scripts/fuzz.sh [TARGET|all] [SECONDS|smoke]
# Builds the fuzz preset, makes the seeds, runs each target (open, text, ...)
# for SECONDS (default 600) over its corpus in build/fuzz/corpus/TARGET, and
# prints executions, coverage, findings and the CPU time it took. Findings
# land in build/fuzz/findings/TARGET; a target with findings fails the script.
# With SECONDS 0, runs each target over its committed regression inputs
# (fuzz/regressions/TARGET) and its seeds once, and stops. With "smoke"
# instead of SECONDS, runs each target for a fixed number of inputs from a
# fixed seed (about a minute each), from its seeds alone: the same inputs
# on every machine, so that a smoke run that passes here passes in CI.
# With FUZZ_KEEP_GOING=1, a campaign runs in a forked job that saves each
# finding and goes on, rather than stopping at the first.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
target=${1:-all}
seconds=${2:-600}
targets=(open tags text host)
declare -A smoke_runs=([open]=5000 [tags]=5000 [text]=100000 [host]=8000)
[ "$target" = all ] || targets=("$target")

if [ ! -f build/fuzz/build.ninja ]; then cmake --preset fuzz >/dev/null || exit 1; fi
cmake --build --preset fuzz || exit 1
seeds=build/fuzz/seeds
if [ ! -f "$seeds/.stamp" ] || [ fuzz/make_seeds.sh -nt "$seeds/.stamp" ] ||
   [ tests/interop/synth.py -nt "$seeds/.stamp" ]; then
  rm -rf "$seeds" && fuzz/make_seeds.sh "$seeds" && touch "$seeds/.stamp" || exit 1
fi

failed=()
for t in "${targets[@]}"; do
  binary=build/fuzz/bin/fuzz_$t
  corpus=build/fuzz/corpus/$t
  findings=build/fuzz/findings/$t
  regressions=fuzz/regressions/$t
  mkdir -p "$corpus" "$findings"
  log=build/fuzz/$t.log
  if [ "$seconds" = 0 ]; then
    inputs=("$seeds/$t"/*)
    [ -d "$regressions" ] && inputs+=("$regressions"/*)
    echo "== fuzz $t: ${#inputs[@]} regression and seed inputs"
    if ! "$binary" -close_fd_mask=2 "${inputs[@]}" >"$log" 2>&1; then
      tail -n 40 "$log"
      failed+=("$t")
    fi
    continue
  fi
  if [ "$seconds" = smoke ]; then
    # A fresh corpus each time, so that the run depends on nothing left over.
    smoke_corpus=build/fuzz/smoke/$t
    rm -rf "$smoke_corpus" && mkdir -p "$smoke_corpus"
    echo "== fuzz $t: smoke of ${smoke_runs[$t]} inputs"
    "$binary" "$smoke_corpus" "$seeds/$t" -seed=1 -runs="${smoke_runs[$t]}" -max_len=65536 \
      -timeout=60 -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"$log" 2>&1
  else
    dirs=("$corpus" "$seeds/$t")
    [ -d "$regressions" ] && dirs+=("$regressions")
    keep_going=()
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && keep_going=(-fork=1 -ignore_crashes=1)
    echo "== fuzz $t: $seconds s"
    TIMEFORMAT='%U %S'
    { time "$binary" "${dirs[@]}" "${keep_going[@]}" -max_total_time="$seconds" \
        -max_len=65536 -timeout=30 -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$findings/" >"$log" 2>&1; } 2>"$log.cpu"
  fi
  status=$?
  if [ -s "$log.cpu" ]; then
    awk '{ printf "cpu: %.0f s (user %.0f s, system %.0f s)\n", $1 + $2, $1, $2 }' "$log.cpu"
    rm -f "$log.cpu"
  fi
  grep -E '^#[0-9]+' "$log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$log"
  found=$(find "$findings" -type f | wc -l)
  echo "findings: $found (in $findings)"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    grep -E 'ERROR|invariant broken|SUMMARY' "$log" | head -n 5
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
