# The numeric contract: IEEE double intermediates, no contraction into fused
# multiply-adds, no auto-vectorizer (it was seen to drop an f32 rounding), and
# SSE2 math on 32-bit x86 so that build renders the same PCM as x86-64.
add_library(xm_numeric INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(xm_numeric INTERFACE -ffp-contract=off -fno-fast-math -fno-vectorize -fno-slp-vectorize)
else()
  target_compile_options(xm_numeric INTERFACE -ffp-contract=off -fno-fast-math -fno-tree-vectorize)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_CXX_COMPILER MATCHES "i686")
  target_compile_options(xm_numeric INTERFACE -msse2 -mfpmath=sse)
endif()

add_library(xm_warnings INTERFACE)
target_compile_options(xm_warnings INTERFACE -Wall -Wextra $<$<BOOL:${XM_WERROR}>:-Werror>)
