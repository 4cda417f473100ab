# Cross build for arm64 with Debian's aarch64 g++ and the arm64 multiarch libraries under
# /usr/lib/aarch64-linux-gnu (scripts/bootstrap arm64). Test binaries run under qemu-user:
# ctest puts CMAKE_CROSSCOMPILING_EMULATOR in front of every test whose command is a target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch, not a sysroot: the arm64 libraries and their CMake packages sit beside the amd64
# ones, and the headers under /usr/include are shared.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
find_program(KORVO_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVO_QEMU_AARCH64})
# Debian's arm64 FFmpeg packages would pull 32 amd64 twins up to their version: korvo-render
# reads and writes .y4m and PNG only here.
set(KORVO_FFMPEG OFF CACHE BOOL "korvo-render reads and writes video files with FFmpeg")
