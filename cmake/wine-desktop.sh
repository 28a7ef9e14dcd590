#!/usr/bin/env bash
# Runs a command while one Wine desktop stays up:
#
#   cmake/wine-desktop.sh COMMAND [ARGUMENTS...]
#
# Wine closes a desktop about a second after the last program on it ends,
# and the next program that shows a window makes a new one. A program that
# starts as one closes can take the closing desktop, on which it can make no
# window (CreateWindowEx fails with error 1400). So a console (cmd.exe,
# through cmake/wine-run.sh) stays on the desktop while COMMAND runs and is
# told to exit after it. Run this inside the X server the programs use, with
# the wineserver of $WINEPREFIX kept up (wineserver -p): a desktop made by a
# program that has no display takes no window either. Exits with COMMAND's
# status.
set -uo pipefail
if (($# == 0)); then
  printf 'usage: %s COMMAND [ARGUMENTS...]\n' "${0##*/}" >&2
  exit 2
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
# A coprocess, whose input is a pipe: the guest has no /dev/fd for a
# process substitution.
coproc console { exec "$repo/cmake/wine-run.sh" cmd.exe /k >/dev/null 2>&1; }
"$@"
status=$?
echo exit >&"${console[1]}"
wait "$console_PID"
exit "$status"
