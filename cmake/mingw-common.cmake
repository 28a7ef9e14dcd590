# What both mingw-w64 toolchain files share; they set TORVANE_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR first.
#
# Uses the default compilers, whose thread model is win32: GCC 12 has no
# std::thread or std::mutex there, so locks go through the platform layer.
# The C and C++ runtimes link statically, so what this builds imports only
# Windows system DLLs. Static dependencies (libwavpack, GoogleTest, and for
# x86_64 libsndfile) come from build/deps/<triplet>, which scripts/setup.sh
# fills.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TORVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TORVANE_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${TORVANE_TRIPLET}-windres)
set(CMAKE_ASM-ATT_COMPILER ${TORVANE_TRIPLET}-as)

get_filename_component(TORVANE_DEPS_PREFIX
  "${CMAKE_CURRENT_LIST_DIR}/../build/deps/${TORVANE_TRIPLET}" ABSOLUTE)

# Headers, libraries and packages come only from the mingw sysroot and the
# static dependencies; programs (tools run at build time) from the host.
list(APPEND CMAKE_FIND_ROOT_PATH "/usr/${TORVANE_TRIPLET}" "${TORVANE_DEPS_PREFIX}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
list(APPEND CMAKE_PREFIX_PATH "${TORVANE_DEPS_PREFIX}")
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the dependencies' .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${TORVANE_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Executables link fully static (they run under Wine with no mingw DLL);
# DLLs carry libgcc and libstdc++ inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
