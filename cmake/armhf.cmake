# Cross build for the Raspberry Pi 2/3 running 32-bit Linux (armhf), with
# Debian's arm-linux-gnueabihf compilers:
#   cmake -S . -B build-pi -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# Programs of a sim build made this way run on the host under qemu user-mode
# emulation (CMAKE_CROSSCOMPILING_EMULATOR), so ctest works as on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARMHF_TRIPLE}-g++)

# Everything is built by this one compiler, so GCC's notes that argument
# passing changed in GCC 7.1 concern no code here.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Debian keeps the armhf libraries and headers of the cross packages here.
set(ARMHF_SYSROOT /usr/${ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-arm finds the armhf loader and libraries under -L. Child processes
# that the tests start get the same prefix (tests/support/child.cpp).
find_program(ARMHF_QEMU qemu-arm)
if(ARMHF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMHF_QEMU} -L ${ARMHF_SYSROOT})
endif()
