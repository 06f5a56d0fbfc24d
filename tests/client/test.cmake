# The host that log_sink_test.cpp runs as a child process: on the public headers, linked
# against the library as a C++ host is.
add_executable(kvr_log_host ${CMAKE_CURRENT_LIST_DIR}/hosts/log_host.cpp)
target_link_libraries(kvr_log_host PRIVATE kvr_gateway_client)
add_dependencies(${KVR_TEST_TARGET} kvr_log_host)
target_compile_definitions(${KVR_TEST_TARGET} PRIVATE KVR_LOG_HOST_PATH="$<TARGET_FILE:kvr_log_host>")
