# The xmrender tests run the built program.
foreach(program xmrender_test xmrender_engine_test)
  if(TARGET xmrender AND TARGET ${program})
    add_dependencies(${program} xmrender)
    target_compile_definitions(${program} PRIVATE XMRENDER_PATH="$<TARGET_FILE:xmrender>")
  endif()
endforeach()
