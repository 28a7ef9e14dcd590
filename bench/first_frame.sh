#!/usr/bin/env bash
# Time to the first frame, bytes read, memory against file length, CPU time
# against wall time, and the same on one processor: first_frame_bench on a
# 5 s and a 10-minute 24-bit 96 kHz stereo file and on a file of about
# 4 GB (24-bit 96 kHz stereo noise, made here and deleted at the end),
# through the plug-in (`plug`) and libwavpack 5.8.1 alone (`lwv`), side by
# side in one run.
#
#   bench/first_frame.sh [--runs N] [--big-gib G] [--no-big]
#
#   --runs N      runs of each first-frame figure, median printed (default 5)
#   --big-gib G   size of the big file's audio in GiB (default 3.75: 4.0 GB)
#   --no-big      only the 5 s and 10-minute files
#
# The big file needs twice its size free while it is made (checked with df
# first). Files go to build/native/bench/work (or $TORVANE_BENCH_DIR); the
# big one to its subdirectory big/, removed at the end. Exits non-zero only
# when something fails, never because of a figure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
bin=$build/bench
work=${TORVANE_BENCH_DIR:-$bin/work}
runs=5
big_gib=3.75
big=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --big-gib) big_gib=$2; shift 2 ;;
    --no-big) big=0; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "first_frame.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

cd "$root"
[ -f "$build/build.ninja" ] || cmake --preset native
cmake --build --preset native --target first_frame_bench make_wav >/dev/null
peer=$("$root/bench/peer.sh")
mkdir -p "$work"

fixture() {  # NAME SECONDS -> 24-bit 96 kHz stereo, Debian's wavpack, default mode
  local wv=$work/$1.wv
  if [ ! -s "$wv" ] || [ "$bin/make_wav" -nt "$wv" ]; then
    "$bin/make_wav" "$work/$1.wav" "$2" 96000 24 2
    wavpack -q -y "$work/$1.wav" -o "$wv"
    rm -f "$work/$1.wav"
  fi
  files+=("$wv")
}
files=()
fixture s24_96k_5s 5
fixture s24_96k_600s 600
if [ "$big" = 1 ]; then
  bytes=$(awk -v g="$big_gib" 'BEGIN { printf "%.0f", int(g * 1073741824 / 6) * 6 }')
  free=$(df --output=avail -B1 "$work" | tail -n 1)
  if [ "$free" -lt $((bytes * 2)) ]; then
    echo "first_frame.sh: $((bytes * 2)) bytes needed free in $work, $free there" >&2
    exit 1
  fi
  mkdir -p "$work/big"
  trap 'rm -rf "$work/big"' EXIT
  echo "== making big.wv: $bytes bytes of 24-bit 96 kHz stereo noise (wavpack 5.8.1)"
  head -c "$bytes" /dev/urandom |
    "$peer/wavpack" -q -y --raw-pcm=96000,24,2 - -o "$work/big/big.wv"
  files+=("$work/big/big.wv")
fi

one() {  # WAY FILE [first_frame_bench option...] -> its line of fields
  local way=$1 file=$2
  shift 2
  "$bin/first_frame_bench" "$@" "$way" "$file"
}
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p; s/^$1=\([^ ]*\).*/\1/p" | head -n 1; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "-" }'; }

echo "== first_frame_bench ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf "  %-18s %9s | %9s %9s %7s | %12s %12s %7s\n" file "size MB" "plug ms" "lwv ms" "p/l" \
  "plug MB" "lwv MB" "p/size"
declare -A whole=()
for wv in "${files[@]}"; do
  name=$(basename "$wv")
  size=$(stat -c %s "$wv")
  # Warm: one run unmeasured, then the median of `runs` first frames.
  one plug "$wv" --stop-after-first >/dev/null
  declare -A first_ms=() first_bytes=()
  for way in plug lwv; do
    lines=$(for ((i = 0; i < runs; ++i)); do one "$way" "$wv" --stop-after-first; done)
    first_ms[$way]=$(field first_ms <<<"$lines" | median)
    first_bytes[$way]=$(field first_rchar <<<"$lines" | median)
  done
  printf "  %-18s %9.1f | %9.3f %9.3f %7s | %12.3f %12.3f %7s\n" "$name" \
    "$(awk -v s="$size" 'BEGIN { print s / 1e6 }')" "${first_ms[plug]}" "${first_ms[lwv]}" \
    "$(ratio "${first_ms[plug]}" "${first_ms[lwv]}")" \
    "$(awk -v s="${first_bytes[plug]}" 'BEGIN { print s / 1e6 }')" \
    "$(awk -v s="${first_bytes[lwv]}" 'BEGIN { print s / 1e6 }')" \
    "$(ratio "${first_bytes[plug]}" "$size")"
  unset first_ms first_bytes
done
echo "  (first frame: InitDecoding to the first ProcessDecoding's return, 4096 frames, warm"
echo "   cache, median of $runs; MB: bytes read by then, rchar; p/size: of the file's size)"

echo
echo "== Cold cache (the file's pages dropped first): bytes from the disk (read_bytes),"
echo "   and the plug-in's bytes through read calls (rchar) per byte of the file"
printf "  %-18s %9s | %12s %12s %7s %7s | %12s %12s %7s\n" file "size MB" "plug 1st MB" \
  "plug all MB" "all/size" "rchar/s" "lwv 1st MB" "lwv all MB" "all/size"
for wv in "${files[@]}"; do
  size=$(stat -c %s "$wv")
  p=$(one plug "$wv" --cold)
  l=$(one lwv "$wv" --cold)
  mb() { awk -v s="$1" 'BEGIN { printf "%.3f", s / 1e6 }'; }
  printf "  %-18s %9.1f | %12s %12s %7s %7s | %12s %12s %7s\n" "$(basename "$wv")" \
    "$(awk -v s="$size" 'BEGIN { print s / 1e6 }')" \
    "$(mb "$(field first_read_bytes <<<"$p")")" "$(mb "$(field read_bytes <<<"$p")")" \
    "$(ratio "$(field read_bytes <<<"$p")" "$size")" "$(ratio "$(field rchar <<<"$p")" "$size")" \
    "$(mb "$(field first_read_bytes <<<"$l")")" "$(mb "$(field read_bytes <<<"$l")")" \
    "$(ratio "$(field read_bytes <<<"$l")" "$size")"
done

echo
echo "== Whole decode, warm: wall and CPU seconds, CPU/wall, peak RSS; and under taskset -c 0"
printf "  %-18s %-5s | %8s %8s %7s %9s | %8s %8s %9s | %7s\n" file way wall cpu cpu/wall \
  "RSS KiB" "1cpu wall" "1cpu cpu" "RSS KiB" "1cpu/all"
for wv in "${files[@]}"; do
  for way in plug lwv; do
    a=$(one "$way" "$wv")
    b=$(taskset -c 0 "$bin/first_frame_bench" "$way" "$wv")
    printf "  %-18s %-5s | %8s %8s %7s %9s | %8s %8s %9s | %7s\n" "$(basename "$wv")" "$way" \
      "$(field wall_s <<<"$a")" "$(field cpu_s <<<"$a")" \
      "$(ratio "$(field cpu_s <<<"$a")" "$(field wall_s <<<"$a")")" "$(field rss_kib <<<"$a")" \
      "$(field wall_s <<<"$b")" "$(field cpu_s <<<"$b")" "$(field rss_kib <<<"$b")" \
      "$(ratio "$(field wall_s <<<"$b")" "$(field wall_s <<<"$a")")"
  done
done
