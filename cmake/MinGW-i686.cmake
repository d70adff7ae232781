# Cross build for 32-bit Windows (Intel 80386) with Debian's MinGW-w64 compilers:
#   cmake -S . -B build-windows --toolchain cmake/MinGW-i686.cmake
# scripts/windows.sh builds the libraries this expects (libpng and GoogleTest for MinGW) under
# build-win-deps/prefix, or under the directory given in LUMARINE_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The posix thread model: GoogleTest needs std::mutex, which gcc 12 offers only there. The module
# and the test programs link the compiler's runtime statically, so no winpthread DLL is needed.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_AR i686-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB i686-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT LUMARINE_WINDOWS_DEPS)
  if(DEFINED ENV{LUMARINE_WINDOWS_DEPS})
    set(LUMARINE_WINDOWS_DEPS "$ENV{LUMARINE_WINDOWS_DEPS}")
  else()
    get_filename_component(LUMARINE_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix" ABSOLUTE)
  endif()
endif()
set(LUMARINE_WINDOWS_DEPS "${LUMARINE_WINDOWS_DEPS}" CACHE PATH "Prefix of libpng and GoogleTest built for MinGW")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMARINE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${LUMARINE_WINDOWS_DEPS}" /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The module file must stand alone: zlib, libpng and the compiler's runtime are linked in. So are
# the build's own programs (lumarine_rsrc, the tests), which then run under Wine as they are.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine.
find_program(LUMARINE_WINE wine)
if(LUMARINE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LUMARINE_WINE}")
endif()
