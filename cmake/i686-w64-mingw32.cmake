# Cross toolchain for the shipped 32-bit Windows executable (preset win32).
set(PALVERO_MINGW_TRIPLET i686-w64-mingw32)
set(PALVERO_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
