#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with the program's status:
#
#   cmake/wine-run.sh program.exe [arguments...]
#   cmake/wine-run.sh --make-prefix
#
# This is the CMAKE_CROSSCOMPILING_EMULATOR of both mingw toolchains: wine64
# here, and the 32-bit loader in the guest of scripts/vm-test.sh
# (TORVANE_WINE). --make-prefix creates the prefix and exits.
#
# Every program's output is held until it ends, then passed on, stdout
# first. A run is made once: when it ends with a non-zero status and printed
# nothing (Wine's loader says why it could not start a program only on its
# err channel, which WINEDEBUG=-all turns off), a line on stderr says so and
# how to see the reason.
#
# Environment, each honoured when already set:
#   TORVANE_WINE      the loader, default /usr/lib/wine/wine64
#   WINEPREFIX        default <repo>/build/wineprefix; created on first use,
#                     once, even when several runs start at the same time
#   WINEDEBUG         default -all
#   WINEDLLOVERRIDES  default "mscoree,mshtml=" (no Mono or Gecko install
#                     prompts); prefix creation always uses the default
#
# It starts no X server. Programs that show windows (message boxes, dialogs)
# need a display: the test runner wraps ctest in xvfb-run, e.g.
#   xvfb-run -a ctest --test-dir build/win64
set -euo pipefail

make_prefix=0
if [[ ${1:-} == --make-prefix && $# == 1 ]]; then
  make_prefix=1
  shift
fi
if (($# == 0 && !make_prefix)); then
  printf 'usage: %s program.exe [arguments...] | --make-prefix\n' "${0##*/}" >&2
  exit 2
fi

wine=${TORVANE_WINE:-/usr/lib/wine/wine64}
wineserver=/usr/lib/wine/wineserver
if [[ ! -x "$wine" ]]; then
  printf 'wine-run: %s is missing (apt-get install wine64)\n' "$wine" >&2
  exit 127
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
export WINEPREFIX="${WINEPREFIX:-$repo/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
overrides="mscoree,mshtml="

# Creates the prefix once; the marker is written only after a complete
# wineboot, so an interrupted creation is redone by the next run. A wineboot
# that fails (wine now and then fails to load kernel32.dll into a new prefix)
# is retried from an empty prefix, after its processes are stopped.
#
# The windows of interop_tests.exe, integration_tests.exe, golden_runner.exe
# and message_box_tests.exe are unmanaged (the X11 driver's Managed=N for
# those programs alone): Xvfb runs no window manager, and Wine waits up to
# 2 s for one to map or withdraw each managed window, such as the owner
# window of every turn of their fault loops and each real message box. Other programs keep
# managed windows: Wine moves the X focus to unmanaged ones itself and then
# resets the key state to the X keyboard's, which would release the Control
# key that dialog_tests.exe holds. The marker names this setting, so that a
# prefix made before gets it.
ready="$WINEPREFIX/.wine-run-ready"
unmanaged=(interop_tests.exe integration_tests.exe golden_runner.exe message_box_tests.exe)
setting="unmanaged:${unmanaged[*]}"
made() { grep -qsx "$setting" "$ready"; }
unmanage() {
  local program
  for program in "${unmanaged[@]}"; do
    WINEDLLOVERRIDES="$overrides" "$wine" reg add \
      "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /d N /f || return
  done
}
if ! made; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec {lock}>"$WINEPREFIX.lock"
  flock "$lock"
  attempts=3 attempt=0
  while ! made && ((attempt++ < attempts)); do
    log="$WINEPREFIX.init.log"
    if { [[ -f "$ready" ]] ||
      { WINEDLLOVERRIDES="$overrides" "$wine" wineboot --init &&
        WINEDLLOVERRIDES="$overrides" "$wineserver" -w; }; } >"$log" 2>&1 &&
      { WINEDLLOVERRIDES="$overrides" "$wine" reg delete 'HKCU\Software\Wine\X11 Driver' \
        /v Managed /f || true; } >>"$log" 2>&1 &&
      unmanage >>"$log" 2>&1 &&
      WINEDLLOVERRIDES="$overrides" "$wineserver" -w >>"$log" 2>&1; then
      echo "$setting" >"$ready"
      break
    fi
    printf 'wine-run: creating the Wine prefix %s failed (attempt %d of %d):\n' \
      "$WINEPREFIX" "$attempt" "$attempts" >&2
    tail -n 20 "$log" >&2
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  done
  made || exit 1
  flock -u "$lock"
  exec {lock}>&-
fi
((make_prefix == 0)) || exit 0

export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-$overrides}"

# The program's output is held in files until it ends: Wine's own processes
# that it starts (explorer, services), which outlive it while the wineserver
# stays up, inherit those files and not the caller's pipe, which would
# otherwise stay open after the program ended (ctest waits for its end).
out=$(mktemp) err=$(mktemp)
pass_on() {
  cat "$out"
  cat "$err" >&2
}
trap 'rm -f "$out" "$err"' EXIT
trap 'pass_on; exit 143' TERM
status=0
"$wine" "$@" >"$out" 2>"$err" || status=$?
pass_on
if ((status != 0)) && [[ ! -s $out && ! -s $err ]]; then
  printf 'wine-run: %s ended with status %d and printed nothing (WINEDEBUG=%s; err+all shows why Wine did not start it)\n' \
    "$1" "$status" "$WINEDEBUG" >&2
fi
exit "$status"
