# The converter of the Python front end beside jansson's writer, its reference, with schemas of
# its own (proto2 and proto3) for the field types the system's schemas lack.
kvr_generate_protos(json_form_test_srcs ${CMAKE_CURRENT_LIST_DIR}
                    ${CMAKE_CURRENT_BINARY_DIR}/json_form_generated
                    FILES json_form_test.proto json_form_test3.proto)
target_sources(${KVR_TEST_TARGET} PRIVATE ${json_form_test_srcs})
target_include_directories(${KVR_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/json_form_generated)
target_link_libraries(${KVR_TEST_TARGET} PRIVATE kvr_json_form PkgConfig::JANSSON)
# The schema folders, whose files the filled types must cover.
target_compile_definitions(${KVR_TEST_TARGET} PRIVATE
                           KVR_GATEWAY_SCHEMA_DIR="${PROJECT_SOURCE_DIR}/kvr_gateway_client/protobuf"
                           KVR_QUERY_SCHEMA_DIR="${PROJECT_SOURCE_DIR}/vantrel_query_client/protobuf")
