# The xmplay tests run the built program, and xmrender for what it should play.
if(TARGET xmplay AND TARGET xmrender AND TARGET xmplay_test)
  add_dependencies(xmplay_test xmplay xmrender)
  target_compile_definitions(xmplay_test PRIVATE XMPLAY_PATH="$<TARGET_FILE:xmplay>"
                                                 XMRENDER_PATH="$<TARGET_FILE:xmrender>")
endif()
