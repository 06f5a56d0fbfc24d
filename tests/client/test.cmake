# The C++ hosts that client tests run as child processes: on the public headers, linked against
# the library as a C++ host is. log_sink_test runs the log host, exit_test the exit and the
# session's end hosts, forked_child_test the forking ones. The last replaces operator new, which a
# sanitizer's runtime owns (clang's links its own in): its test runs only in a build without one.
set(hosts kvr_log_host:log_host kvr_exit_host:exit_host kvr_forking_host:forking_host
  kvr_session_end_host:session_end_host)
if(KVR_SANITIZE STREQUAL "")
  list(APPEND hosts kvr_fork_at_first_use_host:fork_at_first_use)
  target_compile_definitions(${KVR_TEST_TARGET} PRIVATE
    KVR_FORK_AT_FIRST_USE_HOST_PATH="$<TARGET_FILE:kvr_fork_at_first_use_host>")
endif()
foreach(host ${hosts})
  string(REPLACE ":" ";" parts ${host})
  list(GET parts 0 target)
  list(GET parts 1 source)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/hosts/${source}.cpp)
  target_link_libraries(${target} PRIVATE kvr_gateway_client Threads::Threads)
  # The tests' own helpers that need nothing of the library (support/proc_entries.h).
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(${KVR_TEST_TARGET} ${target})
endforeach()
# A machine so busy that a thread start outlasts the exit's first steps, for exit_test to preload
# into the exit host.
add_library(kvr_slow_thread_start MODULE ${CMAKE_CURRENT_LIST_DIR}/hosts/slow_thread_start.cpp)
target_link_libraries(kvr_slow_thread_start PRIVATE ${CMAKE_DL_LIBS})
# Its functions take the place of ACE's and the C library's of the same names: exported.
set_target_properties(kvr_slow_thread_start PROPERTIES CXX_VISIBILITY_PRESET default)
add_dependencies(${KVR_TEST_TARGET} kvr_slow_thread_start)
target_compile_definitions(${KVR_TEST_TARGET} PRIVATE
  KVR_LOG_HOST_PATH="$<TARGET_FILE:kvr_log_host>"
  KVR_EXIT_HOST_PATH="$<TARGET_FILE:kvr_exit_host>"
  KVR_SESSION_END_HOST_PATH="$<TARGET_FILE:kvr_session_end_host>"
  KVR_SLOW_THREAD_START_PATH="$<TARGET_FILE:kvr_slow_thread_start>"
  KVR_FORKING_HOST_PATH="$<TARGET_FILE:kvr_forking_host>")
