# What the Debian cross toolchain files share; each sets the GNU triplet
# and Debian's name for the architecture first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELMORA_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_TARGET_TRIPLET}-g++)
# Multiarch: the target's libraries and their CMake packages lie in
# /usr/lib/TRIPLET, its headers in /usr/include (shared by every
# architecture) and /usr/include/TRIPLET. CMake reads the library
# architecture from the compiler, so the root is the whole system, and
# only the target's own directories are searched there.
set(CMAKE_LIBRARY_ARCHITECTURE ${VELMORA_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, which FindX11 and others may ask, reads the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELMORA_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
