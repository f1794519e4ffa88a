# The content resources match the programs that make them, and have the
# forms the Windows resources need.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  set(resources_check_cases
    art_is_what_draw_art_draws
    banner_is_a_364_by_82_24_bit_bmp
    icon_is_one_48_by_48_32_bit_image)
  if(TARGET compose)
    list(APPEND resources_check_cases module_is_what_compose_writes)
  endif()
  foreach(case IN LISTS resources_check_cases)
    set(compose_argument)
    if(TARGET compose)
      set(compose_argument --compose $<TARGET_FILE:compose>)
    endif()
    add_test(NAME resources_check.${case}
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/resources_check.py
              --source ${PROJECT_SOURCE_DIR} ${compose_argument}
              --work ${CMAKE_CURRENT_BINARY_DIR}/resources_check/${case} ${case})
    set_tests_properties(resources_check.${case} PROPERTIES LABELS resources_check TIMEOUT 120)
  endforeach()
endif()
