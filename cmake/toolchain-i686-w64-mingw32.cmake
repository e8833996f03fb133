# Cross-compiling for 32-bit Windows with the mingw-w64 compilers of the posix thread model,
# whose C++ run time has std::thread and std::mutex. One variant serves everything linked
# into one binary.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VLD_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VLD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VLD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VLD_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VLD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
