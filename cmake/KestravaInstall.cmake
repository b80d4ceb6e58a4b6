# Installs the library, its header and the files that let CMake
# (find_package(Kestrava)) and pkg-config (kestrava.pc) find it.
include(CMakePackageConfigHelpers)

install(TARGETS kestrava EXPORT KestravaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KestravaTargets NAMESPACE Kestrava::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrava)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestravaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KestravaConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrava)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestravaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestravaConfig.cmake ${PROJECT_BINARY_DIR}/KestravaConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrava)

# A relocatable .pc: the prefix is found from the file's own place, so a copy
# installed with `cmake --install --prefix <dir>` points at <dir>.
string(REGEX REPLACE "[^/]+" ".." KESTRAVA_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrava.pc.in ${PROJECT_BINARY_DIR}/kestrava.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrava.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The run plan format of kestrava-tool's sweep, for users who write plans.
install(FILES ${PROJECT_SOURCE_DIR}/include/kestrava/tools.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrava)
