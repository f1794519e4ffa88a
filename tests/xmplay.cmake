# The xmplay tests run the built program.
if(TARGET xmplay AND TARGET xmplay_test)
  add_dependencies(xmplay_test xmplay)
  target_compile_definitions(xmplay_test PRIVATE XMPLAY_PATH="$<TARGET_FILE:xmplay>")
endif()
