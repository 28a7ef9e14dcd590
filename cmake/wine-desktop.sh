#!/usr/bin/env bash
# Runs a command on one Wine desktop, up and ready throughout:
#
#   cmake/wine-desktop.sh WAIT_FOR_DESKTOP.exe COMMAND [ARGUMENTS...]
#
# A program that shows its first window before the desktop's owner
# (explorer.exe) has set up the display driver gets none, and none of its
# windows can be made ("no driver could be loaded"; CreateWindowEx fails
# with error 1400): so COMMAND starts only once WAIT_FOR_DESKTOP.exe (built
# from tests/support/wait_for_desktop.cpp) has seen the owner answer. And
# Wine closes a desktop about a second after the last program on it ends,
# so that the next program with a window makes a new one: so a console
# (cmd.exe) stays on the desktop while COMMAND runs and is told to exit
# after it. Both run through cmake/wine-run.sh. Run this inside the X server
# the programs use, with the wineserver of $WINEPREFIX kept up (wineserver
# -p). Exits with COMMAND's status, or 1 when the desktop does not answer.
set -uo pipefail
if (($# < 2)); then
  printf 'usage: %s WAIT_FOR_DESKTOP.exe COMMAND [ARGUMENTS...]\n' "${0##*/}" >&2
  exit 2
fi
wait_for_desktop=$1
shift
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
# A coprocess, whose input is a pipe: the guest has no /dev/fd for a
# process substitution.
coproc console { exec "$repo/cmake/wine-run.sh" cmd.exe /k >/dev/null 2>&1; }
if "$repo/cmake/wine-run.sh" "$wait_for_desktop"; then
  "$@"
  status=$?
else
  status=1
fi
echo exit >&"${console[1]}"
wait "$console_PID"
exit "$status"
