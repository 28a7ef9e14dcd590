#!/usr/bin/env bash
# Builds libwavpack 5.8.1's own command-line tools, `wavpack` and
# `wvunpack` (threads on by default, `--no-threads` to turn them off), from
# the source package scripts/setup.sh unpacks into build/src, with Debian's
# build flags, into build/native/bench/wavpack-5.8.1 (or
# $TORVANE_BENCH_DIR/wavpack-5.8.1), and prints the directory that holds
# them. Builds only when they are missing or older than the source.
#
#   bench/peer.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${TORVANE_BENCH_DIR:-$root/build/native/bench}/wavpack-5.8.1
marker=$root/build/src/.unpacked-wavpack
if [ ! -f "$marker" ]; then
  "$root/scripts/setup.sh" native >&2
fi
source_dir=$root/build/src/$(cat "$marker")
if ! head -n 1 "$source_dir/debian/changelog" | grep -q '(5\.8\.1-'; then
  echo "peer.sh: $source_dir is not wavpack 5.8.1" >&2
  exit 1
fi

if [ ! -x "$out/bin/wvunpack" ] || [ ! -x "$out/bin/wavpack" ] ||
   [ -n "$(find "$source_dir/src" "$source_dir/cli" -newer "$out/bin/wvunpack" -print -quit)" ]; then
  # The flags Debian builds its packages with (-O2, hardening), as Debian 13's
  # wavpack package is built.
  cflags=$(dpkg-buildflags --get CFLAGS 2>/dev/null || echo -O2)
  ldflags=$(dpkg-buildflags --get LDFLAGS 2>/dev/null || true)
  rm -rf "$out/build"
  mkdir -p "$out"  # its log goes beside it
  cmake -S "$source_dir" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DWAVPACK_BUILD_PROGRAMS=ON -DWAVPACK_ENABLE_THREADS=ON -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DWAVPACK_INSTALL_DOCS=OFF -DWAVPACK_INSTALL_CMAKE_MODULE=OFF \
    -DWAVPACK_INSTALL_PKGCONFIG_MODULE=OFF >"$out.log" 2>&1 ||
    { tail -n 20 "$out.log" >&2; exit 1; }
  cmake --build "$out/build" --target wavpack wvunpack >>"$out.log" 2>&1 ||
    { tail -n 20 "$out.log" >&2; exit 1; }
  mkdir -p "$out/bin"
  cp "$out/build/wavpack" "$out/build/wvunpack" "$out/bin/"
fi
"$out/bin/wvunpack" --version 2>/dev/null | grep -q '5\.8\.1' ||
  { echo "peer.sh: $out/bin/wvunpack is not 5.8.1" >&2; exit 1; }
echo "$out/bin"
