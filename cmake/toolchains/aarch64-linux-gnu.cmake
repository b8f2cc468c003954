# aarch64 Linux, built with Debian's g++-aarch64-linux-gnu and tested under qemu-user.
set(DIROZEVI_CROSS_TRIPLE aarch64-linux-gnu)
set(DIROZEVI_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
