#!/usr/bin/env bash
# Decoding and saving benchmarks: builds what they need in the native
# preset, makes the fixtures (synthetic WAV files encoded with Debian's
# wavpack), runs decode_bench and save_bench and prints their figures.
#
#   bench/run.sh [--rounds N] [--control] [--callgrind] [--hyperfine]
#                [--no-decode] [--no-save]
#
#   --rounds N    timed rounds per file and frames size (default 21; the
#                 save benchmark runs half as many)
#   --control     also time the first decoding way against itself: the
#                 ratios' noise floor on this machine
#   --callgrind   also count the instructions of one decode and one save
#                 each way under valgrind's callgrind (deterministic; several
#                 minutes), with the plug-in's own share of a save
#   --hyperfine   also time whole commands: torvane-host decode vs wvunpack
#                 5.8.1 (built from the codec's source by bench/peer.sh, with
#                 threads and with --no-threads) and Debian 12's wvunpack 5.6.0
#                 on every fixture and on 10 minutes of 24-bit 96 kHz stereo,
#                 with the ratios of the medians; torvane-host encode vs
#                 wavpack, alone and followed by a sync of its file and folder,
#                 on 16- and 24-bit input (with --callgrind, the encodes'
#                 instructions too). Installs hyperfine from apt if missing.
#   --one-cpu     run the whole commands under `taskset -c 0`: one processor
#   --cpus LIST   run them under `taskset -c LIST` (0,1: two processors); the
#                 decodes add wvunpack 5.8.1 with the threads it starts on a
#                 machine of that many processors
#   --before DIR  the decodes add DIR/torvane-host (beside its torvane.so, an
#                 earlier build) as a second command: before and after in one run
#   --no-decode, --no-save   skip that benchmark (its timed rounds and its
#                 instruction counts)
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
cpus=""
before=""
decode=1
save=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-decode) decode=0; shift ;;
    --no-save) save=0; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --control) control=1; shift ;;
    --callgrind) callgrind=1; shift ;;
    --hyperfine) hyperfine=1; shift ;;
    --one-cpu) cpus=0; shift ;;
    --cpus) cpus=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

cd "$root"
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset native
fi
targets=(decode_bench save_bench make_wav)
[ "$hyperfine" = 1 ] && targets+=(torvane-host)
if ! cmake --build --preset native --target "${targets[@]}"; then
  echo "run.sh: cannot build ${targets[*]}; is add_subdirectory(bench) in CMakeLists.txt?" >&2
  exit 1
fi

# --- Fixtures, remade when make_wav changes.
mkdir -p "$work"
fixture() {  # NAME SECONDS RATE BITS CHANNELS [WAVPACK-OPTION...]
  local name=$1 seconds=$2 rate=$3 bits=$4 channels=$5
  shift 5
  local wv=$work/$name.wv
  if [ ! -s "$wv" ] || [ "$bin/make_wav" -nt "$wv" ]; then
    "$bin/make_wav" "$work/$name.wav" "$seconds" "$rate" "$bits" "$channels"
    wavpack -q -y "$@" "$work/$name.wav" -o "$wv"
    rm -f "$work/$name.wav"
  fi
  files+=("$wv")
}
files=()
fixture s16_44k_5s 5 44100 16 2
fixture s16_44k_60s 60 44100 16 2
fixture s24_96k_5s 5 96000 24 2
fixture s24_96k_60s 60 96000 24 2
fixture s24_96k_5s_h 5 96000 24 2 -h
fixture s24_96k_60s_h 60 96000 24 2 -h
fixture s24_96k_5s_hhx3 5 96000 24 2 -hh -x3
fixture s24_96k_60s_hhx3 60 96000 24 2 -hh -x3
fixture s16_44k_60s_6ch 60 44100 16 6

# --- The in-process comparison: the main figure.
if [ "$decode" = 1 ]; then
  echo "== decode_bench ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
  "$bin/decode_bench" --rounds "$rounds" --frames 4096,1024 "${files[@]}" |
    tee "$work/decode_bench.txt"
fi

if [ "$control" = 1 ]; then
  echo
  echo "== Control: the first way against itself, same rounds"
  "$bin/decode_bench" --control --rounds "$rounds" --frames 4096,1024 "${files[@]}" |
    sed -n '/^Seconds per decode/,$p'
fi

# --- Saving: 30 s timed; peak RSS of a save of 10 s and 60 s in new
# processes (above the input the benchmark holds).
if [ "$save" = 1 ]; then
  echo
  echo "== save_bench ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
  mkdir -p "$work/save"
  "$bin/save_bench" --dir "$work/save" --rounds $(((rounds + 1) / 2)) --seconds 30 |
    tee "$work/save_bench.txt"
  echo
  echo "  peak RSS of a save (KiB above the input held): seconds, way, config"
  for way in lwv lwv+1 plug; do
    for secs in 10 60; do
      read -r before after < <("$bin/save_bench" --dir "$work/save" --seconds $secs \
        --one "$way" high)
      printf "  %4s s  %-6s high  %8d\n" "$secs" "$way" $((after - before))
    done
  done
  rm -f "$work"/save/one-*.wv
fi

# --- Instructions of the decode itself (from host::OpenFile to the last
# release, or from WavpackOpenFileInput to WavpackCloseFile), 4096 frames,
# one thread: libwavpack 5.6.0 and 5.8.1 alone, the plug-in on one
# processor.
collected() {  # FUNCTION-PATTERN COMMAND... -> instructions inside FUNCTION
  local out=$1
  shift
  valgrind --tool=callgrind --toggle-collect="$1" --callgrind-out-file="$out" "${@:2}" \
    2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
whole_instructions() {  # COMMAND... -> instructions of the whole process
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
    2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
if [ "$callgrind" = 1 ] && [ "$decode" = 1 ]; then
  echo
  echo "== Instructions per decode (callgrind), 4096 frames per call, one thread"
  printf "  %-22s %14s %14s %14s %9s %9s\n" file lwv5.6.0 lwv5.8.1 plug1cpu \
    "p/5.6.0" "p/5.8.1"
  for wv in "${files[@]}"; do
    declare -A count=()
    for way in lwv5.6.0 lwv5.8.1 plug1cpu; do
      case $way in
        plug*) function='*DecodeWithPlugin*' ;;
        *) function='*DecodeWithLibwavpack*' ;;
      esac
      count[$way]=$(collected "$work/callgrind.$way.$(basename "$wv").out" "$function" \
        "$bin/decode_bench" --one "$way" --frames 4096 "$wv")
    done
    printf "  %-22s %14s %14s %14s %9s %9s\n" "$(basename "$wv")" "${count[lwv5.6.0]}" \
      "${count[lwv5.8.1]}" "${count[plug1cpu]}" \
      "$(awk -v a="${count[lwv5.6.0]}" -v b="${count[plug1cpu]}" 'BEGIN { printf "%.4f", b / a }')" \
      "$(awk -v a="${count[lwv5.8.1]}" -v b="${count[plug1cpu]}" 'BEGIN { printf "%.4f", b / a }')"
    unset count
  done
  echo "  (callgrind_annotate $work/callgrind.plug1cpu.<file>.out shows where)"
fi
if [ "$callgrind" = 1 ] && [ "$save" = 1 ]; then
  echo
  echo "== Instructions per save of 10 s (callgrind), one thread; the plug-in's own"
  echo "   work: ConvertForEncoding (float to integers, clipping), PackForChecksum"
  echo "   and platform::Md5::Update (the MD5), inclusive"
  printf "  %-11s %14s %14s %8s %8s %8s %8s\n" config lwv plug ratio convert \
    checksum md5
  mkdir -p "$work/save"
  for config in low normal high high+extra float md5; do
    a=$(collected "$work/callgrind.save-lwv.$config.out" '*SaveWithLibwavpack*' \
      "$bin/save_bench" --dir "$work/save" --seconds 10 --one lwv "$config")
    b=$(collected "$work/callgrind.save-plug.$config.out" '*SaveWithPlugin*' \
      "$bin/save_bench" --dir "$work/save" --seconds 10 --one plug "$config")
    share() {  # SYMBOL -> its inclusive share of the plug-in's save, in %
      callgrind_annotate --inclusive=yes "$work/callgrind.save-plug.$config.out" 2>/dev/null |
        awk -v sym="$1" -v total="$b" '
          index($0, sym) { gsub(",", "", $1); if ($1 + 0 > best) best = $1 + 0 }
          END { printf "%.2f%%", 100 * best / total }'
    }
    printf "  %-11s %14s %14s %8s %8s %8s %8s\n" "$config" "$a" "$b" \
      "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b / a }')" \
      "$(share ConvertForEncoding)" "$(share PackForChecksum)" "$(share 'Md5::Update')"
  done
  rm -f "$work"/save/one-*.wv
fi

# --- Whole commands: process start, WAV reading or writing and all.
# wvunpack and wavpack are Debian 12's (libwavpack 5.6.0, one thread);
# $peer/wvunpack is libwavpack 5.8.1's, threads on by default.
if [ "$hyperfine" = 1 ]; then
  if ! command -v hyperfine >/dev/null; then
    echo "run.sh: installing hyperfine" >&2
    if [ "$(id -u)" = 0 ]; then as_root=(); else as_root=(sudo); fi
    "${as_root[@]}" apt-get -q -y -o DPkg::Lock::Timeout=900 --no-install-recommends \
      install hyperfine >/dev/null
  fi
  peer=$("$root/bench/peer.sh")
  fixture s24_96k_600s 600 96000 24 2
  # Medians of a hyperfine export, the first command's over each other's.
  ratios() {  # JSON NAME...: the commands in order
    python3 - "$@" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
first = statistics.median(results[0]["times"])
names = sys.argv[2:]
print("  medians: " + ", ".join("%s %.1f ms" % (n, 1e3 * statistics.median(r["times"]))
                                for n, r in zip(names, results)))
print("  host / " + ", host / ".join("%s %.3f" % (n, first / statistics.median(r["times"]))
                                      for n, r in zip(names[1:], results[1:])))
PY
  }
  # torvane-host writes the plug-in's log beside itself: a copy of it and
  # the module in the work directory keeps that log out of build/native/bin.
  mkdir -p "$work/host"
  cp "$build/bin/torvane-host" "$build/bin/torvane.so" "$work/host/"
  if [ -n "$before" ]; then
    mkdir -p "$work/host-before"
    cp "$before/torvane-host" "$before/torvane.so" "$work/host-before/"
  fi
  on=""  # what each command is run under
  [ -n "$cpus" ] && on="taskset -c $cpus "
  timed() {  # hyperfine's arguments -> 10 timed runs after 2 warm-ups
    hyperfine -N --warmup 2 --runs 10 "$@"
  }
  # wvunpack 5.8.1 starts a worker per processor the system has, at most 4
  # (not per processor the process may use): under --cpus, also the count it
  # starts on a machine of that many processors (--threads counts its own).
  as_machine=""
  if [ -n "$cpus" ]; then
    n=$(taskset -c "$cpus" nproc)
    if [ "$n" -le 1 ]; then as_machine=--no-threads; else as_machine=--threads=$((1 + (n > 4 ? 4 : n))); fi
  fi
  for wv in "${files[@]}"; do
    echo
    echo "== Whole commands: decode $(basename "$wv")${on:+ (${on% })}"
    # Each run writes a new file, as the peer's does (it writes a temporary
    # file and renames it): overwriting the last run's output would time the
    # file system's truncation and its flush on close instead.
    cmds=("$on$work/host/torvane-host decode $wv $work/out-host.wav")
    names=(host)
    outs=()
    if [ -n "$before" ]; then
      cmds+=("$on$work/host-before/torvane-host decode $wv $work/out-before.wav")
      names+=("host before")
      outs+=(out-before)
    fi
    cmds+=("$on$peer/wvunpack -q -y $wv -o $work/out-peer.wav"
           "$on$peer/wvunpack -q -y --no-threads $wv -o $work/out-peer1.wav"
           "${on}wvunpack -q -y $wv -o $work/out-wvunpack.wav")
    names+=("wvunpack 5.8.1" "wvunpack 5.8.1 --no-threads" "wvunpack 5.6.0")
    outs+=(out-peer out-peer1 out-wvunpack)
    if [ -n "$as_machine" ]; then
      cmds+=("$on$peer/wvunpack -q -y $as_machine $wv -o $work/out-peer-n.wav")
      names+=("wvunpack 5.8.1 $as_machine")
      outs+=(out-peer-n)
    fi
    timed --export-json "$work/hyperfine-$(basename "$wv").json" \
      --prepare "rm -f $work/out-host.wav $work/out-before.wav $work/out-peer.wav $work/out-peer1.wav $work/out-wvunpack.wav $work/out-peer-n.wav" \
      "${cmds[@]}"
    ratios "$work/hyperfine-$(basename "$wv").json" "${names[@]}"
    # The timed runs' outputs went with the next run's preparation.
    for cmd in "${cmds[@]}"; do $cmd >/dev/null; done
    case $wv in
      *_6ch.wv) ;;  # the plug-in delivers the first two channels only
      *) for out in "${outs[@]}"; do
           cmp <(tail -c +45 "$work/out-host.wav") <(tail -c +45 "$work/$out.wav")
         done ;;
    esac
  done
  # The sources of the saves: the 60 s signals as WAV files.
  "$bin/make_wav" "$work/s16_44k_60s.wav" 60 44100 16 2
  "$bin/make_wav" "$work/s24_96k_60s.wav" 60 96000 24 2
  for source in s16_44k_60s s24_96k_60s; do
    wav=$work/$source.wav
    for level in normal high; do
      case $level in
        high) wavpack_level=-h ;;
        *) wavpack_level= ;;
      esac
      echo
      echo "== Whole commands: encode $source.wav, $level${on:+ (${on% })}"
      # The third command is wavpack made as durable as a save through the
      # plug-in, which syncs the file and its folder before it ends.
      timed \
        "$on$work/host/torvane-host encode --level $level $wav $work/enc-host.wv" \
        "${on}wavpack -q -y $wavpack_level $wav -o $work/enc-wavpack.wv" \
        "${on}sh -c 'wavpack -q -y $wavpack_level $wav -o $work/enc-wavpack.wv && sync $work/enc-wavpack.wv $work'"
      if [ "$callgrind" = 1 ]; then
        host_ir=$(whole_instructions "$work/host/torvane-host" encode --level $level \
          "$wav" "$work/enc-host.wv")
        wavpack_ir=$(whole_instructions wavpack -q -y $wavpack_level "$wav" \
          -o "$work/enc-wavpack.wv")
        awk -v h="$host_ir" -v w="$wavpack_ir" 'BEGIN {
          printf "  instructions (callgrind): torvane-host %.0f, wavpack %.0f, ratio %.4f\n", h, w, h / w }'
      fi
      wvunpack -q -y -r "$work/enc-host.wv" -o "$work/enc-host.raw"
      cmp "$work/enc-host.raw" <(tail -c +45 "$wav")
    done
  done
  rm -f "$work/s16_44k_60s.wav" "$work/s24_96k_60s.wav" "$work/enc-host.raw" \
    "$work"/out-*.wav
fi
