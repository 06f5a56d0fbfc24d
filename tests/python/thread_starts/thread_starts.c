/* Preloaded (LD_PRELOAD) into a Python test's host: counts the threads the process starts, by
 * whatever library, so that a test can tell how many threads a run of requests started. The
 * host reads the count through ctypes (thread_starts). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>

static atomic_long starts;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*),
                   void* argument) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (real == NULL) {
    real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(
        RTLD_NEXT, "pthread_create");
  }
  const int result = real(thread, attr, run, argument);
  if (result == 0) atomic_fetch_add(&starts, 1);
  return result;
}

long thread_starts(void) { return atomic_load(&starts); }
