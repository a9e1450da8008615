# Cross build for 64-bit Windows with Debian's mingw-w64: the same tree as
# mingw-i686.cmake's, for x86-64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
