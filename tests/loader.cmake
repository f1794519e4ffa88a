# Tests build their fixtures with the XM writer.
target_link_libraries(xm_test_support PUBLIC xm_writer)
