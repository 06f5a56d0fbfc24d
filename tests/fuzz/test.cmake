# Fuzz targets (see fuzz_target.h): every <name>_fuzz.cpp here is one target. Adding a target
# is adding its file and running `scripts/sanitize.sh seeds <name>` for its corpus. A target's own
# libFuzzer flags, if it needs any, go in <name>_fuzz.options (`scripts/sanitize.sh fuzz` passes
# them).
#
# - ${KVR_TEST_TARGET} (fuzz_test) replays every target's corpus as an ordinary test, built
#   from the objects the other tests use, with the ordinary compiler.
# - kvr_fuzz_seeds (built on demand) writes the seed corpora.
# - With KVR_FUZZ, fuzz_<name> is each target as a libFuzzer program (target kvr_fuzzers).
file(GLOB kvr_fuzz_target_sources CONFIGURE_DEPENDS ${area_dir}/*_fuzz.cpp)
# The seeds' market-data records come from the test gateway's record maker.
set(kvr_fuzz_support ${area_dir}/support/fuzz_support.cpp ${area_dir}/support/seed_builders.cpp
                     ${PROJECT_SOURCE_DIR}/test_gateway/record_maker.cpp)
set(kvr_fuzz_includes ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/test_gateway)

# The JSON form's target holds the Python front end's writer to jansson's, the reference of
# tests/json_form, on messages filled as the tests there fill them, of their schemas as well.
kvr_generate_protos(kvr_fuzz_json_protos ${PROJECT_SOURCE_DIR}/tests/json_form
                    ${CMAKE_CURRENT_BINARY_DIR}/fuzz_generated
                    FILES json_form_test.proto json_form_test3.proto)
set(kvr_fuzz_json_form ${PROJECT_SOURCE_DIR}/tests/json_form/jansson_reference.cpp
                       ${PROJECT_SOURCE_DIR}/tests/json_form/message_fill.cpp ${kvr_fuzz_json_protos})
# kvr_fuzz_use_json_form(<target>)
function(kvr_fuzz_use_json_form target)
  target_sources(${target} PRIVATE ${kvr_fuzz_json_form})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fuzz_generated)
  target_link_libraries(${target} PRIVATE kvr_json_form PkgConfig::JANSSON)
endfunction()

# The Python front end's request decoders are not in the library: the targets link them apart.
target_sources(${KVR_TEST_TARGET} PRIVATE ${kvr_fuzz_support})
target_link_libraries(${KVR_TEST_TARGET} PRIVATE kvr_python_requests)
target_include_directories(${KVR_TEST_TARGET} PRIVATE ${kvr_fuzz_includes})
target_compile_definitions(${KVR_TEST_TARGET} PRIVATE KVR_FUZZ_CORPUS_DIR="${area_dir}/corpus")
kvr_fuzz_use_json_form(${KVR_TEST_TARGET})

add_executable(kvr_fuzz_seeds EXCLUDE_FROM_ALL ${kvr_fuzz_target_sources} ${kvr_fuzz_support}
               ${area_dir}/support/seeds_main.cpp)
target_include_directories(kvr_fuzz_seeds PRIVATE ${kvr_fuzz_includes})
target_link_libraries(kvr_fuzz_seeds PRIVATE kvr_objects kvr_python_requests)
kvr_fuzz_use_json_form(kvr_fuzz_seeds)

if(KVR_FUZZ)
  add_custom_target(kvr_fuzzers)
  foreach(source ${kvr_fuzz_target_sources})
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${stem})
    add_executable(fuzz_${name} ${source} ${kvr_fuzz_support})
    target_compile_definitions(fuzz_${name} PRIVATE KVR_FUZZ_ENGINE)
    target_include_directories(fuzz_${name} PRIVATE ${kvr_fuzz_includes})
    target_link_libraries(fuzz_${name} PRIVATE kvr_objects kvr_python_requests)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                          ${CMAKE_BINARY_DIR}/fuzzers)
    if(name STREQUAL "json_form")
      kvr_fuzz_use_json_form(fuzz_${name})
    endif()
    add_dependencies(kvr_fuzzers fuzz_${name})
  endforeach()
endif()
