#!/usr/bin/env bash
# Times whole commands side by side, alternating them run by run: hyperfine
# runs each command's rounds in one stretch, so that a drift of the
# machine's speed lands on one command. Prints each command's median wall
# time and its ratio to the last command's. Exits non-zero when a command
# fails.
#
#   bench/alternate.sh ROUNDS COMMAND...   (each COMMAND one shell string)
#
# For instance a build of the module against another, and the reference:
#   bench/alternate.sh 11 \
#     "torvane-host --module old/torvane.so decode F.wv /tmp/a.wav" \
#     "torvane-host decode F.wv /tmp/b.wav" "wvunpack -q -y F.wv -o /tmp/c.wav"
set -euo pipefail
if [ $# -lt 2 ] || ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: ${0##*/} ROUNDS COMMAND..." >&2
  exit 2
fi
rounds=$1
shift
declare -a times
median() {  # microseconds... -> their median
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
for ((round = 0; round < rounds; ++round)); do
  for ((i = 1; i <= $#; ++i)); do
    start=$(date +%s%N)
    eval "${!i}" >/dev/null
    times[i]+="$((($(date +%s%N) - start) / 1000)) "
  done
done
last=$(median ${times[$#]})
for ((i = 1; i <= $#; ++i)); do
  middle=$(median ${times[i]})
  awk -v m="$middle" -v l="$last" -v c="${!i}" \
    'BEGIN { printf "%9.1f ms  %.3f  %s\n", m / 1000, m / l, c }'
done
