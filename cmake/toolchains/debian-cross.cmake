# Cross build for Linux on DIROZEVI_CROSS_TRIPLE with Debian's g++-<triple> (and its gcc, for
# GoogleTest's C checks); the tests run under Debian's qemu-user, which takes the target's
# libraries from the cross sysroot (DIROZEVI_CROSS_LOADER names its dynamic loader).
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${DIROZEVI_CROSS_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${DIROZEVI_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${DIROZEVI_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DIROZEVI_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${DIROZEVI_CROSS_TRIPLE})
# Programs (the emulator, strace, python3) are the host's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's dynamic loader is started by name with the sysroot's libraries, rather than
# giving qemu the sysroot with -L: that makes qemu look up every absolute path there first,
# so that the program would read the sysroot's own directory as "/".
find_program(DIROZEVI_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DIROZEVI_QEMU} /usr/${DIROZEVI_CROSS_TRIPLE}/lib/${DIROZEVI_CROSS_LOADER}
    --library-path /usr/${DIROZEVI_CROSS_TRIPLE}/lib)
