#!/usr/bin/env bash
# Line coverage of src/ from clang's source-based coverage: scripts/coverage.sh
# Builds the coverage preset, runs the whole test suite and replays the fuzz
# corpora (build/fuzz/corpus, the seeds and fuzz/regressions) through the
# uninstrumented-for-fuzzing targets, then prints the coverage of src/ by the
# tests, by the fuzz inputs, and by both. Profiles and the HTML report land
# in build/coverage/report. Failing tests are reported, not fatal: a
# coverage figure is still wanted from a red suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=$root/build/coverage
report=$build/report

if [ ! -f "$build/build.ninja" ]; then cmake --preset coverage >/dev/null; fi
cmake --build --preset coverage
seeds=build/fuzz/seeds
if [ ! -f "$seeds/.stamp" ]; then
  rm -rf "$seeds" && fuzz/make_seeds.sh "$seeds" && touch "$seeds/.stamp"
fi

rm -rf "$report" && mkdir -p "$report/tests" "$report/fuzz"

echo "== coverage: the test suite"
tests_status=0
LLVM_PROFILE_FILE="$report/tests/%p-%m.profraw" ctest --preset coverage || tests_status=$?

echo "== coverage: the fuzz inputs"
for t in open tags text host; do
  dirs=()
  for d in "build/fuzz/corpus/$t" "$seeds/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  count=$(find "${dirs[@]}" -type f | wc -l)
  echo "fuzz_$t: $count inputs"
  # Files rather than directories: libFuzzer runs each once and stops.
  find "${dirs[@]}" -type f -print0 |
    LLVM_PROFILE_FILE="$report/fuzz/%p-%m.profraw" \
      xargs -0 -r -n 500 "$build/bin/fuzz_$t" -close_fd_mask=3 >/dev/null 2>&1 ||
    echo "fuzz_$t: an input failed (replay it under the fuzz preset)"
done

for set in tests fuzz; do
  llvm-profdata merge -sparse "$report/$set"/*.profraw -o "$report/$set.profdata"
done
llvm-profdata merge -sparse "$report/tests.profdata" "$report/fuzz.profdata" \
  -o "$report/all.profdata"

# Every instrumented binary that ran: the module, the programs, the tests.
objects=()
for f in "$build"/bin/*; do
  if [ -f "$f" ] && [ -x "$f" ] && head -c 4 "$f" | grep -q 'ELF'; then
    [ ${#objects[@]} -eq 0 ] && objects+=("$f") || objects+=(-object "$f")
  fi
done

summary() {  # NAME PROFDATA
  llvm-cov report "${objects[@]}" -instr-profile="$2" "$root/src" \
    >"$report/$1.txt" 2>/dev/null
  awk -v name="$1" '/^TOTAL/ {
    printf "  %-6s lines %s of %s (%s), functions %s, regions %s, branches %s\n",
           name, $8 - $9, $8, $10, $7, $4, $13 }' "$report/$1.txt"
}
echo
echo "== Coverage of src/ (details in $report/*.txt, HTML in $report/html)"
summary tests "$report/tests.profdata"
summary fuzz "$report/fuzz.profdata"
summary all "$report/all.profdata"
llvm-cov show "${objects[@]}" -instr-profile="$report/all.profdata" "$root/src" \
  -format=html -output-dir="$report/html" 2>/dev/null
[ "$tests_status" -eq 0 ] || echo "coverage: some tests failed under the coverage build"
