# Installation: the shared library, the headers hosts include (the generated message headers in
# a folder of their own, since they include each other by bare name, with the schema files they
# come from; the C interface's header) and what other projects
# find it by: the CMake package kvr_gateway_client (target kvr_gateway_client::kvr_gateway_client)
# and kvr_gateway_client.pc for pkg-config. Both are relocatable, so an install into any prefix
# (cmake --install build --prefix DIR) works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvr_gateway_client)
set(KVR_INSTALL_SCHEMA_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kvr_gateway/protobuf)

# A host needs the header folders and protobuf, whose inline code the message headers hold;
# the library's other dependencies (ACE, OpenSSL, LZ4, gRPC) stay behind its own link.
target_include_directories(kvr_gateway_client INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${KVR_INSTALL_SCHEMA_INCLUDEDIR}>)
target_link_libraries(kvr_gateway_client INTERFACE $<INSTALL_INTERFACE:protobuf::libprotobuf>)

install(TARGETS kvr_gateway_client EXPORT kvr_gateway_client_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kvr_gateway_client/include/
                  ${PROJECT_SOURCE_DIR}/vantrel_query_client/include/
                  ${PROJECT_SOURCE_DIR}/csharp/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Message headers only: the gRPC stubs are the query client's own business.
get_directory_property(kvr_schema_out DIRECTORY kvr_gateway_client DEFINITION KVR_PROTO_OUT)
get_directory_property(kvr_query_schema_out DIRECTORY vantrel_query_client
                       DEFINITION KVR_QUERY_PROTO_OUT)
install(DIRECTORY ${kvr_schema_out}/ ${kvr_query_schema_out}/
        DESTINATION ${KVR_INSTALL_SCHEMA_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.pb.h" PATTERN "*.grpc.pb.h" EXCLUDE)

# The schema files beside them: a host in another language (.NET) generates its own message
# classes from them, all from this one folder (protoc -I), since they import each other by name.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kvr_gateway_client/protobuf/
                  ${PROJECT_SOURCE_DIR}/vantrel_query_client/protobuf/
        DESTINATION ${KVR_INSTALL_SCHEMA_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.proto")

install(EXPORT kvr_gateway_client_targets NAMESPACE kvr_gateway_client::
        FILE kvr_gateway_clientTargets.cmake DESTINATION ${KVR_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kvr_gateway_clientConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kvr_gateway_clientConfig.cmake
                              INSTALL_DESTINATION ${KVR_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvr_gateway_clientConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kvr_gateway_clientConfig.cmake
              ${PROJECT_BINARY_DIR}/kvr_gateway_clientConfigVersion.cmake
        DESTINATION ${KVR_INSTALL_CMAKEDIR})

# The .pc file finds its prefix from its own place.
file(RELATIVE_PATH KVR_PC_PREFIX_FROM_PCDIR
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kvr_gateway_client.pc.in
               ${PROJECT_BINARY_DIR}/kvr_gateway_client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kvr_gateway_client.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
