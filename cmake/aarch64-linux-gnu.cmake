# The arm64 build (Raspberry Pi and other 64-bit ARM boards), cross-compiled on a Debian
# amd64 machine with Debian's g++-aarch64-linux-gnu:
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
#
# The tests need the arm64 GoogleTest and libvterm from Debian's multiarch
# (dpkg --add-architecture arm64; apt-get install libgtest-dev:arm64 libvterm-dev:arm64
# libstdc++6:arm64), and they run here under qemu-user: CTest and the test discovery start
# every arm64 program through the emulator below.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ORD_TARGET_TRIPLET aarch64-linux-gnu)
# Debian's name for the system: the Architecture of the package and the label of the tests.
set(ORD_ARCHITECTURE arm64)
set(CMAKE_C_COMPILER ${ORD_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORD_TARGET_TRIPLET}-g++)

# Libraries and headers come from the multiarch folders (/usr/lib/aarch64-linux-gnu), which
# the cross compiler searches by itself and CMake's find commands through the library
# architecture it learns from the compiler; no separate sysroot is needed.

# pkg-config must report the arm64 .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${ORD_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# qemu-user, with the arm64 C and C++ libraries of Debian's multiarch (libc6:arm64,
# libstdc++6:arm64) where the programs look for them. Not the cross toolchain's copies
# (-L /usr/aarch64-linux-gnu): with those, a forked child hangs under qemu 7.2 before it
# reaches exec, and the tests fork. An absolute path, because the end-to-end harness hands
# it to execve.
find_program(ORD_QEMU qemu-aarch64)
if(ORD_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORD_QEMU})
endif()
