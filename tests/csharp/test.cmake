# The C hosts that this area's tests run as child processes: one that loads the library with
# dlopen under AddressSanitizer, one linked against it (its test preloads glibc before it).
add_executable(kvr_c_host ${CMAKE_CURRENT_LIST_DIR}/c_host.c)
target_include_directories(kvr_c_host PRIVATE ${PROJECT_SOURCE_DIR}/csharp/include)
target_compile_options(kvr_c_host PRIVATE -Wall -Wextra)
# A build whose every object carries a sanitizer (KVR_SANITIZE) gives the host that one.
if(NOT KVR_SANITIZE)
  target_compile_options(kvr_c_host PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(kvr_c_host PRIVATE -fsanitize=address)
endif()
target_link_libraries(kvr_c_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(kvr_c_host kvr_gateway_client)

# The same host with the build's own allocator, for the forks: AddressSanitizer's allocator
# (GCC 12) takes no lock across a fork, so a child forked while another thread allocates can
# wait for ever on a lock that thread held; glibc's malloc is safe across a fork.
add_executable(kvr_fork_host ${CMAKE_CURRENT_LIST_DIR}/c_host.c)
target_include_directories(kvr_fork_host PRIVATE ${PROJECT_SOURCE_DIR}/csharp/include)
target_compile_options(kvr_fork_host PRIVATE -Wall -Wextra)
target_link_libraries(kvr_fork_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(kvr_fork_host kvr_gateway_client)

add_executable(kvr_linked_host ${CMAKE_CURRENT_LIST_DIR}/linked_host.c)
target_include_directories(kvr_linked_host PRIVATE ${PROJECT_SOURCE_DIR}/csharp/include)
target_compile_options(kvr_linked_host PRIVATE -Wall -Wextra)
target_link_libraries(kvr_linked_host PRIVATE kvr_gateway_client ${CMAKE_DL_LIBS})

add_dependencies(${KVR_TEST_TARGET} kvr_c_host kvr_fork_host kvr_linked_host)
target_compile_definitions(${KVR_TEST_TARGET} PRIVATE
  KVR_C_HOST_PATH="$<TARGET_FILE:kvr_c_host>"
  KVR_FORK_HOST_PATH="$<TARGET_FILE:kvr_fork_host>"
  KVR_LINKED_HOST_PATH="$<TARGET_FILE:kvr_linked_host>"
  KVR_LIBRARY_PATH="$<TARGET_FILE:kvr_gateway_client>"
  KVR_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/scripts/sanitizers/lsan.supp")

# The .NET host (csharp/tests): built with everything else (C# classes generated from the schema
# files, packages restored on the first build), then run by `dotnet test` against the library and
# the test gateway built here. Skipped, not failed, on a machine without the .NET SDK, and in a
# sanitizer build, whose library needs its sanitizer's runtime loaded before the .NET runtime.
find_program(KVR_DOTNET dotnet)
if(KVR_DOTNET AND NOT KVR_SANITIZE)
  set(KVR_DOTNET_PROJECT ${PROJECT_SOURCE_DIR}/csharp/tests/KvrGateway.HostTests.csproj)
  set(KVR_DOTNET_OUT ${CMAKE_CURRENT_BINARY_DIR}/csharp_dotnet)
  file(GLOB KVR_DOTNET_INPUTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/csharp/tests/*.cs
       ${PROJECT_SOURCE_DIR}/csharp/tests/*.json ${PROJECT_SOURCE_DIR}/csharp/tests/*.config
       ${PROJECT_SOURCE_DIR}/kvr_gateway_client/protobuf/*.proto)
  add_custom_command(OUTPUT ${KVR_DOTNET_OUT}/built.stamp
                     COMMAND ${KVR_DOTNET} build ${KVR_DOTNET_PROJECT} --artifacts-path ${KVR_DOTNET_OUT}
                             --nologo -clp:ErrorsOnly
                     COMMAND ${CMAKE_COMMAND} -E touch ${KVR_DOTNET_OUT}/built.stamp
                     DEPENDS ${KVR_DOTNET_PROJECT} ${KVR_DOTNET_INPUTS}
                     COMMENT "Building the .NET host test")
  add_custom_target(csharp_dotnet_host_build ALL DEPENDS ${KVR_DOTNET_OUT}/built.stamp)
  add_test(NAME csharp_dotnet_host
           COMMAND ${CMAKE_COMMAND} -E env
                   KVR_LIBRARY=$<TARGET_FILE:kvr_gateway_client>
                   KVR_TEST_GATEWAY=$<TARGET_FILE:kvr_test_gateway>
                   ZARQ_VANTREL_ENCODE_KEY=0123456789abcdef
                   ${KVR_DOTNET} test ${KVR_DOTNET_PROJECT} --artifacts-path ${KVR_DOTNET_OUT}
                   --no-build)
  # The longest test of the suite: started first.
  set_tests_properties(csharp_dotnet_host PROPERTIES TIMEOUT 600 COST 10000)
else()
  add_test(NAME csharp_dotnet_host
           COMMAND ${CMAKE_COMMAND} -E echo
                   "no .NET SDK, or a sanitizer build: the .NET host test is skipped")
  set_tests_properties(csharp_dotnet_host PROPERTIES SKIP_REGULAR_EXPRESSION "is skipped")
endif()
