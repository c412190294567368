# Cross-compiles Kalvero for 64-bit Windows with Debian's mingw-w64 (gcc 12).
#
# Only the "-posix" flavour of the compilers implements std::thread and
# std::mutex; the unsuffixed names point at the "-win32" flavour, which has
# neither. Everything is linked statically, so the executables import nothing
# but Windows' own DLLs and run from any folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KALVERO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${KALVERO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVERO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${KALVERO_MINGW_TRIPLET}-windres)
set(CMAKE_AR           ${KALVERO_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${KALVERO_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and headers come from the mingw sysroot and from the prefixes of
# the cross-built dependencies (scripts/windows-deps.sh), which the caller
# passes in CMAKE_PREFIX_PATH; never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KALVERO_MINGW_TRIPLET})
foreach(_kalvero_prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_kalvero_prefix})
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables and gtest_discover_tests run through wine; the tests'
# CMake code sets WINEPREFIX and friends (tests/windows/wine-env.sh).
find_program(KALVERO_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALVERO_WINE})
