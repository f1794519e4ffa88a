# tarvolin and xmplay in a pseudo-terminal: the texts they show, every way
# they close, and what xmplay's keys do (how soon they are heard is in
# xmplay_keys.cmake). One CTest entry per case.
if(TARGET tarvolin AND TARGET xmplay AND TARGET xmrender)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    set(tarvolin_cli_cases
      tarvolin_shows_dialog_texts
      tarvolin_closes_on_enter
      tarvolin_closes_on_q
      tarvolin_closes_on_space
      tarvolin_closes_on_ctrl_d
      tarvolin_closes_on_sigint
      tarvolin_closes_on_sigterm
      tarvolin_ignores_escape
      tarvolin_closes_at_end_of_input
      tarvolin_runs_without_sound_device
      tarvolin_refuses_arguments
      tarvolin_has_nop_run_after_player_play
      xmplay_plays_builtin_module
      xmplay_closes_on_enter
      xmplay_closes_on_q
      xmplay_closes_on_sigint
      xmplay_closes_on_sigterm
      xmplay_ignores_escape
      xmplay_plays_on_without_a_terminal
      xmplay_shows_help_on_h
      xmplay_v_shows_the_rows_and_hides_them
      xmplay_order_keys_move_by_one_order
      xmplay_loop_key_keeps_the_song_playing
      xmplay_next_and_previous_file)
    foreach(case IN LISTS tarvolin_cli_cases)
      add_test(NAME tarvolin_cli.${case}
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tarvolin_cli.py
                --tarvolin $<TARGET_FILE:tarvolin> --xmplay $<TARGET_FILE:xmplay>
                --xmrender $<TARGET_FILE:xmrender> --module ${PROJECT_SOURCE_DIR}/resources/tarvolin.xm
                --fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/stress ${case})
      set_tests_properties(tarvolin_cli.${case} PROPERTIES LABELS tarvolin_cli TIMEOUT 90)
    endforeach()
  endif()
endif()
