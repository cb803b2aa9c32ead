# The sonar board: ARM Cortex-A9 (ARMv7-A, NEON, hard-float) under Debian armhf.
#   cmake -S . -B build-armhf --toolchain cmake/toolchains/armhf-cortex-a9.cmake
# Programs and tests run on this machine through qemu-arm with the Debian armhf
# sysroot; CTest and the tests' child processes take the emulator from
# CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(SONAR_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${SONAR_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SONAR_ARMHF_TRIPLE}-g++)

set(_a9 "-mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${_a9}")
# -Wno-psabi: GCC notes that GCC 7.1 changed how some arguments are passed on ARM;
# everything here is built by one compiler, so the note is noise.
set(CMAKE_CXX_FLAGS_INIT "${_a9} -Wno-psabi")

set(CMAKE_SYSROOT_COMPILE "")
set(CMAKE_FIND_ROOT_PATH /usr/${SONAR_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${SONAR_ARMHF_TRIPLE})
