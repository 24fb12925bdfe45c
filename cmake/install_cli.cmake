# What `cmake --install BUILD --prefix P` puts in place for the command-line programs: the
# programs in bin/, the manual pages of all four programs and lumo-cli's bash completion.
include(GNUInstallDirs)
foreach(program lumo-cli lumo-publish lumo-devserver)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/apps/lumo-cli/lumo-cli.1 ${CMAKE_SOURCE_DIR}/apps/launcher-gui/lumo-launcher.1
              ${CMAKE_SOURCE_DIR}/tools/lumo-publish/lumo-publish.1 ${CMAKE_SOURCE_DIR}/tools/lumo-devserver/lumo-devserver.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/apps/lumo-cli/lumo-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME lumo-cli)
