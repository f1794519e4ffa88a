# The module reader lives with the tools.
target_link_libraries(module_input_test PRIVATE xm_tool_common)
