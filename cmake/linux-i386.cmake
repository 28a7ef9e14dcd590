# Builds i386 Linux programs with the host's gcc -m32 (Debian's gcc-multilib
# and g++-multilib); the programs run under qemu-i386-static. This is the
# 32-bit data model of the shipped DLL (4-byte pointers, size_t and long)
# with the plug-in's Linux platform layer, so its tests run here although
# the kernel runs no 32-bit code.
#
# libwavpack and GoogleTest come statically from build/deps/i686-linux-gnu,
# which scripts/setup.sh fills; libsndfile and libcrypto from Debian's
# :i386 packages.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)  # wavpack's build turns on its x86 assembly for i686
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(TORVANE_TRIPLET i686-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_ASM_FLAGS_INIT -m32)
set(CMAKE_ASM-ATT_FLAGS_INIT --32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

get_filename_component(TORVANE_DEPS_PREFIX
  "${CMAKE_CURRENT_LIST_DIR}/../build/deps/${TORVANE_TRIPLET}" ABSOLUTE)
list(APPEND CMAKE_PREFIX_PATH "${TORVANE_DEPS_PREFIX}")
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)

# pkg-config sees the static dependencies and the i386 packages, never the
# host's x86_64 ones.
set(ENV{PKG_CONFIG_LIBDIR}
    "${TORVANE_DEPS_PREFIX}/lib/pkgconfig:/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# try_run, add_test and the scripts that start the built programs run them
# under qemu user-mode emulation.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-i386-run.sh")
