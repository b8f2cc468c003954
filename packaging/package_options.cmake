# Read by cpack once for each generator: the .tar.gz takes the installed tree as
# cmake --install makes it (the default component and the changelog), the .deb the
# default component and the Debian files, whose changelog.gz is the changelog.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_DIROZEVI_DEBIAN_TREE})
  # Without dpkg-shlibdeps cpack would make a package that depends on nothing.
  find_program(DIROZEVI_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DIROZEVI_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is not installed (Debian package dpkg-dev): the .deb's dependencies come from it")
  endif()
else()
  set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_DIROZEVI_INSTALLED_TREE})
endif()
