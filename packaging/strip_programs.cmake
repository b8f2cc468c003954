# Run by cpack on the staged tree before it is packed: strips the programs as Debian's
# tools do, the symbols and the compiler's notes (.comment) alike, so that nothing of
# the build machine's tools is shipped and lintian finds no unneeded section.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  # The programs, not the completions or lintian's notes that bear their names.
  if(file MATCHES "/bin/(dirozevi|q57)$" OR file MATCHES "/(dirozevi|q57)\\.exe$")
    execute_process(COMMAND ${CPACK_DIROZEVI_STRIP} --remove-section=.comment --remove-section=.note "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
