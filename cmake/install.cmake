# Installing: the shared library with a versioned soname, the header, the tool, the man pages
# of the tool and of the C API, a pkg-config file and a CMake package config for find_package(vldunarc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The header's version must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/vldunarc.h VLD_HEADER_VERSION
     REGEX "^#define VLDUNARC_VERSION_STRING ")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" VLD_HEADER_VERSION "${VLD_HEADER_VERSION}")
if(NOT VLD_HEADER_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/vldunarc.h says ${VLD_HEADER_VERSION}, the project ${PROJECT_VERSION}")
endif()

set_target_properties(vldunarc PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/vldunarc.h)
target_include_directories(vldunarc INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS vldunarc EXPORT vldunarcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET vldunarc_cli)
  # The tool carries the library in itself: it needs no search path to find it.
  install(TARGETS vldunarc_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/man/vldunarc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The C API's pages, one per group of functions, and a page by each function's name that
# points at its group's, so that "man ArchiveOpen" finds it.
set(VLD_MAN3_GROUPS
  "vldunarc_open:ArchiveOpen,ArchiveOpenMemory,ArchiveOpenFd,ArchiveClose"
  "vldunarc_info:ArchiveGetInfo,EntryGetInfo"
  "vldunarc_extract:EntryExtract,EntryRead"
  "vldunarc_scan:ZipProcessFile,ZipInit,ZipCleanup,IsCompressedExtension"
  "vldunarc_util:StatusGetText,DosDateTimeToUnix,MethodGetName,LibraryGetVersion")
foreach(group ${VLD_MAN3_GROUPS})
  string(REGEX REPLACE "[:,]" ";" parts "${group}")
  list(POP_FRONT parts page)
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page}.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
  foreach(name ${parts})
    file(WRITE ${PROJECT_BINARY_DIR}/man3/${name}.3 ".so man3/${page}.3\n")
    install(FILES ${PROJECT_BINARY_DIR}/man3/${name}.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
  endforeach()
endforeach()

# pkg-config: the prefix is found from the file's own place, so that an installed tree may be
# moved (and cmake --install --prefix works).
file(RELATIVE_PATH VLD_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VLD_PC_TO_PREFIX "${VLD_PC_TO_PREFIX}")
set(VLD_PC_PREFIX "\${pcfiledir}/${VLD_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VLD_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VLD_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VLD_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VLD_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vldunarc.pc.in ${PROJECT_BINARY_DIR}/vldunarc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vldunarc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package
set(VLD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vldunarc)
install(EXPORT vldunarcTargets NAMESPACE vldunarc:: DESTINATION ${VLD_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vldunarcConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vldunarcConfig.cmake INSTALL_DESTINATION ${VLD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vldunarcConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vldunarcConfig.cmake ${PROJECT_BINARY_DIR}/vldunarcConfigVersion.cmake
  DESTINATION ${VLD_CMAKE_DIR})
