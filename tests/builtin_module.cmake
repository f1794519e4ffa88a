# The built-in module test reads the bytes linked into the programs.
if(TARGET builtin_module_test)
  target_link_libraries(builtin_module_test PRIVATE xm_builtin_module)
endif()
