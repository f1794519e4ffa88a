# Cross-build for 32-bit Windows with the mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(XM_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${XM_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${XM_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${XM_MINGW_PREFIX}-windres)
set(CMAKE_AR ${XM_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${XM_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${XM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# SSE2 math everywhere, not only in the player library, so no part of a
# Windows program computes with x87 extended precision.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Every program is self-contained: no mingw runtime DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
