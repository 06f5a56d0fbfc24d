# The C++ host that forked_child_test runs as a child process, linked against the library.
add_executable(kvr_fork_at_first_use_host ${CMAKE_CURRENT_LIST_DIR}/hosts/fork_at_first_use.cpp)
target_link_libraries(kvr_fork_at_first_use_host PRIVATE kvr_gateway_client Threads::Threads)
add_dependencies(${KVR_TEST_TARGET} kvr_fork_at_first_use_host)
target_compile_definitions(${KVR_TEST_TARGET} PRIVATE
  KVR_FORK_AT_FIRST_USE_HOST_PATH="$<TARGET_FILE:kvr_fork_at_first_use_host>")
