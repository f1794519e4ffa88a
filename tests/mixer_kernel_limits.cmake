# The frame-by-frame check of the mixer once more with its wide loops capped
# (0: one frame at a time, 1: SSE2, 2: AVX2), so the loops a processor
# without AVX-512 or AVX2 runs are held to the same bits as the one this
# machine picks.
if(TARGET mixer_reference_test)
  file(GLOB mixer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/mixer/*.cpp)
  foreach(limit 0 1 2)
    # The model's file comes along for the unrolled copies of short loops.
    add_library(xm_mixer_limit${limit} STATIC ${mixer_sources} ${PROJECT_SOURCE_DIR}/loader/module.cpp)
    target_include_directories(xm_mixer_limit${limit} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_definitions(xm_mixer_limit${limit} PRIVATE XM_MIXER_KERNEL_LIMIT=${limit})
    target_compile_features(xm_mixer_limit${limit} PUBLIC cxx_std_20)
    target_link_libraries(xm_mixer_limit${limit} PRIVATE xm_numeric xm_warnings)
    set(name mixer_reference_limit${limit}_test)
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/mixer_reference_test.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/support/reference_mixer.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE xm_mixer_limit${limit} GTest::gtest_main xm_warnings xm_numeric)
    gtest_discover_tests(${name} TEST_PREFIX "limit${limit}." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
  endforeach()
endif()
