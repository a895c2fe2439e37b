# Relocatable binaries, the install tree, the package files a host project consumes, and the
# CPack packages. Included at the end of the top-level CMakeLists, once every target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every binary of bin/ finds its libraries beside itself and nowhere else (RUNPATH $ORIGIN
# alone), so that a copied bin/ or an installed tree loads its own library, never the build's.
function(sable_collect_targets folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    sable_collect_targets(${subfolder} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

if(NOT WIN32)
  sable_collect_targets(${CMAKE_SOURCE_DIR} all_targets)
  foreach(target ${all_targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY")
      get_target_property(folder ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    if(folder STREQUAL SABLE_BIN_DIR)
      set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
      set_property(TARGET ${target} APPEND PROPERTY LINK_OPTIONS -Wl,--enable-new-dtags)
    endif()
  endforeach()
endif()

# The MSVC import library, from the same .def that fixes the DLL's exports.
if(WIN32)
  find_program(SABLE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(NOT SABLE_LLVM_DLLTOOL)
    message(FATAL_ERROR "llvm-dlltool not found: install the Debian package llvm (scripts/setup.sh does)")
  endif()
  add_custom_command(OUTPUT ${SABLE_MSVC_IMPORT_LIBRARY}
    COMMAND ${SABLE_LLVM_DLLTOOL} -m i386 -d ${CMAKE_SOURCE_DIR}/src/entry/SableFrame.def
            -l ${SABLE_MSVC_IMPORT_LIBRARY}
    DEPENDS ${CMAKE_SOURCE_DIR}/src/entry/SableFrame.def
    COMMENT "Making the MSVC import library SableFrame.lib" VERBATIM)
  add_custom_target(SableFrame_msvc_library ALL DEPENDS ${SABLE_MSVC_IMPORT_LIBRARY})
endif()

# The library as a package target: SableFrame::SableFrame with the public headers.
target_include_directories(SableFrame INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# bin/ holds what runs: the libraries beside their sample configuration, and the host. The
# library reads config/ beside itself, so on Linux too it lives in bin/ (found through $ORIGIN).
set(package_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/SableFrame)
install(TARGETS SableFrame RookPlatform EXPORT SableFrameTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS sable RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/sableframe DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/config/SableConfig.xml ${CMAKE_SOURCE_DIR}/examples/config/SableConfig_Lab.xml
        DESTINATION ${CMAKE_INSTALL_BINDIR}/config)
install(FILES ${CMAKE_SOURCE_DIR}/examples/config/pac/Aurora7_PAC.xml
              ${CMAKE_SOURCE_DIR}/examples/config/pac/Stm32Demo_PAC.xml DESTINATION ${CMAKE_INSTALL_BINDIR}/pac)
if(WIN32)
  install(FILES ${SABLE_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT SableFrameTargets NAMESPACE SableFrame:: DESTINATION ${package_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/SableFrameConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/SableFrameConfig.cmake INSTALL_DESTINATION ${package_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/SableFrameConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/SableFrameConfig.cmake
              ${CMAKE_BINARY_DIR}/package/SableFrameConfigVersion.cmake
        DESTINATION ${package_cmake_dir})
if(NOT WIN32)
  # The prefix relative to the .pc file, so that the installed tree can be moved.
  string(REGEX REPLACE "[^/]+" ".." SABLE_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/sableframe.pc.in ${CMAKE_BINARY_DIR}/package/sableframe.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/sableframe.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# CPack: a ZIP on Windows, a gzipped tar on Linux, each named with the version.
set(CPACK_PACKAGE_NAME SableFrame)
set(CPACK_PACKAGE_VENDOR SableFrame)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware download orchestration library, device simulator and host tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME SableFrame-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME SableFrame-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
