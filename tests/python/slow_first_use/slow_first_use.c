/* Preloaded (LD_PRELOAD) into a Python test's host: a first use that the module must make before
 * any thread of its own takes long here, so that a fork lands inside it when the module leaves
 * it to the first thread that needs it. With KVR_SLOW_URANDOM_MS each open of /dev/urandom (how
 * jansson makes its hash seed) waits that long first; with KVR_SLOW_GUARD_MS each construction of
 * a function-local static of the module waits that long inside its guard. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

static void wait_for(const char* variable) {
  const char* value = getenv(variable);
  const long ms = value != NULL ? atol(value) : 0;
  if (ms <= 0) return;
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (path != NULL && strcmp(path, "/dev/urandom") == 0) wait_for("KVR_SLOW_URANDOM_MS");
  return real(path, flags, mode);
}

int __cxa_guard_acquire(int64_t* guard) {
  static int (*real)(int64_t*);
  /* The C++ runtime comes with the first C++ library, after this one and maybe not global. */
  if (real == NULL) {
    real = (int (*)(int64_t*))dlsym(dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD),
                                    "__cxa_guard_acquire");
  }
  const int constructs = real(guard);
  Dl_info where;
  if (constructs && dladdr(guard, &where) != 0 && where.dli_fname != NULL &&
      strstr(where.dli_fname, "/_kvr_gateway_client") != NULL) {
    wait_for("KVR_SLOW_GUARD_MS");
  }
  return constructs;
}
