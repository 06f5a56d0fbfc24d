# The installed package as another project uses it (tests/package/check-package.sh), with the
# build's own compiler and flags.
list(JOIN KVR_SANITIZER_HOST_FLAGS " " kvr_host_flags)
foreach(part headers consumer released schemas)
  add_test(NAME package_${part}
           COMMAND ${CMAKE_COMMAND} -E env CXX=${CMAKE_CXX_COMPILER} CC=${CMAKE_C_COMPILER}
                   PROTOC=${PROTOC}
                   "CXXFLAGS=${CMAKE_CXX_FLAGS} ${kvr_host_flags}"
                   "LDFLAGS=${CMAKE_EXE_LINKER_FLAGS} ${kvr_host_flags}"
                   bash ${CMAKE_CURRENT_LIST_DIR}/check-package.sh ${part}
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
endforeach()
set_tests_properties(package_headers PROPERTIES PROCESSORS 4)
# The Python module as a Python program imports it once installed. Named as the Python tests
# are: it runs in Debian's interpreter too (under AddressSanitizer with the runtime preloaded).
add_test(NAME python_package
         COMMAND ${CMAKE_COMMAND} -E env PYTHON=${KVR_PYTHON3_EXECUTABLE}
                 bash ${CMAKE_CURRENT_LIST_DIR}/check-package.sh python
                 ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
