#!/usr/bin/env bash
# Tests of the self-extractor stub against the reference WavPack tools.
#
#   sfx_test.sh native|qemu|wine|static STUB [OBJDUMP]
#
# native runs STUB directly, qemu through cmake/qemu-i386-run.sh (the i386
# Linux build), wine through cmake/wine-run.sh (the 64-bit Windows build);
# static checks the file only (the 32-bit Windows build, which cannot run
# here). Every mode checks the size limit and that
# wvunpack reads the stub with WavPack data appended; the running modes also
# check that the stub writes exactly the WAV wvunpack writes for the same
# .exe, for every sample format, and how it fails.
set -euo pipefail

mode=$1 stub=$2 objdump=${3:-objdump}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
repo=$(cd "$here/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/sfx_test.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# check PASS FAILURE COMMAND...: reports PASS when COMMAND succeeds, else FAILURE.
check() {
  local pass=$1 failure=$2
  shift 2
  if "$@"; then ok "$pass"; else fail "$failure"; fi
}

case $mode in native | qemu | wine | static) ;; *) echo "unknown mode $mode" >&2; exit 2 ;; esac
[[ -f $stub ]] || { echo "no stub at $stub" >&2; exit 2; }

# Windows path of a Linux path under Wine (Z: is /).
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# run_stub EXE [ARG]: runs EXE, stderr to EXE.err; prints the exit status.
run_stub() {
  local exe=$1 status=0
  shift
  if [[ $mode == wine ]]; then
    "$repo/cmake/wine-run.sh" "$exe" "$@" >"$exe.out" 2>"$exe.err" || status=$?
    grep -s '^wine-run: ' "$exe.err" >&2 || true  # Wine did not start it
  elif [[ $mode == qemu ]]; then
    "$repo/cmake/qemu-i386-run.sh" "$exe" "$@" >"$exe.out" 2>"$exe.err" || status=$?
  else
    "$exe" "$@" >"$exe.out" 2>"$exe.err" || status=$?
  fi
  echo "$status"
}

# make_exe NAME WV: NAME.exe in $work, the stub with WV appended.
make_exe() {
  cat "$stub" "$2" >"$work/$1.exe"
  chmod +x "$work/$1.exe"
}

# encode NAME "WAVPACK OPTIONS" MAKE_WAV ARGS...: $work/NAME.wv from a signal.
encode() {
  local name=$1 options=$2
  shift 2
  python3 "$here/make_wav.py" "$work/$name.src" "$@"
  # shellcheck disable=SC2086
  wavpack -q -y $options "$work/$name.src" -o "$work/$name.wv" 2>/dev/null
}

# --- The stub as a file ------------------------------------------------------

size=$(stat -c %s "$stub")
if ((size < 1000000)); then ok "stub is $size bytes (under 1 MB)"; else fail "stub is $size bytes"; fi

if [[ $mode == wine || $mode == static ]]; then
  description=$(file -b "$stub")
  check "$description" "stub is '$description'" grep -q '^PE32.*(console)' <<<"$description"

  imports=$("$objdump" -p "$stub" | awk '/DLL Name:/ {print $3}')
  system_dlls='^(kernel32|msvcrt|user32|advapi32|api-ms-win-[a-z0-9-]+)\.dll$'
  for dll in $imports; do
    [[ ${dll,,} =~ $system_dlls ]] || fail "stub imports non-system $dll"
  done
  ok "imports:" "${imports//$'\n'/ }"

  # The stub finds its data at the end of its last section: nothing may
  # follow that in the stub itself.
  end=$(python3 - "$stub" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', b, 0x3c)[0]
count, optional = struct.unpack_from('<H', b, pe + 6)[0], struct.unpack_from('<H', b, pe + 20)[0]
table = pe + 24 + optional
print(max(sum(struct.unpack_from('<II', b, table + 40 * i + 16)) for i in range(count)))
EOF
)
  check "last section ends at the end of the file" \
    "last section ends at $end, file is $size bytes" test "$end" -eq "$size"
fi

# --- Decoding: one row per file shape ------------------------------------------
# name | RIFF header in the data: stored, or none (the stub then composes the
# one wvunpack composes) | wavpack options | make_wav.py arguments
cases=(
  "s16 stereo.v1|stored||--bits 16 --channels 2 --frames 44101"
  "s24-mono-odd|stored||--bits 24 --channels 1 --frames 30001"
  "u8-mono-trailer|stored||--bits 8 --channels 1 --frames 20001 --trailer"
  "s32-stereo|stored||--bits 32 --channels 2 --frames 10000"
  "f32-stereo|stored||--float --channels 2 --frames 20000"
  "s16-6ch|stored|-h|--bits 16 --channels 6 --mask 0x3f --frames 10000"
  "s20in24-ext|stored||--bits 20 --container 3 --channels 2 --mask 0x3 --frames 9999"
  "hybrid|stored|-b3|--bits 16 --channels 2 --frames 44100"
  "bare-s16-stereo|none||--bits 16 --channels 2 --frames 12345"
  "bare-s24-mono-odd|none||--bits 24 --channels 1 --frames 12345"
  "bare-u8-mono-trailer|none||--bits 8 --channels 1 --frames 12345 --trailer"
  "bare-s32-stereo|none||--bits 32 --channels 2 --frames 5000"
  "bare-f32-stereo|none||--float --channels 2 --frames 5000"
  "bare-s16-6ch|none||--bits 16 --channels 6 --mask 0x3f --frames 5000"
  "bare-s20in24-rear-pair|none||--bits 20 --container 3 --channels 2 --mask 0x30 --frames 5000"
  "bare-s20in24|none||--bits 20 --container 3 --channels 2 --mask 0x3 --frames 5001"
  "bare-hybrid-s24|none|-b4|--bits 24 --channels 2 --frames 8000"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name header options wav_args <<<"$row"
  # shellcheck disable=SC2086
  encode "$name" "$options" $wav_args
  [[ $header == stored ]] || python3 "$here/strip_wrapper.py" "$work/$name.wv"
  make_exe "$name" "$work/$name.wv"
  exe="$work/$name.exe"
  if ! wvunpack -q -y -v "$exe" 2>"$work/$name.verify"; then
    fail "$name: wvunpack -v rejects the .exe: $(cat "$work/$name.verify")"
    continue
  fi
  wvunpack -q -y "$exe" -o "$work/$name.ref.wav" 2>/dev/null
  [[ $mode == static ]] && { ok "$name: wvunpack reads the .exe"; continue; }

  status=$(run_stub "$exe")
  if [[ $status != 0 ]]; then
    fail "$name: exit $status: $(cat "$exe.err")"
  elif ! cmp -s "$work/$name.wav" "$work/$name.ref.wav"; then
    fail "$name: WAV differs from wvunpack's: $(cmp "$work/$name.wav" "$work/$name.ref.wav" 2>&1 | head -1)"
  else
    ok "$name: WAV equals wvunpack's ($(stat -c %s "$work/$name.wav") bytes)"
  fi
done

[[ $mode == static ]] && { ((failures == 0)) || exit 1; exit 0; }

# --- Failures ----------------------------------------------------------------

# expect NAME WANT PATTERN GOT: the last run of NAME.exe ended with status GOT,
# which must be WANT, and said PATTERN (unless empty) on stderr.
expect() {
  local name=$1 want=$2 pattern=$3 got=$4
  if [[ $got != "$want" ]]; then
    fail "$name: exit $got, expected $want: $(cat "$work/$name.exe.err")"
  elif [[ -n $pattern ]] && ! grep -q -- "$pattern" "$work/$name.exe.err"; then
    fail "$name: stderr lacks '$pattern': $(cat "$work/$name.exe.err")"
  else
    ok "$name: exit $want${pattern:+, says: $pattern}"
  fi
}

# Fixtures: a long file whole.wv, one with no stored header, the first half
# of each, nothing, noise, and an AIFF source.
encode whole "" --bits 16 --channels 2 --frames 200000
encode whole-bare "" --bits 24 --channels 1 --frames 100001
python3 "$here/strip_wrapper.py" "$work/whole-bare.wv"
for name in whole whole-bare; do
  head -c $(($(stat -c %s "$work/$name.wv") / 2)) "$work/$name.wv" >"$work/${name/whole/cut}.wv"
done
: >"$work/empty.wv"
head -c 3000 /dev/urandom >"$work/noise.wv"
encode aiff "" --aiff --bits 16 --channels 2 --frames 5000

# No WavPack data, or not WAV, behind the stub: nothing is written.
for row in "empty|1|no WavPack data" "noise|1|not WavPack" "aiff|1|only WAV"; do
  IFS='|' read -r name want pattern <<<"$row"
  make_exe "$name" "$work/$name.wv"
  expect "$name" "$want" "$pattern" "$(run_stub "$work/$name.exe")"
  check "$name: no WAV written" "$name: left $name.wav behind" \
    test ! -e "$work/$name.wav"
done

# Damaged data: the stub reports it and leaves what wvunpack leaves (with no
# stored header, a header rewritten for the samples there are).
make_exe cut "$work/cut.wv"
make_exe cut-bare "$work/cut-bare.wv"
cp "$work/whole.wv" "$work/flipped.wv"
python3 - "$work/flipped.wv" <<'EOF'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
middle = len(data) // 2
for i in range(middle, middle + 8):
    data[i] ^= 0x5A
open(path, 'wb').write(data)
EOF
make_exe flipped "$work/flipped.wv"
for row in "cut|3|missing" "cut-bare|3|missing" "flipped|3|1 damaged block"; do
  IFS='|' read -r name want pattern <<<"$row"
  expect "$name" "$want" "$pattern" "$(run_stub "$work/$name.exe")"
  wvunpack -q -y "$work/$name.exe" -o "$work/$name.ref.wav" 2>/dev/null || true
  check "$name: WAV equals wvunpack's" "$name: WAV differs from wvunpack's" \
    cmp -s "$work/$name.wav" "$work/$name.ref.wav"
done

# An existing WAV is never overwritten.
make_exe existing "$work/whole.wv"
echo "keep me" >"$work/existing.wav"
expect existing 1 "exists already" "$(run_stub "$work/existing.exe")"
check "existing: WAV untouched" "existing: WAV was changed" \
  test "$(cat "$work/existing.wav")" = "keep me"

# An output directory puts the WAV there and nowhere else.
make_exe elsewhere "$work/whole.wv"
mkdir "$work/out"
dir=$work/out
[[ $mode == wine ]] && dir=$(winpath "$work/out")
expect elsewhere 0 "restored" "$(run_stub "$work/elsewhere.exe" "$dir")"
wvunpack -q -y "$work/elsewhere.exe" -o "$work/elsewhere.ref.wav" 2>/dev/null
if [[ -e $work/elsewhere.wav ]] || ! cmp -s "$work/out/elsewhere.wav" "$work/elsewhere.ref.wav"; then
  fail "elsewhere: WAV not (only) in the output directory"
else
  ok "elsewhere: WAV written into the output directory"
fi

# The command line: --help succeeds; an unknown option, an empty directory
# or a second argument is a usage error.
make_exe usage "$work/whole.wv"
expect usage 0 "" "$(run_stub "$work/usage.exe" --help)"
check "usage: --help prints usage" "usage: --help prints no usage" \
  grep -q "usage:" "$work/usage.exe.out"
expect usage 2 "usage:" "$(run_stub "$work/usage.exe" --bogus)"
expect usage 2 "usage:" "$(run_stub "$work/usage.exe" "")"
expect usage 2 "usage:" "$(run_stub "$work/usage.exe" "$dir" "$dir")"
check "usage: no WAV written" "usage: wrote a WAV" test ! -e "$work/usage.wav"

# A failing write removes the partial WAV (on Linux: a file size limit).
if [[ $mode == native || $mode == qemu ]]; then
  make_exe full "$work/whole.wv"
  run=("$work/full.exe")
  [[ $mode == qemu ]] && run=("$repo/cmake/qemu-i386-run.sh" "$work/full.exe")
  status=0
  (trap '' XFSZ; ulimit -f 64; exec "${run[@]}") 2>"$work/full.exe.err" || status=$?
  expect full 1 "cannot write" "$status"
  check "full: partial WAV removed" "full: partial WAV left behind" \
    test ! -e "$work/full.wav"
fi

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
