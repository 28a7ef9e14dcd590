#!/usr/bin/env bash
# Runs the tests:
#
#   scripts/test.sh [PRESET...]
#
# Without presets, every test: native, native-asan, the thread tests under
# native-tsan, the i386 build (native32) under qemu-i386-static, win64 under
# wine64 with Xvfb, the shipping win32 build under 32-bit Wine in a QEMU
# guest (scripts/vm-test.sh) after its static checks, and the fuzz targets'
# regression inputs and smoke runs, after the set-up of everything. With
# presets (those, and fuzz), sets up, builds and tests only those.
#
# Each preset is one stage: its build, then its tests. Two stages run at a
# time, the longest first, so that what one leaves of the processors (Wine
# waiting, a serial test) goes to the other. A stage's output goes to
# build/test-logs/STAGE.log and is printed whole when the stage ends; the
# run ends with a table of the stages' times. Exits non-zero when any stage
# fails, after running them all.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
# Clones of the checkout share ccache's results: paths under it count
# relative to it, and the build directory is not hashed (the debug
# information of a result from the cache names the build directory of the
# clone that compiled it first).
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true

# Every stage, the longest first.
all_stages=(win32 win64 native32 native-asan fuzz native native-tsan)
slots=2

# --- Stages: each builds its preset and runs its tests ----------------------

stage_native() {
  scripts/build.sh native && ctest --preset native -j2
}
stage_native-asan() {
  scripts/build.sh native-asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --preset native-asan -j2
}
stage_native-tsan() {
  scripts/build.sh native-tsan && ctest --preset native-tsan
}
stage_native32() {
  scripts/build.sh native32 && ctest --preset native32 -j2
}
# The Windows suites the shipping 32-bit DLL runs in the guest (stage
# win32: integration, the real dialogs, the save matrix, the self-extractor)
# are left to it; the 64-bit twin runs the rest, its own decoding paths and
# the real message boxes among them, once. As in the guest's lanes, one
# wineserver stays up for the whole run: otherwise each program started more
# than 3 s after the last one ended starts a server of its own, as one may
# be ending.
stage_win64() {
  scripts/build.sh win64 && cmake/wine-run.sh --make-prefix || return
  local wineserver=/usr/lib/wine/wineserver status=0 started=0
  export WINEPREFIX=$root/build/wineprefix
  "$wineserver" -p && started=1  # status 2: one is up already, and is left so
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --preset win64 -E '^(integration|dialogs|save_matrix|sfx)$' || status=$?
  ((started == 0)) || "$wineserver" -k
  return "$status"
}
# The guest image (made once per machine) is made while the build runs.
stage_win32() {
  local image built=0
  scripts/vm-image.sh >/dev/null &
  image=$!
  scripts/build.sh win32 || built=$?
  wait "$image" || return 1
  ((built == 0)) && scripts/vm-test.sh
}
# Every target over its seeds and regression inputs, then a short smoke run
# each from a fixed seed (scripts/fuzz.sh runs longer campaigns).
stage_fuzz() {
  scripts/fuzz.sh all 0 && scripts/fuzz.sh all smoke
}

# --- Which stages -----------------------------------------------------------

stages=()
setup_presets=()  # none: everything, as a fresh machine needs it
if (($# > 0)); then
  for preset in "$@"; do
    if ! declare -F "stage_$preset" >/dev/null; then
      echo "usage: ${0##*/} [PRESET...]   (presets: ${all_stages[*]})" >&2
      exit 2
    fi
  done
  for stage in "${all_stages[@]}"; do
    for preset in "$@"; do
      if [[ $preset == "$stage" ]]; then stages+=("$stage"); break; fi
    done
  done
  setup_presets=("${stages[@]}")
else
  stages=("${all_stages[@]}")
fi

logs=$root/build/test-logs
started=$SECONDS
scripts/setup.sh --tests "${setup_presets[@]}" || exit 1
setup_time=$((SECONDS - started))
mkdir -p "$logs"

# --- Running them -----------------------------------------------------------

declare -A pid_of=() time_of=() status_of=()
running=0
# Waits for a stage to end, prints its log and records its result.
reap() {
  local pid stage result
  wait -n -p pid
  for stage in "${!pid_of[@]}"; do
    [[ ${pid_of[$stage]} == "$pid" ]] || continue
    unset "pid_of[$stage]"
    result=$(cat "$logs/$stage.result" 2>/dev/null || echo "1 ?")
    status_of[$stage]=${result% *}
    time_of[$stage]=${result#* }
    echo
    echo "== $stage: ended after ${time_of[$stage]} s, status ${status_of[$stage]}"
    cat "$logs/$stage.log"
  done
  running=$((running - 1))
}
for stage in "${stages[@]}"; do
  while ((running >= slots)); do reap; done
  echo "== $stage: started"
  rm -f "$logs/$stage.result"
  (
    begin=$SECONDS
    "stage_$stage" >"$logs/$stage.log" 2>&1
    echo "$? $((SECONDS - begin))" >"$logs/$stage.result"
  ) &
  pid_of[$stage]=$!
  running=$((running + 1))
done
while ((running > 0)); do reap; done

# --- Summary ----------------------------------------------------------------

echo
echo "== Times in seconds ($slots stages at a time)"
printf '  %-12s %5s\n' setup "$setup_time"
failed=()
for stage in "${stages[@]}"; do
  if [[ ${status_of[$stage]} == 0 ]]; then verdict=passed; else verdict=FAILED; failed+=("$stage"); fi
  printf '  %-12s %5s  %s\n' "$stage" "${time_of[$stage]}" "$verdict"
done
printf '  %-12s %5s\n' total "$((SECONDS - started))"
echo
if ((${#failed[@]} > 0)); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed: ${stages[*]}"
