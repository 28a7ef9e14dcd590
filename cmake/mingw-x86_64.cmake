# Cross-compiles for x86_64 Windows with Debian's mingw-w64 toolchain; the
# programs run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TORVANE_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# try_run, add_test and gtest_discover_tests run the programs under wine64.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
