# Cross toolchain for a 64-bit twin of the Windows executable. It is not
# shipped: the Wine tests run it on hosts whose kernel cannot execute 32-bit
# code (no IA-32 emulation), where the 32-bit Wine loader cannot start.
set(PALVERO_MINGW_TRIPLET x86_64-w64-mingw32)
set(PALVERO_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
