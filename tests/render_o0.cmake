# The optimiser check runs xmrender and xmrender_O0 on the same songs.
if(TARGET xmrender AND TARGET xmrender_O0 AND TARGET render_o0_test)
  add_dependencies(render_o0_test xmrender xmrender_O0)
  target_compile_definitions(render_o0_test PRIVATE
    XMRENDER_PATH="$<TARGET_FILE:xmrender>"
    XMRENDER_O0_PATH="$<TARGET_FILE:xmrender_O0>")
endif()
