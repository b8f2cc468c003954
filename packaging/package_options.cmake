# Read by cpack once for each generator: the .tar.gz takes the installed tree as
# cmake --install makes it (the default component, the README, the changelog and the
# licence), the .deb the default component and the Debian files, whose changelog.gz and
# README.md.gz are the compressed documents; the Windows .zip only the programs and the
# documents beside them.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_DIROZEVI_WINDOWS_TREE})
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_DIROZEVI_DEBIAN_TREE})
  # Without dpkg-shlibdeps cpack would make a package that depends on nothing.
  find_program(DIROZEVI_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DIROZEVI_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is not installed (Debian package dpkg-dev): the .deb's dependencies come from it")
  endif()
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_DIROZEVI_INSTALLED_TREE})
endif()

# Every file of a package is stamped with one moment, so that two builds of one commit
# give the same bytes: SOURCE_DATE_EPOCH when it is set, else the last commit's time,
# else (sources that are no git checkout) the release date. cpack stamps the archives'
# entries with it.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(commit_time "")
  find_program(DIROZEVI_GIT git)
  if(DIROZEVI_GIT)
    execute_process(COMMAND ${DIROZEVI_GIT} -C ${CPACK_DIROZEVI_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  else()
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_DIROZEVI_RELEASE_EPOCH})
  endif()
endif()
