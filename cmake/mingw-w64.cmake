# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix threads variant, which
# std::thread and std::mutex need). The C and C++ run-times and winpthread are linked
# statically, so the programs need no DLL beyond those of Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LYX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LYX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LYX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LYX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LYX_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${LYX_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the target root and the dependency prefix only; programs
# (pkg-config, code generators) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LYX_MINGW_TRIPLE})
if(DEFINED ENV{LYX_WIN_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{LYX_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Libraries named plainly (lzo2) are found in the dependency prefix.
if(DEFINED ENV{LYX_WIN_PREFIX})
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -L$ENV{LYX_WIN_PREFIX}/lib")
endif()
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run under Wine when the build is driven from Linux.
find_program(LYX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(LYX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LYX_WINE})
endif()
