#!/usr/bin/env bash
# Saves synthetic sources through torvane-host over a covering table of save
# options, and checks every output with Debian's wvunpack and wvtag:
#
#   tests/interop/save_matrix.sh native|qemu|wine BUILD_BIN_DIR WORK_DIR
#
# native runs BUILD_BIN_DIR/torvane-host; qemu runs the i386 Linux build's
# through cmake/qemu-i386-run.sh; wine runs torvane-host.exe through
# cmake/wine-run.sh. WORK_DIR is emptied first; each case keeps its files and
# its log in WORK_DIR/cases/ID. Prints one line per case, runs them all, and
# exits 1 when any failed.
#
# TORVANE_SAVE_MATRIX_PHASE splits a run where the Windows programs run
# apart from the Linux tools (the guest of scripts/vm-test.sh): "windows"
# makes the sources and inputs and runs the programs, with the checks their
# runs need at once (exit statuses, the log); "checks" then runs the checks
# with wvunpack, wvtag, Python and FFmpeg on what the first phase left in
# WORK_DIR, which it does not empty. Unset, or "all", runs both in turn.
set -euo pipefail

if (($# != 3)) || [[ $1 != native && $1 != qemu && $1 != wine ]]; then
  echo "usage: ${0##*/} native|qemu|wine BUILD_BIN_DIR WORK_DIR" >&2
  exit 2
fi
mode=$1
phase=${TORVANE_SAVE_MATRIX_PHASE:-all}
if [[ $phase != all && $phase != windows && $phase != checks ]]; then
  echo "save_matrix: TORVANE_SAVE_MATRIX_PHASE is all, windows or checks, not $phase" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
repo=$(cd "$here/../.." && pwd -P)
build_bin=$(cd "$2" && pwd -P)
if [[ $phase != checks ]]; then
  rm -rf "$3"
  mkdir -p "$3"
fi
work=$(cd "$3" && pwd -P)
compare=$here/compare_save.py
# FFmpeg's decoder checks the saves in chunks too; the guest that runs the
# Windows programs has none, and leaves the checks to the host.
tools=(wavpack wvtag python3)
[[ $phase == windows ]] || tools+=(wvunpack ffmpeg)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "save_matrix: $tool is missing" >&2; exit 2; }
done

# A private copy of the host, the module and the stub: the plug-in's log
# lands beside this host, and a rebuild during the run changes nothing.
[[ $phase == checks ]] || mkdir "$work/bin" "$work/src" "$work/cases"
if [[ $mode != wine ]]; then
  files=(torvane-host torvane.so torvane-sfx)
  stub=$work/bin/torvane-sfx
else
  files=(torvane-host.exe Torvane.dll torvane-sfx.exe)
  stub=$work/bin/torvane-sfx.exe
fi
if [[ $phase != checks ]]; then
  for f in "${files[@]}"; do
    [[ -f $build_bin/$f ]] || { echo "save_matrix: $build_bin/$f is missing" >&2; exit 2; }
    cp -p "$build_bin/$f" "$work/bin/"
  done
fi

# An absolute path as the program sees it. Under Wine, Z: is the root; the
# Windows host's command line parser reads "/x" as an option, so unix paths
# are no use there.
hostpath() {
  if [[ $mode == wine ]]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}

host() {
  if [[ $mode == wine ]]; then
    timeout -k 10 300 "$repo/cmake/wine-run.sh" "$work/bin/torvane-host.exe" "$@"
  elif [[ $mode == qemu ]]; then
    timeout -k 10 300 "$repo/cmake/qemu-i386-run.sh" "$work/bin/torvane-host" "$@"
  else
    timeout -k 10 300 "$work/bin/torvane-host" "$@"
  fi
}

# Runs a self-extracting file with OUTPUT_DIRECTORY as its argument.
run_program() {
  if [[ $mode == wine ]]; then
    timeout -k 10 120 "$repo/cmake/wine-run.sh" "$1" "$(hostpath "$2")"
  elif [[ $mode == qemu ]]; then
    timeout -k 10 120 "$repo/cmake/qemu-i386-run.sh" "$1" "$2"
  else
    timeout -k 10 120 "$1" "$2"
  fi
}

fail() {
  echo "$*"
  exit 1
}

# Processors this run may use: saves in chunks need two.
processors=$(nproc)

# --- Sources ----------------------------------------------------------------

synth() { python3 "$here/synth.py" wav "$@"; }
[[ $phase == checks ]] || (
  cd "$work/src"
  seed=1
  for ch in 1 2 6 8; do
    frames=$((ch == 1 ? 30001 : ch == 2 ? 50000 : ch == 6 ? 12000 : 9001))
    synth s16-$ch.wav --bits 16 --channels $ch --frames $frames --rate 44100 --seed $((seed++))
    synth s24-$ch.wav --bits 24 --channels $ch --frames $frames --rate 48000 --seed $((seed++))
    synth f32-$ch.wav --float --channels $ch --frames $frames --rate 88200 --seed $((seed++))
  done
  synth s8-2.wav --bits 8 --channels 2 --frames 7000 --rate 22050 --seed 99
  synth t16-2.wav --bits 16 --channels 2 --frames 3000 --seed 100
  # Floats whose blocks take more room than their samples.
  synth r32-2.wav --float --random-bits --channels 2 --frames 50000 --rate 48000 --seed 101
  # Values beyond full scale: integer targets clip and report it.
  python3 "$compare" edge f32-2.wav f32x-2.wav
) || { echo "save_matrix: making the sources failed" >&2; exit 2; }

# --- Phases -----------------------------------------------------------------

# windows_step COMMAND...: a Windows program, or what its run needs or tells
# at once (its inputs, its exit status, the plug-in's log); not in the
# checks phase.
windows_step() { [[ $phase == checks ]] || "$@"; }
# check_step COMMAND...: a check of what the Windows programs left, with the
# Linux tools; not in the windows phase.
check_step() { [[ $phase == windows ]] || "$@"; }

# --- Checks -----------------------------------------------------------------

# verify FILE SOURCE BITS LEVEL EXTRA(y/-) CRUNCHER(y/-) MD5(y/-) OFFSET
# FILE passes wvunpack -v, its MD5 (when stored) matches the audio, and what
# wvunpack decodes equals SOURCE after the save's conversion.
verify() {
  local file=$1 source=$2 bits=$3 level=$4 extra=$5 cruncher=$6 md5=$7 offset=$8
  wvunpack -q -v "$file" >verify.txt 2>&1 || fail "wvunpack -v rejects $file: $(tr '\r' '\n' <verify.txt)"
  if [[ $md5 == y ]]; then
    wvunpack -q -vm "$file" >md5.txt 2>&1 || fail "wvunpack -vm failed: $(tr '\r' '\n' <md5.txt)"
    local original unpacked
    original=$(tr '\r' '\n' <md5.txt | sed -n 's/^original md5: *\([0-9a-f]*\).*/\1/p')
    unpacked=$(tr '\r' '\n' <md5.txt | sed -n 's/^unpacked md5: *\([0-9a-f]*\).*/\1/p')
    [[ -n $original ]] || fail "no MD5 stored"
    [[ $original == "$unpacked" ]] || fail "stored MD5 $original, wvunpack computes $unpacked"
  fi
  wvunpack -q -ss "$file" >info.txt 2>&1 || fail "wvunpack -ss failed"
  rm -f decoded.wav
  wvunpack -q -y "$file" -o decoded.wav >unpack.txt 2>&1 || fail "wvunpack cannot decode $file"
  local opts=(--bits "$bits" --level "$level" --offset "$offset")
  [[ $extra == y ]] && opts+=(--extra)
  [[ $cruncher == y ]] && opts+=(--cruncher)
  [[ $md5 == y ]] && opts+=(--md5)
  # The stand-in host prints each message box to the stderr of the save that
  # wrote FILE (under Windows it answers them without a window): the
  # clipping report too.
  [[ -f $file.host.err ]] && opts+=(--report "$file.host.err")
  python3 "$compare" compare "$source" decoded.wav "$file" info.txt "${opts[@]}"
}

# The host's output goes to OUT.host.out and OUT.host.err.
encode() { # SOURCE OUT [host options...]
  local source=$1 out=$2
  shift 2
  host encode "$(hostpath "$source")" "$(hostpath "$PWD/$out")" "$@" >"$out.host.out" \
    2>"$out.host.err" || fail "torvane-host encode failed: $(cat "$out.host.err")"
}

# wvtag -l lists exactly ITEMS in FILE.
listed_tags() { # FILE ITEMS...
  wvtag -q -l "$1" >tags.txt 2>&1 || fail "wvtag -l failed: $(cat tags.txt)"
  python3 "$compare" tags tags.txt "${@:2}"
}

same() { # FILE FILE FAILURE
  cmp -s "$1" "$2" || fail "$3"
}

# No APEv2 tag: wvtag lists none and the file ends without a tag footer.
expect_no_tag() {
  wvtag -q -l "$1" >tags.txt 2>&1 || true
  python3 "$compare" tags tags.txt
  if tail -c 32 "$1" | head -c 8 | grep -q APETAGEX; then fail "$1 ends in an APEv2 tag"; fi
}

# --- Cases ------------------------------------------------------------------

failed=()
count=0

# run_case ID LABEL FUNCTION ARGS...: runs FUNCTION in WORK_DIR/cases/ID,
# its output in log there (the checks phase's in checks.log). The windows
# phase says "ran" for a case whose programs ran, and marks one that failed
# for the checks phase, which then reports it failed.
run_case() {
  local id=$1 label=$2 dir=$work/cases/$1 log=log
  shift 2
  count=$((count + 1))
  if [[ $phase == checks ]]; then
    log=checks.log
    if [[ -e $dir/windows-failed || ! -d $dir ]]; then
      printf 'FAIL  %-6s %s\n        its Windows programs failed: %s\n' "$id" "$label" "$dir/log"
      failed+=("$id $label")
      return
    fi
  else
    mkdir -p "$dir"
  fi
  local rc=0
  set +e
  (
    set -eE
    trap 'echo "command failed ($?): $BASH_COMMAND"' ERR
    cd "$dir"
    "$@"
  ) </dev/null >"$dir/$log" 2>&1
  rc=$?
  set -e
  if ((rc == 0)); then
    printf '%-5s %-6s %s\n' "$([[ $phase == windows ]] && echo ran || echo ok)" "$id" "$label"
  else
    [[ $phase != windows ]] || touch "$dir/windows-failed"
    printf 'FAIL  %-6s %s\n' "$id" "$label"
    tail -n 8 "$dir/$log" | sed 's/^/        /'
    # A program Wine did not start: wine-run's line says so.
    grep -hs '^wine-run: ' "$dir"/*.out "$dir"/*.err | sed 's/^/        /' || true
    failed+=("$id $label")
  fi
}

skip_case() {
  printf 'skip  %-6s %s (%s)\n' "$1" "$2" "$3"
}

# one-chunk when the log's last save did not run in chunks: a source of one
# block makes one chunk, which is saved in one go.
note_one_chunk() {
  awk '/InitEncoding:/ { last = "" } { last = last $0 "\n" } END { printf "%s", last }' \
    "$work/bin/Torvane.log" | grep -q "encoding in chunks of" || touch one-chunk
}

ffmpeg_same() { # WAVPACK WAV: FFmpeg decodes both to the same samples
  ffmpeg -nostdin -y -loglevel error -i "$1" -f f32le ffmpeg-chunks.raw
  ffmpeg -nostdin -y -loglevel error -i "$2" -f f32le ffmpeg-serial.raw
  same ffmpeg-chunks.raw ffmpeg-serial.raw "FFmpeg decodes the chunks to other samples"
}

# The save matrix. Every target from 16-bit, 24-bit and float sources; every
# channel count, level and option several times.
# source: s16/s24/f32 at 1, 2, 6, 8 channels; s8-2; f32x-2 holds values
# beyond full scale; r32-2 packs larger than it is stored. per-call: frames
# per ProcessEncoding call.
matrix_case() {
  local src=$1 bits=$2 level=$3 ex=$4 fl=$5 st=$6 md5=$7 per_call=$8
  local args=(--bits "$bits" --level "$level" --frames "$per_call")
  [[ $ex == y ]] && args+=(--extra)
  [[ $fl == y ]] && args+=(--float-cruncher)
  [[ $st == y ]] && args+=(--joint-stereo)
  [[ $md5 == y ]] && args+=(--md5)
  windows_step encode "$work/src/$src.wav" out.wv "${args[@]}"
  # The float cruncher stores float targets lossily: no checksum for them.
  local stored_md5=$md5
  if [[ $fl == y && ($bits == 32f || ($bits == keep && $src == f32*)) ]]; then stored_md5=-; fi
  check_step verify out.wv "$work/src/$src.wav" "$bits" "$level" "$ex" "$fl" "$stored_md5" 0
  check_step expect_no_tag out.wv
  # Saved again in chunks of one block on the plug-in's threads: the same
  # checks, and the same samples through wvunpack and FFmpeg's decoder; on
  # one processor, the serial file byte for byte.
  if [[ $phase == checks ]]; then
    [[ -e chunks.wv ]] || return 0
  else
    ((processors >= 2)) || return 0
  fi
  check_step mv decoded.wav serial.wav
  windows_step encode "$work/src/$src.wav" chunks.wv "${args[@]}" --chunk-blocks 1
  windows_step note_one_chunk
  if [[ -e one-chunk ]]; then
    check_step same chunks.wv out.wv "a save of one chunk is not the serial one"
    return 0
  fi
  check_step verify chunks.wv "$work/src/$src.wav" "$bits" "$level" "$ex" "$fl" "$stored_md5" 0
  check_step expect_no_tag chunks.wv
  check_step same decoded.wav serial.wav "wvunpack decodes the chunks to other samples"
  check_step ffmpeg_same chunks.wv serial.wav
  if [[ $mode == native ]]; then
    taskset -c 0 "$work/bin/torvane-host" encode "$work/src/$src.wav" "$PWD/one.wv" "${args[@]}" \
      --chunk-blocks 1 >/dev/null 2>&1 || fail "the save on one processor failed"
    cmp -s one.wv out.wv || fail "on one processor the file is not the serial one"
  fi
}

row=0
while read -r src bits level ex fl st md5 per_call <&3; do
  [[ -z $src || $src == \#* ]] && continue
  row=$((row + 1))
  shown=""
  [[ $ex == y ]] && shown+=" EX"
  [[ $fl == y ]] && shown+=" FL"
  [[ $st == y ]] && shown+=" ST"
  [[ $md5 == y ]] && shown+=" MD5"
  label="$src -> $bits, $level$shown, $per_call per call"
  id=$(printf 'm%02d' "$row")
  run_case "$id" "$label" matrix_case "$src" "$bits" "$level" "$ex" "$fl" "$st" "$md5" "$per_call"
done 3<<'EOF'
# source  bits  level   EX FL ST MD5  per-call
s16-1     keep  normal  -  -  -  y    4096
s16-2     keep  low     -  -  y  -    4096
s16-6     keep  high    y  -  -  y    1000
s16-8     8     normal  -  -  -  y    4096
s16-2     8     high    y  -  y  -    333
s16-1     16    low     -  -  -  y    1
s16-6     16    normal  -  -  y  -    4096
s16-2     24    high    -  -  y  y    4096
s16-8     24    low     y  -  -  -    65536
s16-1     32f   normal  -  y  -  y    4096
s16-2     32f   high    -  -  -  y    4096
s16-6     32f   low     y  y  -  -    4096
s24-1     keep  high    -  y  -  y    4096
s24-2     keep  normal  y  -  y  y    4096
s24-8     keep  low     -  -  -  -    4096
s24-2     8     low     -  -  -  y    4096
s24-6     8     normal  y  -  -  -    4096
s24-1     16    high    y  -  -  y    777
s24-2     16    low     -  y  y  y    4096
s24-8     16    normal  -  -  -  y    4096
s24-6     24    high    -  -  -  y    4096
s24-2     24    normal  -  -  -  -    1
s24-1     32f   low     -  -  -  y    4096
s24-8     32f   high    -  y  y  y    4096
f32-1     keep  normal  -  -  -  y    4096
f32-2     keep  high    y  y  y  -    4096
f32-6     keep  low     -  -  -  y    4096
f32-8     8     high    -  -  -  y    4096
f32-2     8     normal  -  -  y  -    4096
f32-1     16    low     -  y  -  y    4096
f32-2     16    high    y  -  y  y    4096
f32-6     16    normal  -  -  -  -    4096
f32-8     24    normal  y  -  -  y    4096
f32-2     24    low     -  -  y  y    1000
f32-1     32f   high    -  -  -  y    4096
f32-2     32f   normal  -  y  -  -    4096
f32-2     keep  normal  -  y  -  y    4096
f32-6     32f   low     y  -  -  y    4096
s8-2      keep  normal  -  -  -  y    4096
f32x-2    8     normal  -  -  -  y    4096
f32x-2    16    high    -  -  y  y    4096
f32x-2    24    low     y  -  -  y    4096
f32x-2    32f   normal  -  -  -  y    4096
f32x-2    keep  high    -  -  y  -    4096
s16-2     keep  very-high -  -  -  y  4096
s24-6     16    very-high y  -  y  -  1000
f32-2     keep  very-high -  y  -  y  4096
s24-8     32f   very-high -  -  -  y  4096
r32-2     keep  normal  -  -  -  y    4096
r32-2     keep  high    y  -  y  y    1000
EOF

# Tags set with WaveLab's attribute names: wvtag -l lists exactly the items
# expected ("\" between list values); none expected means no APEv2 tag.
tag_case() { # TAGS... -- ITEMS...
  local args=()
  while (($#)) && [[ $1 != -- ]]; do
    args+=(--tag "$1")
    shift
  done
  shift
  windows_step encode "$work/src/t16-2.wav" out.wv "${args[@]}"
  check_step verify out.wv "$work/src/t16-2.wav" keep normal - - - 0
  if (($#)); then
    check_step listed_tags out.wv "$@"
  else
    check_step expect_no_tag out.wv
  fi
}
run_case t1 "tags: Title, Performer (also artist), message (comment)" tag_case \
  "Title=Song Title" "Performer=Some One" "message=A short note" -- \
  "title=Song Title" "performer=Some One" "artist=Some One" "comment=A short note"
run_case t2 "tags: list values with |, Comment" tag_case \
  "Comment=first|second" "Performer=A|B|C" -- \
  "comment=first\\second" "performer=A\\B\\C" "artist=A\\B\\C"
run_case t3 "tags: none set, no APEv2 tag" tag_case --
run_case t4 "tags: Genre only (no WaveLab attribute), no APEv2 tag" tag_case "Genre=Rock" --
if [[ $mode != wine ]]; then
  run_case t5 "tags: non-ASCII text" tag_case "Title=Café € x" -- "title=Café € x"
else
  # The Windows host takes its command line as UTF-8, which Wine's is not.
  skip_case t5 "tags: non-ASCII text" "native only"
fi

# However the host ends the audio (the last buffer's call marked as the last
# one, a marked call of 0 frames after it, or no marked call at all), every
# frame is stored, with its checksum, ahead of the tag.
ending_case() { # SOURCE BITS ENDING FRAMES-PER-CALL
  windows_step encode "$1" out.wv --bits "$2" --md5 --ending "$3" --frames "$4" --tag "Title=End"
  check_step verify out.wv "$1" "$2" normal - - y 0
  check_step listed_tags out.wv "title=End"
}
run_case e1 "ending: an empty last call, 16-bit" ending_case "$work/src/s16-2.wav" keep empty 4096
run_case e2 "ending: no last call, 16-bit" ending_case "$work/src/s16-2.wav" keep none 4096
run_case e3 "ending: no last call, float" ending_case "$work/src/f32-2.wav" 32f none 1000
run_case e4 "ending: an empty last call, 24-bit, 6 channels" ending_case \
  "$work/src/s24-6.wav" keep empty 333

# libwavpack's own flags in the host's options block are left out: no
# correction file, samples intact.
flags_case() { # SOURCE BITS FLAGS
  windows_step encode "$1" out.wv --bits "$2" --md5 --options-flags "$3"
  [[ ! -e out.wvc ]] || fail "a correction file was written"
  check_step verify out.wv "$1" "$2" normal - - y 0
  check_step expect_no_tag out.wv
}
run_case o1 "options flags: float data (0x80), float target" flags_case "$work/src/f32-2.wav" 32f 0x80
run_case o2 "options flags: float data (0x80), 16-bit" flags_case "$work/src/s16-2.wav" keep 0x80
run_case o3 "options flags: correction file (0x80000)" flags_case "$work/src/s24-2.wav" keep 0x80000

# in.wv: SOURCE packed by wavpack, with the wvtag ITEMS written.
tagged_input() { # SOURCE ITEMS...
  wavpack -q -y "$1" -o in.wv >pack.txt 2>&1 || fail "wavpack failed: $(cat pack.txt)"
  local item writes=()
  for item in "${@:2}"; do writes+=(-w "$item"); done
  if ((${#writes[@]})); then
    wvtag -q "${writes[@]}" in.wv >wvtag.txt 2>&1 || fail "wvtag -w failed"
  fi
}

transcode() { # IN OUT [host options...]: in and out in the case's directory
  local in=$1 out=$2
  shift 2
  host transcode "$(hostpath "$PWD/$in")" "$(hostpath "$PWD/$out")" "$@" \
    >"$out.host.out" 2>"$out.host.err" ||
    fail "torvane-host transcode failed: $(cat "$out.host.err")"
}

# transcode: open through the plug-in, save again; every tag item and every
# sample survive.
transcode_case() { # SOURCE MD5(y/-) LEVEL [wvtag items...]
  local source=$1 md5=$2 level=$3
  shift 3
  windows_step tagged_input "$source" "$@"
  local args=(--level "$level")
  [[ $md5 == y ]] && args+=(--md5)
  windows_step transcode in.wv out.wv "${args[@]}"
  check_step verify out.wv "$source" keep "$level" - - "$md5" 0
  if (($#)); then
    check_step listed_tags out.wv "$@"
  else
    check_step expect_no_tag out.wv
  fi
}
run_case x1 "transcode keeps extra items (Genre, Year)" transcode_case \
  "$work/src/s16-2.wav" - normal "Genre=Rock" "Year=2006" "Title=T" "Comment=Café"
run_case x2 "transcode of floats, MD5, no tags" transcode_case \
  "$work/src/f32-2.wav" y high

# Saved over itself (WaveLab's Open, then Save): a 20,000-byte cover (a
# binary item), 6,001 bytes of lyrics and a title with a literal "|" come
# back exactly as wvtag wrote them, unless the user edited one.
resave_case() { # EDIT (NAME=VALUE, or - for none)
  local edit=$1
  windows_step resave_input
  local args=()
  [[ $edit != - ]] && args+=(--tag "$edit")
  windows_step transcode in.wv in.wv "${args[@]}"
  check_step verify in.wv "$work/src/t16-2.wav" keep normal - - - 0
  check_step kept_as_stored "$edit"
  local kept=3
  [[ $edit != - ]] && kept=2
  windows_step kept_in_log "$kept"
}
# in.wv with a cover, long lyrics and a title, and what wvtag reads of each
# in before-ITEM.
resave_input() {
  local item
  wavpack -q -y "$work/src/t16-2.wav" -o in.wv >pack.txt 2>&1 || fail "wavpack failed: $(cat pack.txt)"
  python3 -c 'import random, sys
r = random.Random(7)
open("cover.jpg", "wb").write(bytes(r.randrange(256) for _ in range(20000)))
open("lyrics.txt", "w").write(" ".join(str(i) for i in range(1, 1400))[:6001])'
  wvtag -q --write-binary-tag "Cover Art (Front)=@cover.jpg" -w "Lyrics=@lyrics.txt" \
    -w "Title=AC|DC live" in.wv >wvtag.txt 2>&1 || fail "wvtag -w failed: $(cat wvtag.txt)"
  for item in "Cover Art (Front)" Lyrics Title; do
    wvtag -q -x "$item" in.wv >"before-$item" || fail "wvtag -x $item failed"
  done
}
# Each item is as before, or the edited value (EDIT).
kept_as_stored() { # EDIT
  local edit=$1 item
  for item in "Cover Art (Front)" Lyrics Title; do
    wvtag -q -x "$item" in.wv >"after-$item" || fail "wvtag -x $item failed after the save"
    if [[ $edit == "$item="* ]]; then
      [[ $(cat "after-$item") == "${edit#*=}" ]] || fail "$item is not the edited value"
    else
      cmp "before-$item" "after-$item" || fail "$item changed"
    fi
  done
}
# The log's save kept KEPT items and names none not kept.
kept_in_log() { # KEPT
  local kept=$1
  grep -q "keeping $kept items of the file as stored" "$work/bin/Torvane.log" ||
    fail "the log does not say the $kept items the user did not edit were kept"
  if grep -q 'not kept: ' "$work/bin/Torvane.log"; then
    fail "the log names an item not kept: $(grep 'not kept: ' "$work/bin/Torvane.log")"
  fi
}
run_case x3 "saved over itself: cover, long lyrics, \"|\" kept as stored" resave_case -
run_case x4 "saved over itself: an edited long value wins" resave_case "Lyrics=la la"

# Self-extracting output: the stub, "wvpk" right after it, the WavPack data
# decoded by wvunpack; run, it writes NAME.wav equal to wvunpack's output.
sfx_case() { # SOURCE BITS MD5(y/-) [TAG]
  local source=$1 bits=$2 md5=$3 tag=${4:-}
  local args=(--bits "$bits")
  [[ $md5 == y ]] && args+=(--md5)
  [[ -n $tag ]] && args+=(--tag "$tag")
  windows_step encode "$source" Packed.exe "${args[@]}"
  local length
  length=$(stat -c %s "$stub")
  cmp -s -n "$length" Packed.exe "$stub" || fail "Packed.exe does not begin with the stub ($length bytes)"
  [[ $(tail -c +$((length + 1)) Packed.exe | head -c 4) == wvpk ]] ||
    fail "no \"wvpk\" at offset $length"
  [[ $mode == wine || -x Packed.exe ]] || fail "Packed.exe is not executable"
  check_step verify Packed.exe "$source" "$bits" normal - - "$md5" "$length"
  [[ -z $tag ]] || check_step listed_tags Packed.exe "$tag"
  windows_step restore
  check_step same restored/Packed.wav decoded.wav "Packed.wav differs from wvunpack's output"
}
# Packed.exe run: restored/Packed.wav.
restore() {
  mkdir restored
  local status=0
  run_program "$PWD/Packed.exe" "$PWD/restored" >run.out 2>&1 || status=$?
  ((status == 0)) || fail "running Packed.exe failed (exit status $status): $(cat run.out)"
  [[ -f restored/Packed.wav ]] || fail "Packed.exe wrote no Packed.wav: $(cat run.out)"
}
run_case s1 "self-extracting: 16-bit stereo, MD5" sfx_case "$work/src/s16-2.wav" keep y
run_case s2 "self-extracting: float to 24-bit mono, tag" sfx_case "$work/src/f32-1.wav" 24 - \
  "Title=Packed"
run_case s3 "self-extracting: 24-bit, 6 channels, float target" sfx_case "$work/src/s24-6.wav" 32f y

# --- Report -----------------------------------------------------------------

echo
if ((${#failed[@]})); then
  echo "save_matrix ($mode, $phase): ${#failed[@]} of $count cases failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "save_matrix ($mode, $phase): all $count cases passed"
