# The man pages of the installed tools render and name every option.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  foreach(tool xmrender xmplay)
    if(TARGET ${tool})
      add_test(NAME man_page.${tool}
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/man_pages.py
                ${PROJECT_SOURCE_DIR}/man/${tool}.1 $<TARGET_FILE:${tool}>)
      set_tests_properties(man_page.${tool} PROPERTIES LABELS man_pages TIMEOUT 60)
    endif()
  endforeach()
endif()
