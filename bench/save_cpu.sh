#!/usr/bin/env bash
# CPU time of saves in chunks against the serial save, interleaved:
#
#   bench/save_cpu.sh BUILD_BIN_DIR ROUNDS CPUS WAV LEVEL_OPTS...
#
# Each round runs `torvane-host encode WAV ... LEVEL_OPTS` once under
# `taskset -c $SERIAL_CPU` (default 0: the serial save) and once under
# `taskset -c CPUS` (in chunks), each measured by `perf stat -e task-clock`
# (all threads' CPU time). Prints the medians in ms and how much more the
# save in chunks takes. Finer than the shell's `time`, whose user and
# system times come in steps of 10 ms.
set -euo pipefail
bin=$(cd "$1" && pwd -P)
rounds=$2
cpus=$3
wav=$4
shift 4
serial_cpu=${SERIAL_CPU:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
clock() { # CPUS OUT: one save's task-clock in ms
  perf stat -x, -e task-clock -o "$work/stat" taskset -c "$1" \
    "$bin/torvane-host" encode "$wav" "$work/out.wv" "${opts[@]}" >/dev/null 2>&1
  grep task-clock "$work/stat" | cut -d, -f1 >>"$2"
}
opts=("$@")
for ((i = 0; i < rounds; i++)); do
  clock "$serial_cpu" "$work/serial"
  clock "$cpus" "$work/chunks"
done
s=$(median <"$work/serial")
c=$(median <"$work/chunks")
printf '%-14s %-22s serial %8.1f ms  chunks %8.1f ms  %+6.1f %%\n' "$(basename "$wav")" \
  "${opts[*]:-normal}" "$s" "$c" "$(awk -v a="$c" -v b="$s" 'BEGIN { print (a / b - 1) * 100 }')"
