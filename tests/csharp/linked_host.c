/* A C host linked against the library, run with glibc preloaded so that glibc comes before the
 * library in the search order: its call of login must still reach the library's (bound by the
 * symbol version), not glibc's. It includes <utmp.h> beside the library's header. Prints
 * "N passed, N failed"; exit code 0 when every check passed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <utmp.h>

#include "kvr_gateway_csharp.h"

struct order {
  int index;
  int libc;
  int ours;
};

static int note_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct order* order = data;
  if (strstr(info->dlpi_name, "/libc.so.6") != NULL && order->libc < 0) order->libc = order->index;
  if (strstr(info->dlpi_name, "libkvr_gateway_client.so") != NULL) order->ours = order->index;
  ++order->index;
  return 0;
}

int main(void) {
  int passed = 0;
  int failed = 0;
  struct order order = {0, -1, -1};
  dl_iterate_phdr(note_object, &order);
  /* glibc comes first in the search order, so only the version leads to ours. */
  if (order.libc >= 0 && order.ours > order.libc) {
    ++passed;
  } else {
    ++failed;
    fprintf(stderr, "linked_host: libc at %d, the library at %d\n", order.libc, order.ours);
  }
  Dl_info info;
  if (dladdr((void*)&kvr_login, &info) != 0 && strstr(info.dli_fname, "libkvr_gateway_client")) {
    ++passed;
  } else {
    ++failed;
    fprintf(stderr, "linked_host: login resolves outside the library\n");
  }
  /* Ours answers an empty backup list with -1022; glibc's login returns nothing. */
  csharp_init_env();
  csharp_close_cout_log();
  const int ret = kvr_login("127.0.0.1", 1, "user", "secret", false, NULL, 1, "");
  if (ret == -1022) {
    ++passed;
  } else {
    ++failed;
    fprintf(stderr, "linked_host: login returned %d\n", ret);
  }
  kvr_logout();
  csharp_fini_env();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
