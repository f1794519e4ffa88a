# The xmrender tests run the built program.
if(TARGET xmrender AND TARGET xmrender_test)
  add_dependencies(xmrender_test xmrender)
  target_compile_definitions(xmrender_test PRIVATE XMRENDER_PATH="$<TARGET_FILE:xmrender>")
endif()
