# Cross build for 64-bit Windows with Debian's mingw-w64 compilers.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#         -DSONAR_WINDOWS_DEPS=<folder of the Windows libraries, see scripts/windows-deps>
# The posix thread model variants are used: the win32 one lacks std::thread and
# std::mutex in gcc 12. Programs are linked statically, so an .exe needs no DLL
# beside it. Tests run under wine through scripts/wine-run, which keeps wine's
# sockets inside the private network namespace.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Libraries and headers come only from the mingw sysroot and the folder of the
# Windows libraries, never from the build machine's own /usr.
set(SONAR_WINDOWS_DEPS "$ENV{SONAR_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SONAR_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(SONAR_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SONAR_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: libgcc, libstdc++ and winpthread go into every .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The programs the build itself runs (test discovery) and ctest run go through
# the project's wine launcher.
get_filename_component(_sonar_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_sonar_root}/scripts/wine-run)
