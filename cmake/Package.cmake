# `cpack -G DEB` in the Linux build makes palvero-audio-player_<version>_amd64.deb
# from the install rules (cmake/Install.cmake).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PALVERO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Palvero")
set(CPACK_PACKAGE_CONTACT "Palvero <packages@palvero.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "headless audio player for other programs")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
PalveroAudioPlayer plays one audio file, or a segment of it given in
100-nanosecond ticks, for the program that starts it. It shows no window,
takes no input once started, and ends by itself when the play is over;
the host can stop it early with a signal or by closing its hidden window.
Errors are shown in a small box, or written to standard error when there
is no display.

It plays MPEG audio, WAV, AIFF, FLAC, Ogg Vorbis and Opus through
PulseAudio or PipeWire, with ALSA as the fallback; with the recommended
FFmpeg and FluidSynth libraries also AAC, WMA, AMR and MIDI files.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Depends: what the binary links, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recommends: what the player loads only when a play needs it (ALSA when no
# sound server answers, FFmpeg and FluidSynth for the formats they decode, and
# the SoundFont FluidSynth plays MIDI with); it runs without them. The
# libraries' packages are those that hold them on the build system (see
# cmake/OnDemandLibraries.cmake), so they follow the release built on.
if(PALVERO_ON_DEMAND_PACKAGES)
  set(recommends ${PALVERO_ON_DEMAND_PACKAGES} fluid-soundfont-gm)
  list(REMOVE_DUPLICATES recommends)
  list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
endif()

# The installed binary carries no debugging symbols, and every file and
# folder gets the modes Debian expects whatever the builder's umask.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageFolderModes.cmake)

include(CPack)
