# Cross-compiles for i686 Windows with Debian's mingw-w64 toolchain: the
# DLL WaveLab loads.
set(CMAKE_SYSTEM_PROCESSOR i686)  # wavpack's build turns on its x86 assembly for i686
set(TORVANE_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# add_test runs the programs under 32-bit Wine. The kernel here runs no
# 32-bit code: the tests run in the guest of scripts/vm-test.sh, which
# mounts the checkout at the same path.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
