#!/usr/bin/env bash
# Opening benchmark: one 5-second file four ways, differing only in its
# tag: none, 10,000 one-byte items, 100,000 one-byte items (a tag bomb of
# 1.7 MB) and 1,500,000 items of 11 bytes (a tag of 16.5 MB, near the
# largest libwavpack reads), each opened as the host opens it through the
# plug-in, side by side in one process; with --save each is also saved over
# itself (a copy of it). Builds what it needs in the native preset.
#
#   bench/open.sh [--rounds N] [--save] [--module PATH]
#
#   --rounds N     timed rounds (default 21)
#   --save         also time a save of each file over itself
#   --module PATH  another build of the module, for a before-and-after
#
# Fixtures go to build/native/bench/work (or $TORVANE_BENCH_DIR).
# Exits non-zero only when something fails, never because of a figure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
bin=$build/bench
work=${TORVANE_BENCH_DIR:-$bin/work}
rounds=21
module=()
save=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --module) module=(--module "$2"); shift 2 ;;
    --save) save=(--save); shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "open.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

cd "$root"
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset native
fi
cmake --build --preset native --target open_bench make_wav

# --- Fixtures, remade when make_wav or synth.py changes.
mkdir -p "$work"
synth=$root/tests/interop/synth.py
plain=$work/tags0.wv
if [ ! -s "$plain" ] || [ "$bin/make_wav" -nt "$plain" ]; then
  "$bin/make_wav" "$work/tags0.wav" 5 44100 16
  wavpack -q -y "$work/tags0.wav" -o "$plain"
  rm -f "$work/tags0.wav"
fi
files=("$plain")
for count in 10000 100000; do
  wv=$work/tags$((count / 1000))k.wv
  if [ ! -s "$wv" ] || [ "$plain" -nt "$wv" ] || [ "$synth" -nt "$wv" ]; then
    cp "$plain" "$wv"
    # Table keys early, in the middle and last, as in the tests.
    python3 "$synth" ape-many "$wv" "$count" -- '3:Comment=early comment' \
      "$((count / 2)):Title=Title" '-1:Artist=Artist'
  fi
  files+=("$wv")
done
big=$work/tags16m.wv
if [ ! -s "$big" ] || [ "$plain" -nt "$big" ] || [ "$synth" -nt "$big" ]; then
  cp "$plain" "$big"
  python3 "$synth" ape-many --tiny "$big" 1500000 -- '3:Comment=early comment' \
    '750000:Title=Title' '-1:Artist=Artist'
fi
files+=("$big")
ls -l "${files[@]}" | awk '{ printf "  %-12s %10d bytes\n", $NF, $5 }' | sed "s|$work/||"

echo "== open_bench ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$bin/open_bench" "${module[@]}" "${save[@]}" --rounds "$rounds" "${files[@]}"
