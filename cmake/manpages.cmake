# A manual page (section 6, the programs are a game's) for each installed program, written at
# build time from the program's own --help and docs/man/<program>.txt by scripts/help-to-man,
# so that the page and --help cannot drift. A program that `make install` installs belongs in
# ZORA6_PROGRAMS; the test install.every_program_has_a_page finds one that does not.
set(ZORA6_PROGRAMS zora6 zora6-frames zora6-cfl zora6-serve)
set(man_pages "")
foreach(program IN LISTS ZORA6_PROGRAMS)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(text ${CMAKE_SOURCE_DIR}/docs/man/${program}.txt)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.6)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/help-to-man $<TARGET_FILE:${program}> 6
            ${PROJECT_VERSION} ${text} ${page}
    DEPENDS ${program} ${text} ${CMAKE_SOURCE_DIR}/scripts/help-to-man
    COMMENT "Writing the manual page ${program}(6)")
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
