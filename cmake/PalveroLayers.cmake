# The layers of src/ as libraries whose walls the compiler keeps.
#
# Every layer is one library, and every library publishes one include root of
# its own in the build tree, holding links to exactly the folders (or files)
# of src/ it offers: the core's root holds core/, the application layer's
# app/, a platform's platform/<name>/. A source file sees its own folder and
# the roots of the libraries its target links, so an include the wrong way
# (the core reaching app/, the application layer reaching platform/, one
# platform the other) finds no file and fails to compile. That is why
# includes are spelled from src/ ("core/Text.h",
# "platform/linux/output/SoundOutput.h") and never climb out with "../".
get_filename_component(PALVERO_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

# palvero_publish(<target> <entry>...): <entry> is a path below src/; users of
# <target> include "<entry>/..." (or "<entry>" for a file). Once a target.
function(palvero_publish target)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  # Made afresh at every configure: in a build tree from before an entry
  # went from a folder to files in it, a link made through the old folder's
  # link would land in src/ itself. (The links are removed, not followed.)
  file(REMOVE_RECURSE ${root})
  foreach(entry IN LISTS ARGN)
    get_filename_component(parent ${root}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PALVERO_SOURCE_DIR}/${entry} ${root}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
