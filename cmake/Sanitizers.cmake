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
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links its runtime statically into executables only (its shared ThreadSanitizer
    # runtime starts after libstdc++ and crashes), so a shared library's sanitizer calls stay
    # open until an executable loads it; this lets --no-undefined pass for those alone. gcc
    # links its shared runtime into every product and needs none of this.
    string(APPEND CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS " -Wl,-z,undefs")
    string(APPEND CMAKE_SHARED_LIBRARY_CREATE_C_FLAGS " -Wl,-z,undefs")
  endif()
  if(KVR_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  if(KVR_SANITIZE STREQUAL "thread")
    # Tests that count the process's threads must not see the runtime's own thread appear.
    add_library(kvr_tsan_first_thread OBJECT ${CMAKE_CURRENT_LIST_DIR}/tsan_first_thread.cpp)
    link_libraries(kvr_tsan_first_thread)
  endif()
endif()
