# Cross-build for 64-bit ARM Linux (Raspberry Pi 3 and later with a 64-bit OS) with
# Debian's cross toolchain and the arm64 library packages installed through multiarch
# (dpkg --add-architecture arm64). Tests and programs run here under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch keeps the arm64 libraries in /usr/lib/aarch64-linux-gnu and shares the
# headers in /usr/include with the build machine: search the root (for those) and the
# cross toolchain's own tree, but only for libraries and headers, never for programs.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config answers for arm64, not for the build machine.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# ctest runs the test programs (and gtest_discover_tests lists their cases) under
# qemu-user. The dynamic loader is the multiarch one (libc6:arm64, which every arm64
# library package depends on), from the root: the cross toolchain's own copy under
# /usr/aarch64-linux-gnu may be another build of glibc than the libc.so.6 the multiarch
# libraries bring, and a loader and libc of different builds hang in pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
