# s390x Linux, built with Debian's g++-s390x-linux-gnu and tested under qemu-user.
set(DIROZEVI_CROSS_TRIPLE s390x-linux-gnu)
set(DIROZEVI_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
