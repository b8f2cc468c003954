# Installs a file made in the build tree compressed, as a package wants man pages and
# its changelog: gzip -9n writes no name and no stamp, so every build gives the same
# bytes. The file itself stays in the build tree as it is (man -l reads it there). Where
# there is no gzip, the file is installed as it is.
find_program(DIROZEVI_GZIP gzip)

function(dirozevi_install_compressed file destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "INSTALL_OPTIONS")
  if(NOT DIROZEVI_GZIP)
    install(FILES ${file} DESTINATION ${destination} ${arg_INSTALL_OPTIONS})
    return()
  endif()
  get_filename_component(name ${file} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
                     COMMAND ${CMAKE_COMMAND} -E copy ${file} ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}
                     COMMAND ${DIROZEVI_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}
                     DEPENDS ${file} VERBATIM)
  string(MAKE_C_IDENTIFIER "compressed_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination} ${arg_INSTALL_OPTIONS})
endfunction()
