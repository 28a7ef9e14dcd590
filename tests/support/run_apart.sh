#!/usr/bin/env bash
# Runs a test program from a directory of its own, so that the plug-in's log
# (written beside the host executable) and the copies of torvane-host it
# makes are its alone, and tests can run at the same time:
#
#   run_apart.sh DIR PROGRAM [FILE...] [-- EMULATOR...]
#
# Empties DIR, copies PROGRAM and each FILE (the module, torvane-host, the
# self-extractor stub) into it, and runs the copy of PROGRAM there, under
# EMULATOR when given; exits with the program's status.
set -euo pipefail
if (($# < 2)); then
  echo "usage: ${0##*/} DIR PROGRAM [FILE...] [-- EMULATOR...]" >&2
  exit 2
fi
dir=$1 program=$2
shift 2
files=()
while (($#)) && [[ $1 != -- ]]; do
  files+=("$1")
  shift
done
(($#)) && shift  # the --
rm -rf "$dir"
mkdir -p "$dir"
cp -p "$program" "${files[@]}" "$dir/"
exec "$@" "$dir/$(basename "$program")"
