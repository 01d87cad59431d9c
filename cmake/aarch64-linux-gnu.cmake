# Cross-building for 64-bit ARM Linux (Debian's arm64: Raspberry Pi OS
# 64-bit and every Debian or Ubuntu on ARMv8) with Debian's cross toolchain
# (crossbuild-essential-arm64) against the arm64 libraries installed beside
# this machine's own (dpkg --add-architecture arm64).
set(VELMORA_TARGET_TRIPLET aarch64-linux-gnu)
set(VELMORA_DEB_ARCHITECTURE arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
