# A build tree knows the system it was built on. The compiler, the linker
# and the -dev packages the build compiles against are inputs as much as
# our sources, but make cannot see them change: dpkg keeps the packaged
# files' own times, so an upgraded header is not newer than the object made
# from the old one. A tree built before an upgrade would then ship code and
# debug information that no clean build of the commit gives.
#
# So the versions of those packages, and of every installed package they
# depend on, are kept in the build tree (build-inputs.txt), and dpkg's
# database is a configure dependency: after any install, upgrade or
# removal the next build configures again, and where one of the recorded
# packages changed it says so in one line and starts the tree over:
# everything in it goes but its cache, which holds the choices made for it
# (pkg-config's answers there are asked again), and the compiler is
# detected anew. Where nothing relevant changed, nothing is rebuilt.
#
# Included before project(): the compiler is detected again there. After
# project(), palvero_record_build_inputs(GROUP...) names what to record.

set(PALVERO_BUILD_INPUTS ${CMAKE_BINARY_DIR}/build-inputs.txt)
set(PALVERO_DPKG_STATUS /var/lib/dpkg/status)
set(palvero_build_input_closure ${CMAKE_CURRENT_LIST_DIR}/build-input-closure.awk)
set(palvero_install_deps ${CMAKE_CURRENT_LIST_DIR}/../scripts/install-deps)

# Sets <out> to the sorted "package:arch version" lines of the installed
# closure of <roots> (a list), one list element a line.
function(palvero_build_input_versions out roots)
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE native OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(JOIN roots " " roots)
  execute_process(
    COMMAND dpkg-query -W "-f=\${Package}\t\${Architecture}\t\${Version}\t\${db:Status-Abbrev}\t\${Provides}\t\${Pre-Depends}, \${Depends}\n"
    COMMAND awk -f ${palvero_build_input_closure} -v native=${native} -v "roots=${roots}"
    COMMAND env LC_ALL=C sort
    OUTPUT_VARIABLE lines RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not read the installed packages' versions (dpkg-query, awk): ${failed}")
  endif()
  string(STRIP "${lines}" lines)
  string(REPLACE "\n" ";" lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Reads the roots and the versions a tree recorded.
function(palvero_read_build_inputs roots_out versions_out)
  file(STRINGS ${PALVERO_BUILD_INPUTS} lines)
  list(POP_FRONT lines roots)
  string(REGEX REPLACE "^roots: *" "" roots "${roots}")
  string(REPLACE " " ";" roots "${roots}")
  set(${roots_out} "${roots}" PARENT_SCOPE)
  set(${versions_out} "${lines}" PARENT_SCOPE)
endfunction()

# "libc6-dev:amd64 2.36-9+deb12u14 -> 2.36-9+deb12u15, and 3 more": what
# changed between two version lists, the first change in full.
function(palvero_describe_build_input_change out before after)
  set(changes "")
  foreach(line IN LISTS after)
    if(NOT line IN_LIST before)
      string(REGEX REPLACE " .*" "" package "${line}")
      string(REGEX REPLACE "^[^ ]* " "" version "${line}")
      palvero_version_in(was "${package}" "${before}")
      list(APPEND changes "${package} ${was} -> ${version}")
    endif()
  endforeach()
  foreach(line IN LISTS before)
    string(REGEX REPLACE " .*" "" package "${line}")
    palvero_version_in(now "${package}" "${after}")
    if(now STREQUAL "none")
      list(APPEND changes "${package} removed")
    endif()
  endforeach()
  list(LENGTH changes count)
  list(GET changes 0 first)
  if(count GREATER 1)
    math(EXPR more "${count} - 1")
    string(APPEND first ", and ${more} more")
  endif()
  set(${out} "${first}" PARENT_SCOPE)
endfunction()

# Sets <out> to the version of <package> in a version list, or "none".
function(palvero_version_in out package versions)
  set(${out} "none" PARENT_SCOPE)
  foreach(line IN LISTS versions)
    string(FIND "${line}" "${package} " at)
    if(at EQUAL 0)
      string(REGEX REPLACE "^[^ ]* " "" version "${line}")
      set(${out} "${version}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# palvero_record_build_inputs([GROUPS GROUP...] [PACKAGES PACKAGE...]):
# records the closure of the packages that hold this build's tools
# (compiler, linker, archiver, CMake, make), of those of scripts/install-deps'
# GROUPs and of the PACKAGEs. A GROUP "NAME-dev" takes only the -dev
# packages of group NAME: the headers and libraries a group of tools brings.
function(palvero_record_build_inputs)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "GROUPS;PACKAGES")
  if(NOT EXISTS ${PALVERO_DPKG_STATUS})
    return()
  endif()
  set(roots "")
  foreach(tool IN ITEMS CMAKE_CXX_COMPILER CMAKE_C_COMPILER CMAKE_RC_COMPILER CMAKE_LINKER
                        CMAKE_AR CMAKE_RANLIB CMAKE_COMMAND CMAKE_MAKE_PROGRAM)
    if(${tool} AND EXISTS "${${tool}}")
      file(REAL_PATH "${${tool}}" path)
      execute_process(COMMAND dpkg-query -S ${path}
                      OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND owner MATCHES "^([^,]+): ")
        string(REPLACE ", " ";" owners "${CMAKE_MATCH_1}")
        list(APPEND roots ${owners})
      endif()
    endif()
  endforeach()
  list(APPEND roots ${arg_PACKAGES})
  foreach(group IN LISTS arg_GROUPS)
    string(REGEX REPLACE "-dev$" "" name ${group})
    execute_process(COMMAND ${palvero_install_deps} --list ${name}
                    OUTPUT_VARIABLE packages RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "scripts/install-deps --list ${name} failed")
    endif()
    string(REGEX MATCHALL "[^\n]+" packages "${packages}")
    if(NOT name STREQUAL group)
      list(FILTER packages INCLUDE REGEX "-dev(:.*)?$")
    endif()
    list(APPEND roots ${packages})
  endforeach()
  list(REMOVE_DUPLICATES roots)
  list(SORT roots)
  palvero_build_input_versions(versions "${roots}")
  list(JOIN roots " " roots)
  list(JOIN versions "\n" versions)
  # Written on every configure: a database newer than this file means a
  # change this tree has not looked at yet (scripts/play asks that).
  file(WRITE ${PALVERO_BUILD_INPUTS} "roots: ${roots}\n${versions}\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PALVERO_DPKG_STATUS})
endfunction()

# The check, before project(). A tree configured before it kept no record
# (nor did one whose last configure failed early): it starts over too.
set(palvero_change "")
if(EXISTS ${PALVERO_DPKG_STATUS} AND EXISTS ${PALVERO_BUILD_INPUTS})
  palvero_read_build_inputs(palvero_roots palvero_built_with)
  palvero_build_input_versions(palvero_now "${palvero_roots}")
  if(NOT palvero_now STREQUAL palvero_built_with)
    palvero_describe_build_input_change(palvero_change "${palvero_built_with}" "${palvero_now}")
  endif()
elseif(EXISTS ${PALVERO_DPKG_STATUS} AND EXISTS ${CMAKE_BINARY_DIR}/CMakeCache.txt)
  set(palvero_change "it kept no record of them")
endif()
if(palvero_change)
  message(NOTICE "${CMAKE_BINARY_DIR}: build inputs changed since it was built "
                 "(${palvero_change}): starting it over")
  # An in-source tree (or one around the sources) loses only CMake's own.
  string(FIND "${CMAKE_SOURCE_DIR}/" "${CMAKE_BINARY_DIR}/" palvero_around)
  if(palvero_around EQUAL 0)
    file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/CMakeFiles)
  else()
    file(GLOB palvero_built LIST_DIRECTORIES true ${CMAKE_BINARY_DIR}/* ${CMAKE_BINARY_DIR}/.*)
    list(REMOVE_ITEM palvero_built ${CMAKE_BINARY_DIR}/CMakeCache.txt)
    file(REMOVE_RECURSE ${palvero_built})
  endif()
  # pkg-config's answers are kept in the cache; ask again.
  get_cmake_property(palvero_cached CACHE_VARIABLES)
  foreach(palvero_variable IN LISTS palvero_cached)
    if(palvero_variable MATCHES "^__pkg_config_checked_")
      unset(${palvero_variable} CACHE)
    endif()
  endforeach()
endif()
