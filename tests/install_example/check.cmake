# Installs the build into a fresh prefix, builds tests/install_example against
# the installed package and checks that it renders what the installed
# xmrender renders. Run with cmake -P and -D for the variables below.
#   BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CXX BUILD_TYPE EXTRA_FLAGS MODULE
function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(path
    include/xmplayer/player/player.h
    include/xmplayer/player/offline_render.h
    include/xmplayer/loader/module.h
    include/xmplayer/platform/heap.h
    include/xmplayer/common/arithmetic.h
    bin/xmrender)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(GLOB_RECURSE config ${prefix}/*/xmplayerConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no xmplayerConfig.cmake installed")
endif()

run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install_example -B ${WORK_DIR}/example -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/example)

if(MODULE AND EXISTS ${MODULE})
  run_checked(${WORK_DIR}/example/render_example ${MODULE} ${WORK_DIR}/example.raw 44100)
  run_checked(${prefix}/bin/xmrender --quiet --frames 44100 --format raw ${MODULE} ${WORK_DIR}/xmrender.raw)
  file(SHA256 ${WORK_DIR}/example.raw example_hash)
  file(SHA256 ${WORK_DIR}/xmrender.raw tool_hash)
  file(SIZE ${WORK_DIR}/example.raw example_size)
  if(NOT example_size EQUAL 176400 OR NOT example_hash STREQUAL tool_hash)
    message(FATAL_ERROR "the example and the installed xmrender render differently")
  endif()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
