# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged package, before it is
# packed: every folder gets mode 755. CPack makes the staging folders with
# mkdir, which the builder's umask cuts down even where
# CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS asks for more, so a build with
# umask 077 would ship /usr/share/doc/<package> closed to all but root (and
# a package that differs from everyone else's build).
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(APPEND folders "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
