# How soon xmplay's keys are heard, counted in the null device's frames from
# its key log and its capture, on a pseudo-terminal. One CTest entry per case.
if(TARGET xmplay AND TARGET xmrender)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    foreach(case pause_loses_and_repeats_nothing keys_are_heard_within_100ms
                 quick_keys_on_a_heavy_song_are_heard_within_100ms)
      add_test(NAME xmplay_keys.${case}
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/xmplay_keys.py
                --xmplay $<TARGET_FILE:xmplay> --xmrender $<TARGET_FILE:xmrender>
                --module ${PROJECT_SOURCE_DIR}/resources/tarvolin.xm
                --shared-modules ${XM_SHARED_DIR}/modules --source ${PROJECT_SOURCE_DIR} ${case})
      set_tests_properties(xmplay_keys.${case} PROPERTIES LABELS xmplay_keys TIMEOUT 90)
    endforeach()
  endif()
endif()
