# The converter of the Python front end, with a schema of its own for the field types the
# system's schemas lack.
kvr_generate_protos(json_form_test_srcs ${CMAKE_CURRENT_LIST_DIR}
                    ${CMAKE_CURRENT_BINARY_DIR}/json_form_generated FILES json_form_test.proto)
target_sources(${KVR_TEST_TARGET} PRIVATE ${json_form_test_srcs})
target_include_directories(${KVR_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/json_form_generated)
target_link_libraries(${KVR_TEST_TARGET} PRIVATE kvr_json_form)
