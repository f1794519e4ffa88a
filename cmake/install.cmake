# Installs the player library, static and shared, with only its public
# headers (the C header xmplayer.h and the C++ ones a program uses, under
# include/xmplayer/), the tools, a CMake package (xmplayer::xmplayer static,
# xmplayer::xmplayer_shared) and a pkg-config file (xmplayer.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(XM_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xmplayer)
set(XM_PUBLIC_HEADERS
  player/offline_render.h
  player/song_pass.h
  player/block_ring.h
  player/tick_mark.h
  player/player.h
  loader/memory_stream.h
  platform/heap.h)

set(xm_installed xmplayer)
if(TARGET xmplayer_shared)
  list(APPEND xm_installed xmplayer_shared)
endif()
install(TARGETS ${xm_installed} EXPORT xmplayerTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION include/xmplayer)
install(FILES ${PROJECT_SOURCE_DIR}/player/xmplayer.h DESTINATION include/xmplayer)
foreach(header IN LISTS XM_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION include/xmplayer/${folder})
endforeach()

foreach(tool xmrender xmplay)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT xmplayerTargets NAMESPACE xmplayer:: DESTINATION ${XM_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/xmplayerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/xmplayerConfig.cmake
  INSTALL_DESTINATION ${XM_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/xmplayerConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/xmplayerConfig.cmake ${PROJECT_BINARY_DIR}/xmplayerConfigVersion.cmake
  DESTINATION ${XM_PACKAGE_DIR})

# pkg-config: the shared library by default, the static one with --static.
set(XM_PC_PRIVATE_LIBS "-lstdc++ -lm")
if(NOT WIN32)
  string(APPEND XM_PC_PRIVATE_LIBS " -pthread")
  if(CMAKE_DL_LIBS)
    string(APPEND XM_PC_PRIVATE_LIBS " -l${CMAKE_DL_LIBS}")
  endif()
else()
  string(APPEND XM_PC_PRIVATE_LIBS " -lwinmm")
endif()
# The prefix is found from the file's own place, so any install prefix works.
file(RELATIVE_PATH XM_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/xmplayer.pc.in ${PROJECT_BINARY_DIR}/xmplayer.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/xmplayer.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
