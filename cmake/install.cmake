# Installs the player library with its headers (under include/xmplayer/, in
# the source folder layout, so `#include "player/player.h"` works), the tools,
# and a CMake package: find_package(xmplayer) gives xmplayer::xmplayer.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(XM_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xmplayer)

install(TARGETS xmplayer xm_platform EXPORT xmplayerTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION include/xmplayer)
foreach(dir common loader mixer sequencer player platform)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION include/xmplayer/${dir}
    FILES_MATCHING PATTERN "*.h"
    PATTERN "posix" EXCLUDE
    PATTERN "win32" EXCLUDE)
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
