# What `cmake --install` puts on a Linux system, and nothing more: the player,
# its manual page, the README, the changelog and the copyright file. The
# Windows builds ship the .exe on its own and install nothing.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)

# Debian's name for the package, and so for its documentation folder.
set(PALVERO_PACKAGE_NAME palvero-audio-player)
set(PALVERO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PALVERO_PACKAGE_NAME})

# Installs `source` as `name`.gz into `destination`, compressed at gzip's
# best and without the file name and time stamp gzip would otherwise store,
# so that two builds of the same file give the same bytes (Debian checks
# both for manual pages and changelogs).
function(palvero_install_gzipped source name destination)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${copy}
    COMMAND gzip -9nf ${copy}
    # gzip is a recorded build input: a new one packs the file again.
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${PALVERO_BUILD_INPUTS_STAMP}
    COMMENT "Compressing ${source}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "palvero_gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

install(TARGETS PalveroAudioPlayer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
palvero_install_gzipped(doc/PalveroAudioPlayer.1 PalveroAudioPlayer.1
                        ${CMAKE_INSTALL_MANDIR}/man1)
# Debian wants a changelog with every package; ours is native (the project
# packages itself), so it is changelog.gz.
palvero_install_gzipped(packaging/changelog changelog ${PALVERO_DOC_DIR})
install(FILES README.md packaging/copyright DESTINATION ${PALVERO_DOC_DIR})
