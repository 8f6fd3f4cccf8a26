# A build tree knows the system it was built on. The compiler, the linker
# and the -dev packages the build compiles against are inputs as much as
# our sources, but make cannot see them change: dpkg keeps the packaged
# files' own times, so an upgraded header is not newer than the object made
# from the old one. A tree built before an upgrade would then ship code and
# debug information that no clean build of the commit gives.
#
# So the versions of those packages, and of the installed packages they
# depend on for headers and libraries (cmake/build-input-closure.awk), are
# kept in the build tree, and dpkg's database is a configure dependency:
# after any install, upgrade or removal the next build configures again.
# Every object depends on a stamp of the versions (build-inputs.stamp),
# written only when they differ from the last: where one changed, the build
# says so in one line and compiles every object again, in the same tree,
# and links what they make; where none did (a server, a tool or data was
# upgraded, a test set-up installed), nothing is rebuilt. The stamp is no
# input of the compiler, so it reaches no built file.
#
# build-inputs.txt holds what the versions were read with: the root
# packages and the compiler's include and library folders. It is written
# on every configure: a database newer than it means a change this tree has
# not looked at yet (scripts/play asks that).
#
# Included before project(): where a recorded package changed, the compiler
# is detected anew there and pkg-config's answers are asked again. After
# project(), palvero_record_build_inputs(...) names what to record.

set(PALVERO_BUILD_INPUTS ${CMAKE_BINARY_DIR}/build-inputs.txt)
# For a custom command that runs a recorded tool: its DEPENDS.
set(PALVERO_BUILD_INPUTS_STAMP ${CMAKE_BINARY_DIR}/build-inputs.stamp)
set(PALVERO_DPKG_ADMINDIR /var/lib/dpkg)
set(PALVERO_DPKG_STATUS ${PALVERO_DPKG_ADMINDIR}/status)
set(palvero_build_input_closure ${CMAKE_CURRENT_LIST_DIR}/build-input-closure.awk)
set(palvero_install_deps ${CMAKE_CURRENT_LIST_DIR}/../scripts/install-deps)
# The lines of build-inputs.txt before the versions, in this order.
set(palvero_build_input_fields roots headers libraries pkgconfig)

# Sets <out> to the sorted "package:arch version" lines, one list element a
# line, of what the packages <roots> build with, where headers lie below the
# folders <headers>, libraries in <libraries> and .pc files in <pkgconfig>
# (each a list).
function(palvero_build_input_versions out roots headers libraries pkgconfig)
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE native OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(field IN LISTS palvero_build_input_fields)
    list(JOIN ${field} " " ${field})
  endforeach()
  execute_process(
    COMMAND dpkg-query -W "-f=\${Package}\t\${Architecture}\t\${Version}\t\${db:Status-Abbrev}\t\${Multi-Arch}\t\${Provides}\t\${Pre-Depends}, \${Depends}\n"
    COMMAND awk -f ${palvero_build_input_closure} -v native=${native}
                -v info=${PALVERO_DPKG_ADMINDIR}/info -v "roots=${roots}"
                -v "headers=${headers}" -v "libraries=${libraries}" -v "pkgconfig=${pkgconfig}"
    COMMAND env LC_ALL=C sort
    OUTPUT_VARIABLE lines RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not read the installed packages' versions (dpkg-query, awk): ${failed}")
  endif()
  string(STRIP "${lines}" lines)
  string(REPLACE "\n" ";" lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Reads what a tree recorded: sets <prefix>_<field> for each of
# palvero_build_input_fields and <prefix>_versions, or <prefix>_versions to
# "unreadable" for a record of another form.
function(palvero_read_build_inputs prefix)
  file(STRINGS ${PALVERO_BUILD_INPUTS} lines)
  foreach(field IN LISTS palvero_build_input_fields)
    list(POP_FRONT lines line)
    if(NOT line MATCHES "^${field}:")
      set(${prefix}_versions "unreadable" PARENT_SCOPE)
      return()
    endif()
    string(REGEX REPLACE "^${field}: *" "" line "${line}")
    string(REPLACE " " ";" line "${line}")
    set(${prefix}_${field} "${line}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_versions "${lines}" PARENT_SCOPE)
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

# Sets <out> to the packages that own <paths> (a list; a path of no
# package gives none), in one dpkg-query: each call reads every list.
function(palvero_owners out paths)
  set(${out} "" PARENT_SCOPE)
  if(NOT paths)
    return()
  endif()
  execute_process(COMMAND dpkg-query -S ${paths} OUTPUT_VARIABLE found ERROR_QUIET)
  string(REGEX MATCHALL "[^\n]+" found "${found}")
  set(owners "")
  foreach(line IN LISTS found)
    # "diversion by dash from: /bin/sh" names no owner.
    if(NOT line MATCHES "^diversion by " AND line MATCHES "^([^ :][^:]*(:[a-z0-9]+)?(, [^:, ]+(:[a-z0-9]+)?)*): /")
      string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
      list(APPEND owners ${names})
    endif()
  endforeach()
  set(${out} "${owners}" PARENT_SCOPE)
endfunction()

# Sets <out> to the programs this build compiles, links and archives with,
# those the compiler drivers run for it among them, as paths and (where a
# path is a link) what they lead to.
function(palvero_build_tools out)
  set(candidates "")
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(tools CMAKE_RC_COMPILER CMAKE_LINKER CMAKE_AR CMAKE_RANLIB)
  foreach(language IN LISTS languages)
    list(APPEND tools CMAKE_${language}_COMPILER)
    if(CMAKE_${language}_COMPILER_ID MATCHES "^(GNU|Clang)$")
      foreach(program IN ITEMS cc1plus cc1 collect2 lto-wrapper as ld)
        execute_process(COMMAND ${CMAKE_${language}_COMPILER} -print-prog-name=${program}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        list(APPEND candidates ${path})
      endforeach()
    endif()
  endforeach()
  foreach(tool IN LISTS tools)
    list(APPEND candidates ${${tool}})
  endforeach()
  set(${out} "")
  foreach(path IN LISTS candidates)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      file(REAL_PATH "${path}" real)
      list(APPEND ${out} "${path}" "${real}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES ${out})
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

# Sets <out> to the files of the libraries the compilers link into every
# program by themselves (the C and C++ libraries, the compiler's runtime),
# as CMake found them, where they lie.
function(palvero_implicit_libraries out)
  set(files "")
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  foreach(language IN LISTS languages)
    foreach(library IN LISTS CMAKE_${language}_IMPLICIT_LINK_LIBRARIES)
      if(IS_ABSOLUTE "${library}")
        list(APPEND files ${library})
        continue()
      endif()
      string(REGEX REPLACE "^-l" "" library "${library}")
      foreach(folder IN LISTS CMAKE_${language}_IMPLICIT_LINK_DIRECTORIES)
        foreach(prefix IN LISTS CMAKE_FIND_LIBRARY_PREFIXES)
          foreach(suffix IN LISTS CMAKE_FIND_LIBRARY_SUFFIXES)
            if(EXISTS ${folder}/${prefix}${library}${suffix})
              list(APPEND files ${folder}/${prefix}${library}${suffix})
            endif()
          endforeach()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# palvero_record_build_inputs([GROUPS GROUP...] [PACKAGES PACKAGE...]):
# records what the packages of this build's tools (compiler, what it runs,
# linker, archiver), of the libraries the compiler links by itself, of the
# -dev packages of scripts/install-deps' GROUPs and the PACKAGEs build with.
# A GROUP stands for its -dev packages only, the headers and libraries it
# brings ("NAME-dev" says the same as "NAME"): its servers, tools and data
# are nothing the build compiles against. With GROUPS, pkg-config, which
# reads those packages for the build, is recorded too.
function(palvero_record_build_inputs)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "GROUPS;PACKAGES")
  if(NOT EXISTS ${PALVERO_DPKG_STATUS})
    return()
  endif()
  palvero_build_tools(paths)
  palvero_implicit_libraries(runtime)
  list(APPEND paths ${runtime})
  set(pkgconfig "")
  if(arg_GROUPS)
    find_program(palvero_pkg_config pkg-config NO_CACHE)
    if(palvero_pkg_config)
      file(REAL_PATH ${palvero_pkg_config} real)
      list(APPEND paths ${palvero_pkg_config} ${real})
      execute_process(COMMAND ${palvero_pkg_config} --variable pc_path pkg-config
                      OUTPUT_VARIABLE pkgconfig OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(REPLACE ":" ";" pkgconfig "${pkgconfig}")
    endif()
  endif()
  palvero_owners(roots "${paths}")
  list(APPEND roots ${arg_PACKAGES})
  foreach(group IN LISTS arg_GROUPS)
    string(REGEX REPLACE "-dev$" "" name ${group})
    execute_process(COMMAND ${palvero_install_deps} --list ${name}
                    OUTPUT_VARIABLE packages RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "scripts/install-deps --list ${name} failed")
    endif()
    string(REGEX MATCHALL "[^\n]+" packages "${packages}")
    list(FILTER packages INCLUDE REGEX "-dev(:.*)?$")
    list(APPEND roots ${packages})
  endforeach()
  list(REMOVE_DUPLICATES roots)
  list(SORT roots)
  set(headers "")
  set(libraries "")
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  foreach(language IN LISTS languages)
    list(APPEND headers ${CMAKE_${language}_IMPLICIT_INCLUDE_DIRECTORIES})
    list(APPEND libraries ${CMAKE_${language}_IMPLICIT_LINK_DIRECTORIES})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(REMOVE_DUPLICATES libraries)
  palvero_build_input_versions(versions "${roots}" "${headers}" "${libraries}" "${pkgconfig}")

  set(record "")
  foreach(field IN LISTS palvero_build_input_fields)
    list(JOIN ${field} " " line)
    string(APPEND record "${field}: ${line}\n")
  endforeach()
  list(JOIN versions "\n" lines)
  file(WRITE ${PALVERO_BUILD_INPUTS} "${record}${lines}\n")

  set(built_with "")
  if(EXISTS ${PALVERO_BUILD_INPUTS_STAMP})
    file(STRINGS ${PALVERO_BUILD_INPUTS_STAMP} built_with)
  endif()
  if(NOT built_with STREQUAL versions)
    if(EXISTS ${PALVERO_BUILD_INPUTS_STAMP})
      palvero_describe_build_input_change(change "${built_with}" "${versions}")
    else()
      set(change "it kept no record of them")
    endif()
    if(palvero_tree_was_built)
      message(NOTICE "${CMAKE_BINARY_DIR}: build inputs changed since it was built "
                     "(${change}): building again what is built from them")
    endif()
    file(WRITE ${PALVERO_BUILD_INPUTS_STAMP} "${lines}\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PALVERO_DPKG_STATUS} ${PALVERO_BUILD_INPUTS_STAMP})
  cmake_language(DEFER CALL palvero_build_inputs_under_objects ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Makes every object of the targets in <directory> and below it depend on
# the stamp. Run once all of them are defined.
function(palvero_build_inputs_under_objects directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      # A relative name that is no source file is one the build makes.
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE file)
      if(NOT EXISTS ${file})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${binary_dir} OUTPUT_VARIABLE file)
      endif()
      list(APPEND files ${file})
    endforeach()
    if(files)
      set_property(SOURCE ${files} TARGET_DIRECTORY ${target}
                   APPEND PROPERTY OBJECT_DEPENDS ${PALVERO_BUILD_INPUTS_STAMP})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    palvero_build_inputs_under_objects(${subdirectory})
  endforeach()
endfunction()

# The check, before project(), of what the tree recorded against what is
# installed now. Where it differs (or the tree kept no record of a form
# this file reads), the compiler and pkg-config may answer otherwise than
# they did: what CMake keeps of them goes, and project() asks again.
set(palvero_tree_was_built OFF)
if(EXISTS ${CMAKE_BINARY_DIR}/CMakeCache.txt)
  set(palvero_tree_was_built ON)
endif()
if(palvero_tree_was_built AND EXISTS ${PALVERO_DPKG_STATUS})
  set(palvero_recorded_versions "unreadable")
  if(EXISTS ${PALVERO_BUILD_INPUTS})
    palvero_read_build_inputs(palvero_recorded)
  endif()
  if(NOT palvero_recorded_versions STREQUAL "unreadable")
    palvero_build_input_versions(palvero_now "${palvero_recorded_roots}" "${palvero_recorded_headers}"
                                 "${palvero_recorded_libraries}" "${palvero_recorded_pkgconfig}")
  endif()
  if(palvero_recorded_versions STREQUAL "unreadable" OR NOT palvero_now STREQUAL palvero_recorded_versions)
    file(GLOB palvero_detected ${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}/CMake*Compiler.cmake)
    if(palvero_detected)
      file(REMOVE ${palvero_detected})
    endif()
    get_cmake_property(palvero_cached CACHE_VARIABLES)
    foreach(palvero_variable IN LISTS palvero_cached)
      if(palvero_variable MATCHES "^__pkg_config_checked_")
        unset(${palvero_variable} CACHE)
      endif()
    endforeach()
  endif()
endif()
