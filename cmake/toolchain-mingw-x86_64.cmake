# Cross build for 64-bit Windows (run under Wine) with the distribution's
# MinGW-w64 compilers, posix-threads variant.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(PV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PV_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the threads library are linked in statically, so
# a DLL or program imports nothing but system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
