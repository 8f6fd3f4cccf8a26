# The libraries the Linux player opens with dlopen() only when a play needs
# them (FFmpeg's, FluidSynth, libasound), named from the build itself.
#
# A library is opened by its soname, and the headers we compile against
# describe exactly one soname: the one of the development link (lib<x>.so)
# that came with those headers. So the name is read from that link's SONAME
# entry at configure time, never written by hand, and a Debian 12 build
# opens the libavcodec of its own release, a Debian 13 build Debian 13's.
# The package that holds the library on the build system is looked up
# beside it: the player names it when the library is missing, and the
# Debian package recommends it.

# palvero_on_demand_library(<prefix> <pkg-config module> <library name>)
# Sets <prefix>_SONAME ("libavcodec.so.<major>") and <prefix>_PACKAGE
# ("libavcodec<major>"; empty where dpkg does not know the file) in the caller's
# scope.
function(palvero_on_demand_library prefix module name)
  pkg_check_modules(_PALVERO_${prefix} REQUIRED ${module})
  find_library(_palvero_link NAMES ${name} NO_CACHE REQUIRED
               HINTS ${_PALVERO_${prefix}_LIBRARY_DIRS})
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${_palvero_link}
                  OUTPUT_VARIABLE dynamic_section RESULT_VARIABLE failed)
  if(failed OR NOT dynamic_section MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "No SONAME in ${_palvero_link} (${CMAKE_OBJDUMP} -p)")
  endif()
  set(soname ${CMAKE_MATCH_1})
  get_filename_component(directory ${_palvero_link} DIRECTORY)
  file(REAL_PATH ${directory}/${soname} library)
  set(package "")
  find_program(PALVERO_DPKG_QUERY dpkg-query)
  if(PALVERO_DPKG_QUERY)
    # dpkg records the path it unpacked, which on a merged-/usr system may
    # be the /lib alias of the /usr/lib file the linker found.
    string(REGEX REPLACE "^/usr/lib/" "/lib/" alias ${library})
    foreach(path IN ITEMS ${library} ${alias})
      execute_process(COMMAND ${PALVERO_DPKG_QUERY} -S ${path}
                      OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND owner MATCHES "^([^:,]+)")
        set(package ${CMAKE_MATCH_1})
        break()
      endif()
    endforeach()
  endif()
  message(STATUS "Loaded on demand: ${soname} (${library}; package ${package})")
  set(${prefix}_SONAME ${soname} PARENT_SCOPE)
  set(${prefix}_PACKAGE ${package} PARENT_SCOPE)
endfunction()

# palvero_on_demand_header(<target> <header> <prefix>...)
# Writes <header> (a path below the target's generated include root, such as
# platform/linux/decode/DecoderLibraryNames.h) with <prefix>_SONAME and
# <prefix>_PACKAGE as string constants kSoname<Prefix>/kPackage<Prefix>
# ("AVCODEC" -> kSonameAvcodec), and adds that root to the target.
function(palvero_on_demand_header target header)
  set(root ${CMAKE_BINARY_DIR}/generated/${target})
  set(text "// Made by cmake/OnDemandLibraries.cmake from the libraries this build\n")
  string(APPEND text "// compiled against; not to be edited.\n#pragma once\n\n")
  foreach(prefix IN LISTS ARGN)
    string(SUBSTRING ${prefix} 0 1 first)
    string(SUBSTRING ${prefix} 1 -1 rest)
    string(TOLOWER ${rest} rest)
    string(APPEND text
      "inline constexpr const char* kSoname${first}${rest} = \"${${prefix}_SONAME}\";\n"
      "inline constexpr const char* kPackage${first}${rest} = \"${${prefix}_PACKAGE}\";\n")
  endforeach()
  file(CONFIGURE OUTPUT ${root}/${header} CONTENT "${text}" @ONLY)
  target_include_directories(${target} PRIVATE ${root})
endfunction()
