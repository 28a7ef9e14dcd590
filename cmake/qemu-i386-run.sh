#!/usr/bin/env bash
# Runs an i386 Linux program under qemu user-mode emulation and exits with
# the program's status:
#
#   cmake/qemu-i386-run.sh program [arguments...]
#
# This is the CMAKE_CROSSCOMPILING_EMULATOR of cmake/linux-i386.cmake. It
# needs no binfmt registration: qemu-i386-static loads the program (and its
# ELF interpreter, from the i386 libc) itself. A program started this way
# that starts another i386 program must start it through this script too.
set -euo pipefail

if (($# == 0)); then
  printf 'usage: %s program [arguments...]\n' "${0##*/}" >&2
  exit 2
fi

qemu=$(command -v qemu-i386-static || true)
if [[ -z "$qemu" ]]; then
  printf 'qemu-i386-run: qemu-i386-static is missing (apt-get install qemu-user-static)\n' >&2
  exit 127
fi
exec "$qemu" "$@"
