#ifndef KVR_TESTS_SUPPORT_SANITIZER_BUILD_H
#define KVR_TESTS_SUPPORT_SANITIZER_BUILD_H

// KVR_SANITIZER_BUILD is set when this code carries AddressSanitizer or ThreadSanitizer: tests
// that fork, or that must order the host's libraries, cannot run there. KVR_THREAD_SANITIZER_BUILD
// is set with ThreadSanitizer alone.
// gcc names a sanitizer build with a macro, clang answers __has_feature.
#if defined(__SANITIZE_THREAD__)
#define KVR_THREAD_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVR_THREAD_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KVR_THREAD_SANITIZER_BUILD)
#define KVR_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVR_SANITIZER_BUILD 1
#endif
#endif

#endif  // KVR_TESTS_SUPPORT_SANITIZER_BUILD_H
