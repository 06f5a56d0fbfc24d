# Sanitizer and fuzzing builds (scripts/sanitize.sh drives them, each in a folder of its own).
#
# KVR_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer (also LeakSanitizer)
# KVR_SANITIZE=thread   ThreadSanitizer
# KVR_FUZZ=ON           also the libFuzzer targets of tests/fuzz (clang, with address); every
#                       object then carries the fuzzer's coverage instrumentation.
#
# The flags go on everything compiled here (library, test gateway, tests, benchmarks); the
# Debian libraries beside it (protobuf, gRPC, ACE, OpenSSL) stay uninstrumented.
set(KVR_SANITIZE "" CACHE STRING "Sanitizer to build with: address (ASan+UBSan) or thread")
set_property(CACHE KVR_SANITIZE PROPERTY STRINGS "" address thread)
option(KVR_FUZZ "Build the libFuzzer targets of tests/fuzz (clang, KVR_SANITIZE=address)" OFF)

if(KVR_SANITIZE STREQUAL "address")
  set(KVR_SANITIZER_FLAGS -fsanitize=address,undefined)
elseif(KVR_SANITIZE STREQUAL "thread")
  set(KVR_SANITIZER_FLAGS -fsanitize=thread)
elseif(NOT KVR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KVR_SANITIZE must be address or thread, not '${KVR_SANITIZE}'")
endif()

if(KVR_FUZZ AND NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND KVR_SANITIZE STREQUAL "address"))
  message(FATAL_ERROR "KVR_FUZZ needs clang and KVR_SANITIZE=address")
endif()

if(KVR_SANITIZER_FLAGS)
  # Frame pointers give whole stacks in reports; -g keeps file and line in them.
  add_compile_options(${KVR_SANITIZER_FLAGS} -fno-omit-frame-pointer -g)
  add_link_options(${KVR_SANITIZER_FLAGS})
  # gcc links its shared runtime into every product. clang links its runtime statically into
  # executables only, which leaves the shared library's sanitizer calls open; with address it
  # takes the shared runtime instead, so that a host it does not build (the Python interpreter)
  # can load the library with that runtime preloaded. Its shared ThreadSanitizer runtime starts
  # after libstdc++ and crashes, and libFuzzer needs the static one.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND KVR_SANITIZE STREQUAL "address" AND NOT KVR_FUZZ)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                    OUTPUT_VARIABLE kvr_clang_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(kvr_shared_libsan -shared-libsan "-Wl,-rpath,${kvr_clang_resource_dir}/lib/linux")
    add_link_options(${kvr_shared_libsan})
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The static runtime: the library's sanitizer calls are left for the executable that loads
    # it (--no-undefined passes for those alone), and a C program linking the library gets the
    # runtime's C++ part (UBSan's vptr checks, operator new) and the C++ library under it.
    string(APPEND CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS " -Wl,-z,undefs")
    string(APPEND CMAKE_SHARED_LIBRARY_CREATE_C_FLAGS " -Wl,-z,undefs")
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>")
  endif()
  # What a host built apart from this build (the installed-package tests) needs to load the
  # library: the same sanitizer and runtime.
  set(KVR_SANITIZER_HOST_FLAGS ${KVR_SANITIZER_FLAGS} ${kvr_shared_libsan})
  if(KVR_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  if(KVR_SANITIZE STREQUAL "thread")
    # Tests that count the process's threads must not see the runtime's own thread appear.
    add_library(kvr_tsan_first_thread OBJECT ${CMAKE_CURRENT_LIST_DIR}/tsan_first_thread.cpp)
    # Build-tree only: the installed library's users bring their own runtime.
    link_libraries($<BUILD_INTERFACE:kvr_tsan_first_thread>)
  endif()
endif()
