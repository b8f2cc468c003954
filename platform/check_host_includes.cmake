# Fails when product code outside a host's side of the seam includes that host's headers:
# POSIX headers belong to platform/host/posix/, windows.h to platform/host/windows/.
# cmake -DROOT=<source dir> -P platform/check_host_includes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the source directory) is not given")
endif()
file(GLOB_RECURSE product RELATIVE ${ROOT}
  ${ROOT}/platform/*.cpp ${ROOT}/platform/*.h ${ROOT}/converter/*.cpp ${ROOT}/converter/*.h
  ${ROOT}/support_unit/*.cpp ${ROOT}/support_unit/*.h ${ROOT}/q57/*.cpp ${ROOT}/q57/*.h
  ${ROOT}/layout/*.cpp ${ROOT}/layout/*.h)
set(posix_headers "unistd\\.h|fcntl\\.h|dirent\\.h|signal\\.h|csignal|termios\\.h|sys/[^>]*")
set(found "")
foreach(f IN LISTS product)
  file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    if(line MATCHES "<(${posix_headers})>" AND NOT f MATCHES "^platform/host/posix/")
      list(APPEND found "${f}: ${line}")
    elseif(line MATCHES "<[Ww]indows\\.h>" AND NOT f MATCHES "^platform/host/windows/")
      list(APPEND found "${f}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "host headers outside the host's side of the seam:\n  ${text}")
endif()
list(LENGTH product count)
message(STATUS "${count} product files include host headers only on their host's side")
