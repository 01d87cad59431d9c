# Cross-building for 32-bit ARM Linux with hardware floating point (Debian's
# armhf: Raspberry Pi OS 32-bit, ARMv7 boards) with Debian's cross toolchain
# (crossbuild-essential-armhf) against the armhf libraries installed beside
# this machine's own (dpkg --add-architecture armhf).
set(VELMORA_TARGET_TRIPLET arm-linux-gnueabihf)
set(VELMORA_DEB_ARCHITECTURE armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
