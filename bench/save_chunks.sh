#!/usr/bin/env bash
# Saves in chunks against the peer, whole commands side by side, each made
# as durable as the plug-in makes its saves (the file and its folder
# synced):
#
#   bench/save_chunks.sh BUILD_BIN_DIR WORK_DIR ROUNDS CPUS WAV...
#
# For each WAV and level (low, normal, high, high with extra): torvane-host
# encode, and `wavpack` (Debian's 5.6.0 on PATH, or $PEER) with the same
# mode, alternating, ROUNDS times, under `taskset -c CPUS`. Prints the
# median wall time of each, their ratio, the plug-in's CPU time, and the
# sizes of the plug-in's file and of its serial save (under taskset -c 0).
set -euo pipefail
bin=$(cd "$1" && pwd -P)
work=$2
rounds=$3
cpus=$4
shift 4
peer=${PEER:-wavpack}
mkdir -p "$work"
TIMEFORMAT='%R %U %S'
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
run_timed() { # OUT LOG COMMAND...: the command, then the file and folder synced
  local out=$1 log=$2
  shift 2
  rm -f "$out"
  { time { "$@" >/dev/null 2>&1 && sync "$out" "$(dirname "$out")"; }; } 2>>"$log"
}
printf '%-12s %-11s %9s %9s %7s %9s %12s %12s %8s\n' wav level plug_s peer_s ratio \
  plug_cpu chunks_B serial_B size+%
for wav in "$@"; do
  for level in low normal high high+x; do
    popts=() wopts=()
    case $level in
      low) popts=(--level low); wopts=(-f) ;;
      normal) ;;
      high) popts=(--level high); wopts=(-h) ;;
      high+x) popts=(--level high --extra); wopts=(-h -x) ;;
    esac
    : >"$work/plug.t"
    : >"$work/peer.t"
    for ((i = 0; i < rounds; i++)); do
      run_timed "$work/plug.wv" "$work/plug.t" taskset -c "$cpus" \
        "$bin/torvane-host" encode "$wav" "$work/plug.wv" "${popts[@]}"
      run_timed "$work/peer.wv" "$work/peer.t" taskset -c "$cpus" \
        "$peer" -q -y "${wopts[@]}" "$wav" -o "$work/peer.wv"
    done
    taskset -c 0 "$bin/torvane-host" encode "$wav" "$work/serial.wv" "${popts[@]}" >/dev/null 2>&1
    p=$(cut -d' ' -f1 "$work/plug.t" | median)
    w=$(cut -d' ' -f1 "$work/peer.t" | median)
    c=$(awk '{ print $2 + $3 }' "$work/plug.t" | median)
    a=$(stat -c %s "$work/plug.wv")
    s=$(stat -c %s "$work/serial.wv")
    printf '%-12s %-11s %9s %9s %7.3f %9.3f %12s %12s %8.4f\n' "$(basename "$wav")" "$level" \
      "$p" "$w" "$(awk -v a="$p" -v b="$w" 'BEGIN { print a / b }')" "$c" "$a" "$s" \
      "$(awk -v a="$a" -v b="$s" 'BEGIN { print (a / b - 1) * 100 }')"
  done
done
