# Helpers for shared libraries with an exact export list and for test executables.

# Links a shared library so that it exports exactly the names in the given .def file (Windows)
# or version script (Linux), with no lib prefix on Windows.
function(sable_export_list target def_file version_script)
  if(WIN32)
    target_sources(${target} PRIVATE ${def_file})
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_link_options(${target} PRIVATE -static -Wl,--kill-at)
  else()
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target} PRIVATE -Wl,--version-script=${version_script} -Wl,--enable-new-dtags)
    # Every name resolved at link time, except under clang's sanitizers, whose runtime is linked
    # into the executable only and so is undefined in a shared library until it loads.
    if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()

# Static linking keeps Windows executables free of compiler runtime DLLs.
function(sable_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# A GoogleTest executable registered as one CTest test. The run is judged by the runner's
# closing summary as well as its exit status, because under Wine a crash can exit 0.
# STACK bytes gives the test's threads stacks of that size: on Windows the executable's default
# stack size, on Linux the stack limit that the process sets before the test starts (new threads
# inherit it).
function(sable_add_gtest name)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY;OUTPUT_DIRECTORY;STACK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Each test gets a folder of its own: files beside "the library" (the test executable) such as
  # the log's ini file must not be shared by tests running at the same time.
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin/${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  sable_set_warnings(${name})
  sable_static_runtime(${name})
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  set(command ${name})
  if(ARG_STACK)
    if(WIN32)
      target_link_options(${name} PRIVATE -Wl,--stack,${ARG_STACK})
    else()
      math(EXPR stack_kib "${ARG_STACK} / 1024")
      set(command sh -c "ulimit -s ${stack_kib} && exec \"$0\"" $<TARGET_FILE:${name}>)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  set_tests_properties(${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|Sanitizer|runtime error:")
endfunction()
