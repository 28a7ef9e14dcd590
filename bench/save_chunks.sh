#!/usr/bin/env bash
# Saves in chunks against the peer, whole commands side by side, each made
# as durable as the plug-in makes its saves (the file and its folder
# synced):
#
#   bench/save_chunks.sh BUILD_BIN_DIR WORK_DIR ROUNDS CPUS WAV...
#
# For each WAV and level: torvane-host encode and `wavpack` ($PEER, else
# the one on PATH, with $PEER_OPTS, e.g. --no-threads) with the same mode
# under `taskset -c CPUS`, and the plug-in's serial save (under `taskset -c
# $SERIAL_CPU`, default 0), alternating, ROUNDS times. Prints the median
# wall time of the plug-in and the peer and their ratio, the plug-in's CPU
# time (user + system) and how much more it is than the serial save's, and
# the sizes of the plug-in's file and of its serial save. ROUNDS 0 prints
# the sizes alone.
# $LEVELS (default "low normal high high+x") picks the levels among low,
# normal, high, vhigh, each with +x for extra.
set -euo pipefail
bin=$(cd "$1" && pwd -P)
work=$2
rounds=$3
cpus=$4
shift 4
peer=${PEER:-wavpack}
read -r -a peer_opts <<<"${PEER_OPTS:-}"
serial_cpu=${SERIAL_CPU:-0}
mkdir -p "$work"
TIMEFORMAT='%R %U %S'
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
run_timed() { # OUT LOG COMMAND...: the command, then the file and folder synced
  local out=$1 log=$2
  shift 2
  rm -f "$out"
  { time { "$@" >/dev/null 2>&1 && sync "$out" "$(dirname "$out")"; }; } 2>>"$log"
}
printf '%-12s %-9s %8s %8s %6s %8s %6s %12s %12s %8s\n' wav level plug_s peer_s ratio \
  plug_cpu cpu+% chunks_B serial_B size+%
for wav in "$@"; do
  for level in ${LEVELS:-low normal high high+x}; do
    popts=() wopts=()
    case ${level%+x} in
      low) popts=(--level low); wopts=(-f) ;;
      normal) ;;
      high) popts=(--level high); wopts=(-h) ;;
      vhigh) popts=(--level very-high); wopts=(-hh) ;;
      *) echo "save_chunks.sh: unknown level $level" >&2; exit 1 ;;
    esac
    if [ "$level" != "${level%+x}" ]; then popts+=(--extra); wopts+=(-x); fi
    : >"$work/plug.t"
    : >"$work/peer.t"
    : >"$work/serial.t"
    for ((i = 0; i < rounds; i++)); do
      run_timed "$work/plug.wv" "$work/plug.t" taskset -c "$cpus" \
        "$bin/torvane-host" encode "$wav" "$work/plug.wv" "${popts[@]}"
      run_timed "$work/peer.wv" "$work/peer.t" taskset -c "$cpus" \
        "$peer" -q -y "${peer_opts[@]}" "${wopts[@]}" "$wav" -o "$work/peer.wv"
      run_timed "$work/serial.wv" "$work/serial.t" taskset -c "$serial_cpu" \
        "$bin/torvane-host" encode "$wav" "$work/serial.wv" "${popts[@]}"
    done
    if [ "$rounds" -eq 0 ]; then
      taskset -c "$cpus" "$bin/torvane-host" encode "$wav" "$work/plug.wv" "${popts[@]}" \
        >/dev/null 2>&1
      taskset -c "$serial_cpu" "$bin/torvane-host" encode "$wav" "$work/serial.wv" \
        "${popts[@]}" >/dev/null 2>&1
      p=0 w=1 c=0 sc=0
    else
      p=$(cut -d' ' -f1 "$work/plug.t" | median)
      w=$(cut -d' ' -f1 "$work/peer.t" | median)
      c=$(awk '{ print $2 + $3 }' "$work/plug.t" | median)
      sc=$(awk '{ print $2 + $3 }' "$work/serial.t" | median)
    fi
    a=$(stat -c %s "$work/plug.wv")
    s=$(stat -c %s "$work/serial.wv")
    printf '%-12s %-9s %8s %8s %6.3f %8.3f %6.1f %12s %12s %8.4f\n' "$(basename "$wav")" \
      "$level" "$p" "$w" "$(awk -v a="$p" -v b="$w" 'BEGIN { print a / b }')" "$c" \
      "$(awk -v a="$c" -v b="$sc" 'BEGIN { print (b > 0 ? (a / b - 1) * 100 : 0) }')" "$a" "$s" \
      "$(awk -v a="$a" -v b="$s" 'BEGIN { print (a / b - 1) * 100 }')"
  done
done
