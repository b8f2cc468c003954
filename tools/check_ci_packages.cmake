# Fails when CONTRIBUTING.md's list of Debian packages (the apt-get line under "Building
# and testing") is not the list .ci/run installs, so that the one a contributor copies is
# the one CI uses. cmake -DROOT=<source dir> -P tools/check_ci_packages.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the source directory) is not given")
endif()

# .ci/run: the words of packages=( ... ), over as many lines as it takes.
file(READ ${ROOT}/.ci/run ci)
if(NOT ci MATCHES "\npackages=\\(([^)]*)\\)")
  message(FATAL_ERROR ".ci/run holds no packages=( ... ) list")
endif()
string(REGEX REPLACE "[ \t\r\n]+" ";" ci_packages "${CMAKE_MATCH_1}")
list(REMOVE_ITEM ci_packages "")

# CONTRIBUTING.md: the first "apt-get install -y" line.
file(STRINGS ${ROOT}/CONTRIBUTING.md lines REGEX "apt-get install -y ")
if(NOT lines)
  message(FATAL_ERROR "CONTRIBUTING.md holds no apt-get install -y line")
endif()
list(GET lines 0 line)
string(REGEX REPLACE ".*apt-get install -y +" "" line "${line}")
string(REGEX REPLACE "[ \t]+" ";" doc_packages "${line}")
list(REMOVE_ITEM doc_packages "")

set(missing ${ci_packages})
list(REMOVE_ITEM missing ${doc_packages})
set(extra ${doc_packages})
list(REMOVE_ITEM extra ${ci_packages})
if(missing OR extra)
  list(JOIN missing " " missing)
  list(JOIN extra " " extra)
  message(FATAL_ERROR "CONTRIBUTING.md's package list differs from .ci/run's: it lacks [${missing}] "
                      "and has beyond it [${extra}]")
endif()
list(LENGTH ci_packages count)
message(STATUS "CONTRIBUTING.md names the ${count} packages .ci/run installs")
