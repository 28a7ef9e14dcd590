#!/usr/bin/env bash
# Runs the tests of the win32 build, the shipping 32-bit Torvane.dll and the
# programs built with it:
#
#   scripts/vm-test.sh [CTEST OPTIONS...]     (after scripts/build.sh win32)
#
# Here, the checks of the files (static_module, notices, package) and the
# interop fixtures, which the reference tools and FFmpeg make. Then the rest
# (unit, message_boxes, integration, dialogs, interop, golden, sfx,
# save_matrix) in the guest of scripts/vm-run.sh under 32-bit Wine and
# Xvfb: the checkout is mounted there at its own path, so the build tree's
# test commands hold.
# The suites run in lanes, one a guest processor, each with an X server, a
# Wine prefix (linked from the image's) and so a wineserver and a desktop of
# its own, the longest suites first each in a lane alone; with CTEST OPTIONS,
# ctest runs the win32 test preset with them in one lane. The save matrix
# runs only its Windows programs in the guest; its checks with the Linux
# tools (wvunpack, wvtag, Python, FFmpeg) run here afterwards, on what the
# guest left in the build tree. Prints the guest's ctest output and exits
# non-zero when a test failed anywhere.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$repo"
[[ -f build/win32/CTestTestfile.cmake ]] || { echo "vm-test: build win32 first" >&2; exit 2; }
here='^(static_module|notices|package|interop_fixtures)$'

echo "== here: the files' checks and the fixtures"
ctest --preset win32 -R "$here" -j2

echo "== in the guest: 32-bit Wine"
share=$repo/build/win32/guest
rm -rf "$share"
mkdir -p "$share"
cpus=${TORVANE_VM_CPUS:-$(($(nproc) / 2))}
((cpus >= 1)) || cpus=1
[[ -n ${TORVANE_VM_CPUS:-} ]] || ((cpus <= 4)) || cpus=4
export TORVANE_VM_CPUS=$cpus

# The guest suites by their cost under emulation (seconds on one guest
# processor), dealt the longest first each to the lane with the least.
costs=(save_matrix:275 interop:130 sfx:105 integration:70 dialogs:62 golden:25 unit:20 message_boxes:10)
lanes=()
if (($# == 0)); then
  declare -a load=()
  for ((k = 0; k < cpus; k++)); do lanes[k]='' load[k]=0; done
  for entry in "${costs[@]}"; do
    least=0
    for ((k = 1; k < cpus; k++)); do ((load[k] < load[least])) && least=$k; done
    lanes[least]+="${lanes[least]:+|}${entry%%:*}"
    load[least]=$((load[least] + ${entry#*:}))
  done
fi

# Each lane: a Wine prefix of hard links to the image's (Wine replaces the
# files it changes), a wineserver that stays up throughout (otherwise every
# program started after 3 s without one starts a new server, which takes
# about 7 s under emulation), an X server, and ctest with a Testing
# directory of its own (ctest's logs there have fixed names).
{
  echo '#!/bin/bash'
  printf 'cd %q || exit 1\n' "$repo"
  cat <<'EOF'
export TORVANE_SAVE_MATRIX_PHASE=windows
lane() {
  local k=$1 status=0
  shift
  export WINEPREFIX=/root/lane-$k
  cp -al /root/.wine "$WINEPREFIX" || return 1
  wineserver -p || return 1
  mkdir -p build/win32/Testing
  unshare -m /bin/sh -c 'mount -t tmpfs lane build/win32/Testing && exec "$@"' lane \
    xvfb-run -n $((90 + k)) -s "-screen 0 1280x1024x24" ctest --preset win32 -FS interop "$@" \
    >"/share/lane-$k.log" 2>&1 || status=$?
  wineserver -k
  return "$status"
}
EOF
  if ((${#lanes[@]} == 0)); then
    printf 'lane 0 -E %q' "$here"
    printf ' %q' "$@"
    echo ' & pids=($!)'
  else
    echo 'pids=()'
    for ((k = 0; k < ${#lanes[@]}; k++)); do
      [[ -n ${lanes[k]} ]] || continue
      printf 'lane %d -R %q & pids+=($!)\n' "$k" "^(${lanes[k]})\$"
    done
  fi
  cat <<'EOF'
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for log in /share/lane-*.log; do echo "== ${log##*/}"; cat "$log"; done
exit "$status"
EOF
} >"$share/run.sh"
chmod +x "$share/run.sh"
matrix=build/win32/tests/save_matrix
rm -rf "$matrix"
started=$SECONDS
status=0
scripts/vm-run.sh "$share" "$repo" || status=$?
cat "$share/guest.log" 2>/dev/null || true
echo "vm-test: the guest ran for $((SECONDS - started)) s on $cpus processors, status $status"

if [[ -d $matrix/cases ]]; then
  echo "== here: the save matrix's checks"
  started=$SECONDS
  TORVANE_SAVE_MATRIX_PHASE=checks bash tests/interop/save_matrix.sh wine build/win32/bin \
    "$matrix" || status=1
  echo "vm-test: the save matrix's checks took $((SECONDS - started)) s"
fi
exit "$status"
