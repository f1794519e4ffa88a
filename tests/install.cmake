# Installs into a temporary prefix and builds a program against the package.
file(GLOB install_check_modules ${XM_SHARED_DIR}/modules/*.xm)
list(SORT install_check_modules)
list(LENGTH install_check_modules install_check_count)
set(install_check_module "")
if(install_check_count GREATER 0)
  list(GET install_check_modules 0 install_check_module)
endif()
set(install_check_flags "")
if(XM_SANITIZE)
  set(install_check_flags "-fsanitize=address,undefined")
elseif(XM_TSAN)
  set(install_check_flags "-fsanitize=thread")
endif()
add_test(NAME install_package
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_check
    -DGENERATOR=${CMAKE_GENERATOR}
    -DCC=${CMAKE_C_COMPILER}
    -DCXX=${CMAKE_CXX_COMPILER}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DEXTRA_FLAGS=${install_check_flags}
    -DMODULE=${install_check_module}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install_example/check.cmake)
set_tests_properties(install_package PROPERTIES TIMEOUT 300)
