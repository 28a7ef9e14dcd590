#!/usr/bin/env bash
# Decoding benchmark: builds what it needs in the native preset, makes the
# fixtures (synthetic WAV files encoded with Debian's wavpack), runs
# decode_bench and prints a summary of its ratios.
#
#   bench/run.sh [--rounds N] [--control] [--callgrind] [--hyperfine]
#
#   --rounds N    timed rounds per file and frames size (default 21)
#   --control     also time libwavpack alone against itself: the ratios'
#                 noise floor on this machine
#   --callgrind   also count the instructions of one decode each way under
#                 valgrind's callgrind (deterministic; a few minutes)
#   --hyperfine   also time whole commands: torvane-host decode vs wvunpack
#
# Fixtures and outputs go to build/native/bench/work (or $TORVANE_BENCH_DIR).
# Exits non-zero only when something fails, never because of a figure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
bin=$build/bench
work=${TORVANE_BENCH_DIR:-$bin/work}
rounds=21
control=0
callgrind=0
hyperfine=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --control) control=1; shift ;;
    --callgrind) callgrind=1; shift ;;
    --hyperfine) hyperfine=1; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

cd "$root"
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset native
fi
targets=(decode_bench make_wav)
[ "$hyperfine" = 1 ] && targets+=(torvane-host)
if ! cmake --build --preset native --target "${targets[@]}"; then
  echo "run.sh: cannot build ${targets[*]}; is add_subdirectory(bench) in CMakeLists.txt?" >&2
  exit 1
fi

# --- Fixtures: 5 s and 60 s of each shape, remade when make_wav changes.
mkdir -p "$work"
fixture() {  # NAME SECONDS RATE BITS
  local wv=$work/$1.wv
  if [ ! -s "$wv" ] || [ "$bin/make_wav" -nt "$wv" ]; then
    "$bin/make_wav" "$work/$1.wav" "$2" "$3" "$4"
    wavpack -q -y "$work/$1.wav" -o "$wv"
    rm -f "$work/$1.wav"
  fi
  files+=("$wv")
}
files=()
fixture s16_44k_5s 5 44100 16
fixture s16_44k_60s 60 44100 16
fixture s24_96k_5s 5 96000 24
fixture s24_96k_60s 60 96000 24

# --- The in-process comparison: the main figure.
echo "== decode_bench ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$bin/decode_bench" --rounds "$rounds" --frames 4096,1024 "${files[@]}" |
  tee "$work/decode_bench.txt"

echo
echo "== Summary: CPU time through the plug-in / libwavpack alone"
awk '
  /^Peak RSS/ { section = "rss"; next }
  /^Process CPU seconds/ { section = "cpu"; next }
  /^Heap in use/ { section = "heap"; next }
  section == "cpu" && $1 ~ /\.wv$/ {
    rows[++n] = sprintf("  %-18s %6s %10s %10s %10s", $1, $2, $7, $8, $9)
  }
  section == "rss" && $1 ~ /\.wv$/ {
    rss[++m] = sprintf("  %-18s %14s %14s", $1, $3, $5)
  }
  END {
    printf "  %-18s %6s %10s %10s %10s\n", "file", "frames", "r(median)", "r(min)", "median(r)"
    for (i = 1; i <= n; ++i) print rows[i]
    printf "\n  %-18s %14s %14s\n", "peak RSS (KiB)", "libwavpack", "plug-in"
    for (i = 1; i <= m; ++i) print rss[i]
  }' "$work/decode_bench.txt"

if [ "$control" = 1 ]; then
  echo
  echo "== Control: libwavpack alone against itself, same rounds"
  "$bin/decode_bench" --control --rounds "$rounds" --frames 4096,1024 "${files[@]}" |
    sed -n '/^Process CPU seconds/,$p'
fi

# --- Instructions of the decode itself (from host::OpenFile to the last
# release, or from WavpackOpenFileInput to WavpackCloseFile), 4096 frames.
if [ "$callgrind" = 1 ]; then
  echo
  echo "== Instructions per decode (callgrind), 4096 frames per call"
  printf "  %-18s %15s %15s %8s\n" file libwavpack plug-in ratio
  for wv in "${files[@]}"; do
    declare -A count=()
    for way in libwavpack plugin; do
      case $way in
        plugin) function='*DecodeWithPlugin*' ;;
        *) function='*DecodeWithLibwavpack*' ;;
      esac
      count[$way]=$(valgrind --tool=callgrind --toggle-collect="$function" \
          --callgrind-out-file="$work/callgrind.$way.$(basename "$wv").out" \
          "$bin/decode_bench" --one "$way" --frames 4096 "$wv" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    done
    printf "  %-18s %15s %15s %8s\n" "$(basename "$wv")" "${count[libwavpack]}" \
      "${count[plugin]}" "$(awk -v a="${count[libwavpack]}" -v b="${count[plugin]}" \
      'BEGIN { printf "%.4f", b / a }')"
    unset count
  done
  echo "  (callgrind_annotate $work/callgrind.plugin.<file>.out shows where)"
fi

# --- Whole commands, for context: process start, WAV writing and all.
if [ "$hyperfine" = 1 ]; then
  # torvane-host writes the plug-in's log beside itself: a copy of it and
  # the module in the work directory keeps that log out of build/native/bin.
  mkdir -p "$work/host"
  cp "$build/bin/torvane-host" "$build/bin/torvane.so" "$work/host/"
  for wv in "$work/s16_44k_60s.wv" "$work/s24_96k_60s.wv"; do
    echo
    echo "== Whole commands on $(basename "$wv")"
    hyperfine -N --warmup 1 --runs 10 \
      "$work/host/torvane-host decode $wv $work/out-host.wav" \
      "wvunpack -q -y $wv -o $work/out-wvunpack.wav"
    cmp <(tail -c +45 "$work/out-host.wav") <(tail -c +45 "$work/out-wvunpack.wav")
  done
fi
