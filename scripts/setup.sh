#!/usr/bin/env bash
# Prepares this machine to build and test Torvane, and does nothing it has
# already done:
#
#   scripts/setup.sh [--tests] [PRESET...]
#
# With presets (those of CMakePresets.json), prepares what they need to
# build and nothing else, and with --tests what their tests need too;
# without, prepares every preset and its tests, the benchmarks and the
# screenshots.
#
#   1. adds dpkg's i386 architecture (for native32) and installs the Debian
#      packages the presets need (only the missing ones);
#   2. enables Debian's source lists, and the source list of the codec's
#      suite (Debian 13, source only), derived from the machine's own apt
#      sources file;
#   3. unpacks the wavpack (the codec's suite's version) and, for the
#      Windows test programs, libsndfile source packages into build/src;
#   4. builds static libraries from them (and GoogleTest from
#      /usr/src/googletest): libwavpack with threads for x86_64 Linux (the
#      native builds), for Windows with our mingw toolchain files, and for
#      i386 Linux with cmake/linux-i386.cmake (the native32 build, run under
#      qemu-i386-static); libsndfile and GoogleTest where Debian has none;
#      installed into build/deps/<triplet>. The libraries of different
#      targets build at the same time, through ccache; each library
#      installed is kept in ~/.cache/torvane-deps and unpacked from there
#      into the next checkout that needs it with the same recipe.
#
# Debian 12's libwavpack-dev and the wavpack programs (wavpack, wvunpack,
# wvtag) stay installed: the programs are the tests' independent reference
# tools.
#
# Logs go to build/setup-logs; a failing step prints the tail of its log.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build="$repo/build"
logs="$build/setup-logs"
src_root="$build/src"
deps_root="$build/deps"
work_root="$build/deps-build"

linux32=i686-linux-gnu
linux64=x86_64-linux-gnu
all_presets=(native native-asan native-tsan native32 win64 win32 fuzz coverage)

# Debian packages: those every preset needs, then each preset's own.
base_packages=(build-essential ccache cmake ninja-build pkg-config file dpkg-dev python3
  libwavpack-dev wavpack zip unzip)
# What the Linux builds of the module, torvane-host and the tests link.
linux_packages="libsndfile1-dev libgtest-dev libgmock-dev googletest libcli11-dev libssl-dev"
declare -A preset_packages=(
  [native]=$linux_packages
  [native-asan]=$linux_packages
  [native-tsan]=$linux_packages
  [native32]="$linux_packages gcc-multilib g++-multilib qemu-user-static
              libsndfile1-dev:i386 libssl-dev:i386"
  [win64]="googletest libcli11-dev libsndfile1-dev g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
           wine64 xvfb xauth fonts-dejavu-core"
  [win32]="g++-mingw-w64-i686 binutils-mingw-w64-i686"
  [fuzz]="$linux_packages clang libclang-rt-14-dev llvm"
  [coverage]="$linux_packages clang libclang-rt-14-dev llvm"
)
# What each preset's tests need besides (with --tests): FFmpeg's encoder
# writes interop fixtures; the 32-bit Windows programs build here and run in
# a QEMU guest (scripts/vm-image.sh, scripts/vm-test.sh).
declare -A preset_test_packages=(
  [native]=ffmpeg [native-asan]=ffmpeg [native-tsan]=ffmpeg [native32]=ffmpeg
  [win64]=ffmpeg [coverage]=ffmpeg
  [win32]="ffmpeg googletest libcli11-dev libsndfile1-dev
           qemu-system-x86 seabios debootstrap e2fsprogs"
)
# Only a full set-up: the benchmarks (bench/run.sh) and the screenshots'
# CJK font (scripts/screenshots.sh).
extra_packages=(hyperfine fonts-wqy-microhei)

# Static libraries, as LIBRARY:TRIPLET, built in this order per triplet.
declare -A preset_libraries=(
  [native]=wavpack:$linux64
  [native-asan]=wavpack:$linux64
  [native-tsan]=wavpack:$linux64
  [native32]="wavpack:$linux32 googletest:$linux32"
  [win64]="wavpack:x86_64-w64-mingw32 googletest:x86_64-w64-mingw32
           libsndfile:x86_64-w64-mingw32"
  [win32]=wavpack:i686-w64-mingw32
  [fuzz]=wavpack:$linux64
  [coverage]=wavpack:$linux64
)
# What each preset's tests link besides (with --tests).
declare -A preset_test_libraries=(
  [win32]="googletest:i686-w64-mingw32 libsndfile:i686-w64-mingw32"
)

# The libwavpack every target links, from this Debian suite's source
# package.
codec_suite=trixie
codec_version=5.8.1-1

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-q -y -o DPkg::Lock::Timeout=900 --no-install-recommends)

say() { printf 'setup: %s\n' "$*"; }

die() {
  printf 'setup: error: %s\n' "$*" >&2
  exit 1
}

# Runs a command with its output in $logs/<name>.log; on failure prints the
# log's tail and exits with the command's status.
logged() {
  local name=$1 status=0
  shift
  mkdir -p "$logs"
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  if ((status != 0)); then
    printf 'setup: error: %s failed (status %d); last lines of %s:\n' \
      "$name" "$status" "$logs/$name.log" >&2
    tail -n 40 "$logs/$name.log" >&2
    exit "$status"
  fi
}

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

installed_version() {  # once, also when a second architecture has it too
  dpkg-query -W -f='${Version}\n' "$1" 2>/dev/null | head -n 1 || true
}

# --- 1. Debian packages ------------------------------------------------------

# Reads the package lists once per run: after the sources changed, or before
# installing.
lists_read=0
lists_stale=0
update_lists() {
  ((lists_read == 0)) || return 0
  logged apt-update as_root apt-get "${apt_opts[@]}" update
  lists_read=1
  lists_stale=0
}

# The :i386 packages need dpkg's i386 architecture; the next install's
# apt-get update then reads its package lists.
add_i386_architecture() {
  if dpkg --print-foreign-architectures | grep -qx i386; then
    say "dpkg: i386 architecture already added"
    return
  fi
  as_root dpkg --add-architecture i386
  lists_stale=1
  say "dpkg: added the i386 architecture"
}

# Whether package $1 (NAME or NAME:ARCH; a bare NAME is the machine's own
# architecture's or an architecture-independent one) is installed.
is_installed() {
  local name=${1%%:*} arch=${1#*:}
  [[ $1 == *:* ]] || arch=$native_arch
  dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -qxE "installed ($arch|all)"
}

# Installs the missing ones of packages $1...
install_packages() {
  local missing=() p native_arch
  native_arch=$(dpkg --print-architecture)
  for p in "$@"; do
    is_installed "$p" || missing+=("$p")
  done
  if ((${#missing[@]} == 0)); then
    say "packages: all $# installed"
    return
  fi
  say "packages: installing ${missing[*]}"
  update_lists
  logged apt-install as_root apt-get "${apt_opts[@]}" install "${missing[@]}"
}

# --- 2. Debian source lists --------------------------------------------------

deb_src_file=/etc/apt/sources.list.d/torvane-deb-src.sources
deb_src_list=/etc/apt/sources.list.d/torvane-deb-src.list

enable_sources() {
  if [[ -e "$deb_src_file" || -e "$deb_src_list" ]]; then
    say "deb-src: already enabled"
    return
  fi
  local tmp
  tmp=$(mktemp)
  if [[ -r /etc/apt/sources.list.d/debian.sources ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
    as_root install -m 0644 "$tmp" "$deb_src_file"
    say "deb-src: wrote $deb_src_file"
  elif [[ -r /etc/apt/sources.list ]] && grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    # One-line format: an apt file in this format must end in .list.
    sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$tmp"
    as_root install -m 0644 "$tmp" "$deb_src_list"
    say "deb-src: wrote $deb_src_list"
  else
    rm -f "$tmp"
    die "no apt sources file to derive deb-src entries from"
  fi
  rm -f "$tmp"
  lists_stale=1
}

# Writes a deb-src entry for $codec_suite: the machine's own entries for its
# release (not its updates or security suites), with their Types and Suites
# rewritten. Only source packages come from it; apt installs no binary from
# a deb-src entry.
codec_src_file=/etc/apt/sources.list.d/torvane-deb-src-$codec_suite.sources
codec_src_list=/etc/apt/sources.list.d/torvane-deb-src-$codec_suite.list

enable_codec_sources() {
  if [[ -e "$codec_src_file" || -e "$codec_src_list" ]]; then
    say "deb-src $codec_suite: already enabled"
    return
  fi
  local tmp release
  release=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [[ -n "$release" ]] || die "/etc/os-release names no VERSION_CODENAME"
  tmp=$(mktemp)
  if [[ -r /etc/apt/sources.list.d/debian.sources ]]; then
    # deb822: keep the stanzas whose Suites list the release itself.
    awk -v release="$release" -v suite="$codec_suite" '
      BEGIN { RS = ""; ORS = "\n\n"; FS = "\n" }
      {
        keep = 0
        for (i = 1; i <= NF; i++)
          if ($i ~ /^Suites:/) {
            n = split(substr($i, 8), words, /[ \t]+/)
            for (j = 1; j <= n; j++) if (words[j] == release) keep = 1
          }
        if (!keep) next
        out = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^Types:/) line = "Types: deb-src"
          else if (line ~ /^Suites:/) line = "Suites: " suite
          out = out line "\n"
        }
        printf "%s\n", out
      }' /etc/apt/sources.list.d/debian.sources >"$tmp"
    [[ -s "$tmp" ]] || { rm -f "$tmp"; die "no apt entry for $release to derive a $codec_suite entry from"; }
    as_root install -m 0644 "$tmp" "$codec_src_file"
    say "deb-src $codec_suite: wrote $codec_src_file"
  elif [[ -r /etc/apt/sources.list ]] && grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    # One-line format: "deb [options] URI suite components".
    awk -v release="$release" -v suite="$codec_suite" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) while ($i !~ /\]$/) i++
        if ($(i + 2) != release) next
        $1 = "deb-src"; $(i + 2) = suite; print
      }' /etc/apt/sources.list >"$tmp"
    [[ -s "$tmp" ]] || { rm -f "$tmp"; die "no apt entry for $release to derive a $codec_suite entry from"; }
    as_root install -m 0644 "$tmp" "$codec_src_list"
    say "deb-src $codec_suite: wrote $codec_src_list"
  else
    rm -f "$tmp"
    die "no apt sources file to derive a $codec_suite deb-src entry from"
  fi
  rm -f "$tmp"
  lists_stale=1
}

# --- 3. Source packages ------------------------------------------------------

# Unpacks source package request $2 (name or name=version) into $src_root;
# $src_root/.unpacked-$1 then names the unpacked directory. Skips the work
# when that directory exists and, if $3 is given, its version is $3.
fetch_source() {
  local name=$1 request=$2 want=${3:-} marker="$src_root/.unpacked-$1" dir tmp
  if [[ -f "$marker" ]]; then
    dir="$src_root/$(cat "$marker")"
    if [[ -f "$dir/debian/changelog" ]] &&
      [[ -z "$want" || "$(source_version "$dir")" == "$want" ]]; then
      say "source: $name already unpacked in ${dir#"$repo"/}"
      return
    fi
    rm -rf "$dir" "$marker"
  fi
  mkdir -p "$src_root"
  if [[ -z "$(apt-cache showsrc "${request%%=*}" 2>/dev/null)" ]]; then
    update_lists
  fi
  say "source: fetching $request"
  tmp="$src_root/.fetch-$name"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  logged "source-$name" apt_source_in "$tmp" "$request"
  dir=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d -print -quit)
  [[ -n "$dir" && -f "$dir/debian/changelog" ]] || die "apt-get source $request unpacked nothing"
  rm -rf "${src_root:?}/$(basename "$dir")"
  mv "$dir" "$src_root/"
  rm -rf "$tmp"
  basename "$dir" >"$marker"
}

apt_source_in() {
  (cd "$1" && apt-get -q source "$2")
}

source_version() {
  dpkg-parsechangelog -l "$1/debian/changelog" -S Version
}

# Copies /usr/src/googletest to $src_root/googletest-$1 with a port header
# for mingw's win32 thread model. There GCC 12 has no std::mutex or
# std::condition_variable, and GoogleTest 1.12 needs them for one class,
# Notification, with which it starts the threads of its own tests; its
# locks use Win32 critical sections. The header supplies a Notification
# that polls an atomic flag, so GoogleTest stays thread-safe. The header is
# installed with the others, so every test that includes gtest sees it.
prepare_googletest() {
  local version=$1 dir="$src_root/googletest-$1" marker="$src_root/.unpacked-googletest"
  if [[ -f "$marker" && "$(cat "$marker")" == "googletest-$version" && -f "$dir/CMakeLists.txt" ]]; then
    say "source: googletest already copied to ${dir#"$repo"/}"
    return
  fi
  [[ -f /usr/src/googletest/CMakeLists.txt ]] || die "/usr/src/googletest is missing"
  say "source: copying /usr/src/googletest"
  rm -rf "$dir" "$marker"
  mkdir -p "$src_root"
  cp -a /usr/src/googletest "$dir"
  cat >"$dir/googletest/include/gtest/internal/custom/gtest-port.h" <<'EOF'
// GoogleTest port settings for Torvane's mingw-w64 builds (written by
// scripts/setup.sh).
//
// With the win32 thread model GCC 12 has no std::mutex or
// std::condition_variable. GoogleTest's locks use Win32 critical sections;
// only Notification, which starts the threads of GoogleTest's own tests,
// needs the std types. This Notification polls an atomic flag instead.

#ifndef GOOGLETEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_
#define GOOGLETEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__MINGW32__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : notified_(false) {}
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Releases every thread waiting in WaitForNotification.
  void Notify() { notified_.store(true, std::memory_order_release); }

  // Returns once Notify has been called.
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::atomic<bool> notified_;
};

}  // namespace internal
}  // namespace testing
#endif  // __MINGW32__ && !_GLIBCXX_HAS_GTHREADS

#endif  // GOOGLETEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_
EOF
  printf 'googletest-%s\n' "$version" >"$marker"
}

source_dir() {
  printf '%s/%s\n' "$src_root" "$(cat "$src_root/.unpacked-$1")"
}

# --- 4. Static libraries -----------------------------------------------------

# The -DCMAKE_TOOLCHAIN_FILE option for triplet $1 (none for the machine's
# own).
toolchain_option_for() {
  case $1 in
  "$linux64") ;;
  "$linux32") printf -- '-DCMAKE_TOOLCHAIN_FILE=%s/cmake/linux-i386.cmake\n' "$repo" ;;
  *) printf -- '-DCMAKE_TOOLCHAIN_FILE=%s/cmake/mingw-%s.cmake\n' "$repo" "${1%%-*}" ;;
  esac
}

# The C and C++ compilers of triplet $1.
compilers_for() {
  case $1 in
  "$linux32" | "$linux64") printf '%s\n' gcc g++ ;;
  *) printf '%s\n' "$1-gcc" "$1-g++" ;;
  esac
}

nm_for() {
  case $1 in
  "$linux32" | "$linux64") printf 'nm\n' ;;
  *) printf '%s-nm\n' "$1" ;;
  esac
}

# Every library installed is also kept in $deps_cache, one archive per
# library, triplet and recipe, so that another checkout on this machine
# unpacks it instead of building it again. The key covers the recipe (the
# functions that prepare and build), the toolchain files, the compilers and
# CMake, the stamp name (which names the source's version) and the cache
# options; a new key replaces the archive of the old one.
deps_cache=${XDG_CACHE_HOME:-$HOME/.cache}/torvane-deps

# The cache key of build_dep's arguments ($1 triplet, $2 stamp name, then
# the cache options).
dep_key() {
  local triplet=$1 compiler
  {
    printf '%s\n' "$@"
    declare -f build_dep build_library prepare_googletest
    cat "$repo"/cmake/*.cmake
    cmake --version
    for compiler in $(compilers_for "$triplet"); do "$compiler" -v 2>&1; done
  } | sha256sum | cut -c1-16
}

# Unpacks cache archive $1 into prefix $2, where it was made for the prefix
# named in $1.prefix: text files naming that prefix (pkg-config and CMake
# files) are made to name $2. Fails when the archive is unusable.
unpack_dep() {
  local archive=$1 prefix=$2 old files=()
  old=$(cat "$archive.prefix") || return
  mkdir -p "$prefix"
  tar -C "$prefix" -xf "$archive" || return
  mapfile -t files < <(tar -tf "$archive")
  ((${#files[@]} > 0)) || return
  [[ $old == "$prefix" ]] && return
  (cd "$prefix" && grep -lIF -- "$old" "${files[@]}" 2>/dev/null || true) |
    while read -r f; do sed -i "s|$old|$prefix|g" "$prefix/$f"; done
}

# Keeps what the install of build directory $1 put into prefix $2 as cache
# archive $3, replacing the archives of the same library and triplet made
# under other keys.
keep_dep() {
  local bdir=$1 prefix=$2 archive=$3 tmp old
  [[ -f "$bdir/install_manifest.txt" ]] || return 0
  mkdir -p "$deps_cache"
  tmp="$archive.$$"
  if sed "s|^$prefix/||" "$bdir/install_manifest.txt" | tar -C "$prefix" -cf "$tmp" -T - &&
    printf '%s\n' "$prefix" >"$tmp.prefix"; then
    for old in "${archive%-*}"-*.tar; do
      [[ $old == "$archive" ]] || rm -f "$old" "$old.prefix"
    done
    mv -f "$tmp.prefix" "$archive.prefix" && mv -f "$tmp" "$archive"
  fi
  rm -f "$tmp" "$tmp.prefix"
}

# Configures, builds and installs CMake project $3 for triplet $1 into
# $deps_root/<triplet>, under stamp name $2; extra arguments are cache
# options. Skips the work when the stamp exists, and the build when the
# cache has it.
build_dep() {
  local triplet=$1 stamp_name=$2 source=$3
  shift 3
  local prefix="$deps_root/$triplet" arch=${triplet%%-*}
  [[ $triplet == "$linux32" ]] && arch=linux-i386
  [[ $triplet == "$linux64" ]] && arch=linux-x86_64
  local stamp="$prefix/.stamp-$stamp_name" bdir="$work_root/$triplet/${stamp_name%%-*}"
  if [[ -f "$stamp" ]]; then
    say "build: $stamp_name for $triplet already installed"
    return
  fi
  local archive
  archive="$deps_cache/$triplet-${stamp_name%%-*}-$(dep_key "$triplet" "$stamp_name" "$@").tar"
  if [[ -f "$archive" ]] && unpack_dep "$archive" "$prefix" &&
    ("verify_${stamp_name%%-*}" "$triplet") >/dev/null 2>&1; then
    touch "$stamp"
    say "build: $stamp_name for $triplet unpacked from $deps_cache"
    return
  fi
  say "build: $stamp_name for $triplet"
  rm -rf "$bdir"
  mkdir -p "$bdir" "$prefix"
  local toolchain=()
  mapfile -t toolchain < <(toolchain_option_for "$triplet")
  logged "$stamp_name-$arch-configure" cmake -S "$source" -B "$bdir" -G Ninja \
    "${toolchain[@]}" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  logged "$stamp_name-$arch-build" cmake --build "$bdir" -j2
  logged "$stamp_name-$arch-install" cmake --install "$bdir"
  "verify_${stamp_name%%-*}" "$triplet"
  keep_dep "$bdir" "$prefix" "$archive"
  touch "$stamp"
}

check_files() {
  local f
  for f in "$@"; do
    [[ -s "$f" ]] || die "expected file missing after install: $f"
  done
}

# Fails unless static library $2 of triplet $1 defines each symbol $3...
check_symbols() {
  local triplet=$1 lib=$2 symbols sym
  shift 2
  symbols=$("$(nm_for "$triplet")" -g --defined-only "$lib" 2>/dev/null)
  for sym in "$@"; do
    grep -qE "[[:space:]]_?$sym\$" <<<"$symbols" || die "$lib lacks $sym"
  done
}

# Fails unless static library $2 of triplet $1 calls each symbol $3...
check_calls() {
  local triplet=$1 lib=$2 symbols sym
  shift 2
  symbols=$("$(nm_for "$triplet")" -g --undefined-only "$lib" 2>/dev/null)
  for sym in "$@"; do
    grep -qE "[[:space:]]_?_?(imp_)?_?$sym(@[0-9]+)?\$" <<<"$symbols" || die "$lib does not call $sym"
  done
}

# The version wanted, the legacy (WavPack 3) reader, the x86 assembly and
# the worker threads (pthreads on Linux, Windows threads in the DLLs) must
# be in.
verify_wavpack() {
  local prefix="$deps_root/$1" asm threads version
  check_files "$prefix/include/wavpack/wavpack.h" "$prefix/lib/libwavpack.a" \
    "$prefix/lib/pkgconfig/wavpack.pc"
  version=$(sed -nE 's/^Version:[[:space:]]*//p' "$prefix/lib/pkgconfig/wavpack.pc")
  [[ "$version" == "${codec_version%-*}" ]] ||
    die "$prefix has libwavpack $version, want ${codec_version%-*}"
  case $1 in
  i686-*) asm=unpack_decorr_stereo_pass_cont_x86 ;;
  "$linux64") asm=unpack_decorr_stereo_pass_cont_x64 ;;
  *) asm=unpack_decorr_stereo_pass_cont_x64win ;;
  esac
  case $1 in
  *-linux-gnu) threads=pthread_create ;;
  *) threads=_beginthreadex ;;
  esac
  check_symbols "$1" "$prefix/lib/libwavpack.a" WavpackOpenFileInputEx64 open_file3 "$asm"
  check_calls "$1" "$prefix/lib/libwavpack.a" "$threads"
}

verify_googletest() {
  local prefix="$deps_root/$1"
  check_files "$prefix/lib/libgtest.a" "$prefix/lib/libgtest_main.a" \
    "$prefix/lib/libgmock.a" "$prefix/lib/libgmock_main.a" \
    "$prefix/lib/cmake/GTest/GTestConfig.cmake" \
    "$prefix/include/gtest/gtest.h" "$prefix/include/gmock/gmock.h"
}

verify_libsndfile() {
  local prefix="$deps_root/$1"
  check_files "$prefix/include/sndfile.h" "$prefix/lib/libsndfile.a" \
    "$prefix/lib/cmake/SndFile/SndFileConfig.cmake"
  check_symbols "$1" "$prefix/lib/libsndfile.a" sf_version_string
}

# Fails unless each mingw g++ of triplets $1... uses the win32 thread model.
check_thread_model() {
  local triplet info
  for triplet in "$@"; do
    [[ $triplet == *-w64-mingw32 ]] || continue
    info=$("$triplet-g++" -v 2>&1)
    grep -qx 'Thread model: win32' <<<"$info" ||
      die "$triplet-g++ is not the win32 thread model compiler (update-alternatives --config $triplet-g++)"
  done
}

# Builds library $1 (wavpack, googletest or libsndfile) for triplet $2.
build_library() {
  local library=$1 triplet=$2
  case $library in
  wavpack)
    # Static, threaded, with the legacy (WavPack 3) reader and the x86
    # assembly, none of its programs or plug-ins, optimized at -O2 as Debian
    # builds it (CMake's -O3 runs no faster and executes about 1 % more
    # instructions). The Linux builds are position-independent, since the
    # module links them. The stamp names the flags, so that a change
    # rebuilds.
    local pic=()
    [[ $triplet == *-linux-gnu ]] && pic=(-DCMAKE_POSITION_INDEPENDENT_CODE=ON)
    build_dep "$triplet" "wavpack-$codec_version-O2" "$(source_dir wavpack)" "${pic[@]}" \
      "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
      -DWAVPACK_ENABLE_LEGACY=ON \
      -DWAVPACK_ENABLE_ASM=ON \
      -DWAVPACK_ENABLE_DSD=ON \
      -DWAVPACK_ENABLE_THREADS=ON \
      -DWAVPACK_ENABLE_LIBCRYPTO=OFF \
      -DWAVPACK_BUILD_PROGRAMS=OFF \
      -DWAVPACK_BUILD_COOLEDIT_PLUGIN=OFF \
      -DWAVPACK_BUILD_WINAMP_PLUGIN=OFF \
      -DWAVPACK_BUILD_DOCS=OFF \
      -DWAVPACK_INSTALL_DOCS=OFF \
      -DWAVPACK_INSTALL_CMAKE_MODULE=ON \
      -DWAVPACK_INSTALL_PKGCONFIG_MODULE=ON \
      -DBUILD_TESTING=OFF
    ;;
  googletest)
    local threads=()
    [[ $triplet == *-w64-mingw32 ]] && threads=(-Dgtest_disable_pthreads=ON)
    build_dep "$triplet" "googletest-$gtest_version" "$src_root/googletest-$gtest_version" \
      "${threads[@]}" \
      -DBUILD_GMOCK=ON \
      -DINSTALL_GTEST=ON
    ;;
  libsndfile)
    build_dep "$triplet" "libsndfile-$sndfile_version" "$(source_dir libsndfile)" \
      -DENABLE_EXTERNAL_LIBS=OFF \
      -DENABLE_MPEG=OFF \
      -DBUILD_PROGRAMS=OFF \
      -DBUILD_EXAMPLES=OFF \
      -DBUILD_TESTING=OFF \
      -DBUILD_REGTEST=OFF \
      -DENABLE_CPACK=OFF \
      -DINSTALL_MANPAGES=OFF
    ;;
  *) die "no recipe for library $library" ;;
  esac
}

usage() {
  printf 'usage: %s [--tests] [PRESET...]   (presets: %s; none: all, with the extras)\n' \
    "${0##*/}" "${all_presets[*]}" >&2
  exit 2
}

main() {
  local start=$SECONDS tests=0 packages=() libraries=() preset
  if [[ ${1:-} == --tests ]]; then
    tests=1
    shift
  fi
  local presets=("$@")
  if (($# == 0)); then
    tests=1
    presets=("${all_presets[@]}")
    packages=("${extra_packages[@]}")
  fi
  for preset in "${presets[@]}"; do
    [[ -v "preset_packages[$preset]" ]] || usage
    # shellcheck disable=SC2206  # the lists are words
    packages+=(${preset_packages[$preset]})
    # shellcheck disable=SC2206
    ((tests == 0)) || packages+=(${preset_test_packages[$preset]:-})
    # shellcheck disable=SC2206
    libraries+=(${preset_libraries[$preset]})
    # shellcheck disable=SC2206
    ((tests == 0)) || libraries+=(${preset_test_libraries[$preset]:-})
  done
  mapfile -t packages < <(printf '%s\n' "${base_packages[@]}" "${packages[@]}" | awk '!seen[$0]++')
  mapfile -t libraries < <(printf '%s\n' "${libraries[@]}" | awk '!seen[$0]++')
  say "presets: ${presets[*]}"

  if printf '%s\n' "${packages[@]}" | grep -q ':i386$'; then add_i386_architecture; fi
  enable_sources
  enable_codec_sources
  install_packages "${packages[@]}"
  ((lists_stale == 0)) || update_lists

  local triplets=() library
  for library in "${libraries[@]}"; do triplets+=("${library#*:}"); done
  mapfile -t triplets < <(printf '%s\n' "${triplets[@]}" | awk '!seen[$0]++')
  check_thread_model "${triplets[@]}"

  [[ -n "$(installed_version wavpack)" ]] || die "the wavpack reference tools are not installed"
  fetch_source wavpack "wavpack=$codec_version" "$codec_version"
  [[ "$(source_version "$(source_dir wavpack)")" == "$codec_version" ]] ||
    die "wavpack source is $(source_version "$(source_dir wavpack)"), want $codec_version"
  if printf '%s\n' "${libraries[@]}" | grep -q '^libsndfile:'; then
    # The request names a version: the codec's suite offers newer sources.
    sndfile_version=$(installed_version libsndfile1-dev)
    [[ -n "$sndfile_version" ]] || die "libsndfile1-dev is not installed"
    fetch_source libsndfile "libsndfile1=$sndfile_version" "$sndfile_version"
    [[ "$(source_version "$(source_dir libsndfile)")" == "$sndfile_version" ]] ||
      die "libsndfile source is $(source_version "$(source_dir libsndfile)"), libsndfile1-dev is $sndfile_version"
  fi
  if printf '%s\n' "${libraries[@]}" | grep -q '^googletest:'; then
    gtest_version=$(installed_version googletest)
    [[ -n "$gtest_version" ]] || die "googletest is not installed"
    prepare_googletest "$gtest_version"
  fi

  # One job per triplet, each building its libraries in order; the jobs run
  # at the same time, since much of a build (configuring, installing) keeps
  # one processor busy at most.
  local triplet pids=() failed=0
  for triplet in "${triplets[@]}"; do
    (
      for library in "${libraries[@]}"; do
        [[ ${library#*:} == "$triplet" ]] && build_library "${library%%:*}" "$triplet"
      done
      exit 0
    ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0)) || die "a library failed to build (see above)"

  say "done in $((SECONDS - start)) s"
}

sndfile_version=
gtest_version=
main "$@"
