file(GLOB schema_names RELATIVE ${PROJECT_SOURCE_DIR}/kvr_gateway_client/protobuf
     CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kvr_gateway_client/protobuf/*.proto)
list(JOIN schema_names "," schema_list)
target_compile_definitions(${KVR_TEST_TARGET} PRIVATE KVR_SCHEMA_LIST="${schema_list}")
