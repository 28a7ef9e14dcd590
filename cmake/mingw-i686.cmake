# Cross-compiles for i686 Windows with Debian's mingw-w64 toolchain: the
# DLL WaveLab loads.
set(CMAKE_SYSTEM_PROCESSOR i686)  # wavpack's build turns on its x86 assembly for i686
set(TORVANE_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# No emulator: the kernel here runs no 32-bit code, so 32-bit builds are
# built and checked, never run.
