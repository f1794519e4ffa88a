# Installs the build into a fresh prefix, builds tests/install_example against
# the installed package and checks that it renders what the installed
# xmrender renders. Run with cmake -P and -D for the variables below.
#   BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CC CXX BUILD_TYPE EXTRA_FLAGS MODULE
function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only the public headers: the C interface and the C++ one a program uses.
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*.h)
list(SORT installed_headers)
set(public_headers
  xmplayer/loader/memory_stream.h
  xmplayer/platform/heap.h
  xmplayer/player/block_ring.h
  xmplayer/player/offline_render.h
  xmplayer/player/player.h
  xmplayer/player/song_pass.h
  xmplayer/player/tick_mark.h
  xmplayer/xmplayer.h)
if(NOT installed_headers STREQUAL public_headers)
  message(FATAL_ERROR "installed headers: ${installed_headers}\nexpected: ${public_headers}")
endif()
foreach(path bin/xmrender bin/xmplay share/man/man1/xmrender.1 share/man/man1/xmplay.1)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(GLOB_RECURSE static_library ${prefix}/*/libxmplayer.a)
file(GLOB_RECURSE shared_library ${prefix}/*/libxmplayer.so)
file(GLOB_RECURSE pc_file ${prefix}/*/pkgconfig/xmplayer.pc)
if(NOT static_library OR NOT shared_library OR NOT pc_file)
  message(FATAL_ERROR "missing: static '${static_library}', shared '${shared_library}', pkg-config '${pc_file}'")
endif()
# No test device in the shipped library.
execute_process(COMMAND nm -C ${static_library} OUTPUT_VARIABLE symbols)
if(symbols MATCHES "manual_wave")
  message(FATAL_ERROR "the shipped library holds the tests' manual device")
endif()
file(GLOB_RECURSE config ${prefix}/*/xmplayerConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no xmplayerConfig.cmake installed")
endif()

run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install_example -B ${WORK_DIR}/example -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/example)

# The C example once more, built by pkg-config alone.
get_filename_component(pc_dir ${pc_file} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs xmplayer
  RESULT_VARIABLE pc_result
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE pc_error)
if(NOT pc_result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know xmplayer: ${pc_error}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
get_filename_component(library_dir ${shared_library} DIRECTORY)
run_checked(${CC} ${EXTRA_FLAGS} -std=c99 -Wall -Wextra -Werror -o ${WORK_DIR}/play_example_pc
  ${SOURCE_DIR}/tests/install_example/play_example.c ${pc_flags} -Wl,-rpath,${library_dir})

if(MODULE AND EXISTS ${MODULE})
  run_checked(${WORK_DIR}/example/render_example ${MODULE} ${WORK_DIR}/example.raw 44100)
  run_checked(${WORK_DIR}/example/play_example ${MODULE} ${WORK_DIR}/c_example.raw 44100)
  run_checked(${WORK_DIR}/play_example_pc ${MODULE} ${WORK_DIR}/c_pc_example.raw 44100)
  run_checked(${prefix}/bin/xmrender --quiet --frames 44100 --format raw ${MODULE} ${WORK_DIR}/xmrender.raw)
  file(SHA256 ${WORK_DIR}/xmrender.raw tool_hash)
  foreach(made example c_example c_pc_example)
    file(SHA256 ${WORK_DIR}/${made}.raw made_hash)
    file(SIZE ${WORK_DIR}/${made}.raw made_size)
    if(NOT made_size EQUAL 176400 OR NOT made_hash STREQUAL tool_hash)
      message(FATAL_ERROR "${made} and the installed xmrender render differently")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
