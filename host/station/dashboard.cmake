# The station's view (shared by the station and its dashboard), and the dashboard: its HTTP
# server and JSON API, and the page embedded into the program, so a copied bin/ needs nothing
# beside it. Debian's cpp-httplib is a Linux shared library whose header holds only the
# declarations, so the Windows build has no dashboard (sable station --http says so).
add_library(sable_station_view STATIC station/station_view.cpp)
target_include_directories(sable_station_view PUBLIC ${CMAKE_SOURCE_DIR})
sable_set_warnings(sable_station_view)
if(WIN32)
  return()
endif()

set(SABLE_PAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/station/page)
set(SABLE_PAGE_FILES index.html style.css app.js)
list(TRANSFORM SABLE_PAGE_FILES PREPEND ${SABLE_PAGE_DIR}/ OUTPUT_VARIABLE page_paths)
string(REPLACE ";" "," page_list "${SABLE_PAGE_FILES}")
set(page_source ${CMAKE_CURRENT_BINARY_DIR}/station/page_files.cpp)
add_custom_command(
  OUTPUT ${page_source}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${page_source} -DBASE=${SABLE_PAGE_DIR} -DFILES=${page_list}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${page_paths} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding the dashboard page"
  VERBATIM)

find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(sable_dashboard STATIC station/dashboard_server.cpp station/dashboard_json.cpp ${page_source})
target_include_directories(sable_dashboard PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(sable_dashboard SYSTEM PUBLIC ${SABLE_THIRD_PARTY_INCLUDE})
target_link_libraries(sable_dashboard PUBLIC sable_station_view PkgConfig::HTTPLIB Threads::Threads)
sable_set_warnings(sable_dashboard)
