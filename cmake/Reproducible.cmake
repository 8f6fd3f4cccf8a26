# Two clean builds of one commit give the same bytes, whatever folder, clock,
# time zone, umask or locale they ran with (reproducible-builds.org). A host's
# maker who ships our .exe can then build it from our sources and check it.
# scripts/check-reproducible builds twice and compares.
#
# What would differ otherwise, and what this file does about it:
# - the folders of the source and the build tree, which the compiler writes
#   into the debug information: -ffile-prefix-map rewrites them to relative
#   paths, so the debug information stays (gdb started in the source folder
#   finds the files) and only its paths change;
# - the PE header's time stamp (and the checksum over it), which GNU ld takes
#   from SOURCE_DATE_EPOCH when set; the .deb's member times, which CPack's
#   DEB generator takes from it too. When the environment does not set it,
#   the last commit's time does, as dpkg takes it from debian/changelog.

# Source folder first: the build folder usually lies inside it, and GCC
# uses the last matching map.
file(RELATIVE_PATH palvero_build_prefix ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
if(NOT MSVC)
  add_compile_options(
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=${palvero_build_prefix})
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PALVERO_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE PALVERO_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit has a new time: configure again when HEAD moves, so that
    # an incremental build links with the time a clean one would.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE palvero_git_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS ${palvero_git_dir}/logs/HEAD)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${palvero_git_dir}/logs/HEAD)
    endif()
  endif()
endif()
if(NOT PALVERO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(WARNING "Neither SOURCE_DATE_EPOCH nor a git commit gives this build a time: "
                  "the .exe and the .deb carry the time they were made.")
  return()
endif()
message(STATUS "SOURCE_DATE_EPOCH: ${PALVERO_SOURCE_DATE_EPOCH}")
# For what is made from this build after it (scripts/release dates the
# Windows zip's members with it).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/source-date-epoch
     CONTENT "${PALVERO_SOURCE_DATE_EPOCH}\n")

# The Windows linker runs with it in its environment; as part of the link
# command it links again when the time changes. ELF carries no time stamp,
# so Linux links (the tests' among them) are spared that, and the compiler
# needs it nowhere: no source uses __DATE__ or __TIME__.
if(WIN32)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PALVERO_SOURCE_DATE_EPOCH})
endif()

# cpack runs as a command of its own, after this; it reads this file first.
set(palvero_cpack_time ${PROJECT_BINARY_DIR}/CPackSourceDateEpoch.cmake)
file(CONFIGURE OUTPUT ${palvero_cpack_time} CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @PALVERO_SOURCE_DATE_EPOCH@)
endif()
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${palvero_cpack_time})
