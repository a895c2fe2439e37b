# Header-only libraries from the build machine's Debian packages (CLI11, nlohmann-json). Each is
# exposed through a folder of the build tree that links to its own include folder and nothing
# else, so the Windows build never sees the rest of /usr/include.
set(SABLE_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)

function(sable_expose_header_folder folder probe package)
  find_path(SABLE_${folder}_PARENT ${probe} PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT SABLE_${folder}_PARENT)
    message(FATAL_ERROR "${probe} not found: install the Debian package ${package} (scripts/setup.sh does)")
  endif()
  file(MAKE_DIRECTORY ${SABLE_THIRD_PARTY_INCLUDE})
  file(CREATE_LINK ${SABLE_${folder}_PARENT}/${folder} ${SABLE_THIRD_PARTY_INCLUDE}/${folder} SYMBOLIC)
endfunction()

sable_expose_header_folder(CLI CLI/CLI.hpp libcli11-dev)
sable_expose_header_folder(nlohmann nlohmann/json.hpp nlohmann-json3-dev)
