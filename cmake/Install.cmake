# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Install rules: the header, the library, a CMake package that gives
# consumers the target zylo::common, and a pkg-config file. Where the
# interleaving checker is built, its static libraries and header come along:
# the package's component `check` (targets zylo::check and
# zylo::check_memory, with zylo_check_instrument() for programs built for the
# check), zylo_check.pc and zylo_check_instrumented.pc.
#
# Two components, so that packagers can split them: zylo_common_runtime (the
# versioned shared library) and zylo_common_development (the header, the
# unversioned link name, the CMake package and the pkg-config file).

include(CMakePackageConfigHelpers)

set(ZYLO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zylo_common)

set_target_properties(zylo_common PROPERTIES EXPORT_NAME common)
install(TARGETS zylo_common EXPORT zylo_common_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT zylo_common_runtime
    NAMELINK_COMPONENT zylo_common_development
)
install(FILES ${PROJECT_SOURCE_DIR}/include/zylo_common.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT zylo_common_development
)
if(TARGET zylo_check)
  install(TARGETS zylo_check zylo_check_memory EXPORT zylo_common_targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT zylo_common_development
  )
  install(FILES ${PROJECT_SOURCE_DIR}/check/zylo_check.h ${PROJECT_SOURCE_DIR}/check/zylo_check_gtest.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT zylo_common_development
  )
endif()

# The CMake package. The exported target links the platform log privately, so
# the package carries the logic that recreates zylo::android_log on the
# consumer's machine, where the log library may live elsewhere.
install(EXPORT zylo_common_targets
  NAMESPACE zylo::
  FILE zylo_commonTargets.cmake
  DESTINATION ${ZYLO_PACKAGE_DIR}
  COMPONENT zylo_common_development
)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zylo_commonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zylo_commonConfig.cmake
  INSTALL_DESTINATION ${ZYLO_PACKAGE_DIR}
  NO_SET_AND_CHECK_MACRO
)
# The soname changes with the major version only, and so does compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zylo_commonConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion
)
install(FILES
    ${PROJECT_BINARY_DIR}/zylo_commonConfig.cmake
    ${PROJECT_BINARY_DIR}/zylo_commonConfigVersion.cmake
  DESTINATION ${ZYLO_PACKAGE_DIR}
  COMPONENT zylo_common_development
)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/AndroidLog.cmake
  DESTINATION ${ZYLO_PACKAGE_DIR}
  RENAME zylo_commonAndroidLog.cmake
  COMPONENT zylo_common_development
)
if(TARGET zylo_check)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/CheckInstrument.cmake
    DESTINATION ${ZYLO_PACKAGE_DIR}
    RENAME zylo_commonCheckInstrument.cmake
    COMPONENT zylo_common_development
  )
endif()

# The pkg-config file names the prefix given to `cmake --install`, which may
# differ from CMAKE_INSTALL_PREFIX at configure time, so it is written in two
# steps: everything but the prefix now, the prefix when installing.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ZYLO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ZYLO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(ZYLO_PC_PREFIX "@ZYLO_PC_PREFIX@")
set(ZYLO_PC_FILES zylo_common)
if(TARGET zylo_check)
  list(APPEND ZYLO_PC_FILES zylo_check zylo_check_instrumented)
endif()
foreach(pc IN LISTS ZYLO_PC_FILES)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc.in @ONLY)
  install(CODE "
    set(ZYLO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/${pc}.pc.in\"
                   \"${PROJECT_BINARY_DIR}/${pc}.pc\" @ONLY)
  " COMPONENT zylo_common_development)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT zylo_common_development
  )
endforeach()
