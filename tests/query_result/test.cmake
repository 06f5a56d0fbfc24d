# The synchronous query result buffer of the Python front end, on its own.
target_sources(${KVR_TEST_TARGET} PRIVATE
               ${PROJECT_SOURCE_DIR}/python/module/query_result_buffer.cpp
               ${PROJECT_SOURCE_DIR}/python/module/front_settings.cpp)
target_include_directories(${KVR_TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/python)
