# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix-threads flavour, which
# std::thread and SDL's audio thread need). Everything links statically, so an .exe needs
# only the DLLs every Windows system has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORA6_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORA6_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORA6_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORA6_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw sysroot and from the third-party prefixes given
# in CMAKE_PREFIX_PATH; programs (pkg-config, the compilers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORA6_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release programs without symbols: a third of the size in the zip.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
