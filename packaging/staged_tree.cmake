# Run by cpack on the staged tree of each package before it is packed. It strips the
# programs as Debian's tools do, the symbols and the compiler's notes (.comment) alike, so
# that nothing of the build machine's tools is shipped and lintian finds no unneeded
# section; and it gives every directory the mode a package wants, whatever the builder's
# umask (cpack makes some of them itself, with the umask's mode).
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                     WORLD_EXECUTE)
  # The programs, not the completions or lintian's notes that bear their names.
  elseif(path MATCHES "/bin/(dirozevi|q57)$" OR path MATCHES "/(dirozevi|q57)\\.exe$")
    execute_process(COMMAND ${CPACK_DIROZEVI_STRIP} --remove-section=.comment --remove-section=.note "${path}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
