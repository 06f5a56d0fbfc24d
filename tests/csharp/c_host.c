/* A C host of the library's C interface, built with AddressSanitizer: it loads the library with
 * dlopen, finds every export with dlsym, and drives it as a host would, bad input included.
 *
 *   c_host LIBRARY bad-input UNUSED_PORT
 *   c_host LIBRARY cycles DISCOVERY_PORT CA_FOLDER CYCLES
 *   c_host LIBRARY race DISCOVERY_PORT CA_FOLDER MILLISECONDS
 *   c_host LIBRARY fini-in-callback|logout-in-callback DISCOVERY_PORT CA_FOLDER CALLBACK
 *   c_host LIBRARY after-fini DISCOVERY_PORT CA_FOLDER
 *   c_host LIBRARY fini-race DISCOVERY_PORT CA_FOLDER
 *   c_host LIBRARY unregister DISCOVERY_PORT CA_FOLDER ROUNDS host|self-then-host|two-threads
 *   c_host LIBRARY logins-beside-requests DISCOVERY_PORT CA_FOLDER N
 *   c_host LIBRARY login-in-login-failed DISCOVERY_PORT CA_FOLDER
 *   c_host LIBRARY login-again-recovers DISCOVERY_PORT CA_FOLDER
 *   c_host LIBRARY login-elsewhere|login-unloadable-ca DISCOVERY_PORT CA_FOLDER UNUSED_PORT
 *   c_host LIBRARY unloadable-ca-in-login DISCOVERY_PORT CA_FOLDER beside|in-login-success|
 *                   in-login-failed
 *   c_host LIBRARY login-in-relogin DISCOVERY_PORT CA_FOLDER beside|in-login-success|
 *                   in-login-failed|in-reconnect|in-no-connections FOLDER RELOGINS
 *   c_host LIBRARY folder-changed DISCOVERY_PORT CA_FOLDER replaced|removed OTHER_CA_FOLDER FOLDER
 *   c_host LIBRARY exit-live|exit-fini-first|exit-fini-last|exit-login DISCOVERY_PORT CA_FOLDER
 *   c_host LIBRARY request-during-slow-logout DISCOVERY_PORT CA_FOLDER sleep|wait
 *   c_host LIBRARY fork DISCOVERY_PORT CA_FOLDER in-init|in-fini|worker-in-callback|from-callback|
 *                   beside-text-calls|churn|never-set-up
 *          ROUNDS
 *   c_host LIBRARY trust DISCOVERY_PORT CA_FOLDER OTHER_CA_FOLDER
 *   c_host LIBRARY init-after-fini DISCOVERY_PORT CA_FOLDER ROUNDS
 *   c_host LIBRARY reregister DISCOVERY_PORT CA_FOLDER SECONDS
 *   c_host LIBRARY texts-under-limit THREADS
 *   c_host LIBRARY fork-beside-calls DISCOVERY_PORT CA_FOLDER ROUNDS
 *   c_host LIBRARY reload DISCOVERY_PORT CA_FOLDER
 *
 * It prints one line per failed check and ends with "N passed, N failed"; the exit code is 0
 * only when every check passed (and, under LeakSanitizer, nothing leaked). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h> /* glibc's login and logout beside ours: the header must not collide */

#include "kvr_gateway_csharp.h"

static int passed;
static int failed;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (cond) {                                                          \
      ++passed;                                                          \
    } else {                                                             \
      ++failed;                                                          \
      fprintf(stderr, "c_host:%d: check failed: %s\n", __LINE__, #cond); \
    }                                                                    \
  } while (0)

#define CHECK_EQ(expected, actual)                                                            \
  do {                                                                                        \
    long long e_ = (long long)(expected), a_ = (long long)(actual);                           \
    if (e_ == a_) {                                                                           \
      ++passed;                                                                               \
    } else {                                                                                  \
      ++failed;                                                                               \
      fprintf(stderr, "c_host:%d: %s: expected %lld, got %lld\n", __LINE__, #actual, e_, a_); \
    }                                                                                         \
  } while (0)

/* Every export, looked up by name as a .NET host's loader would. */
static void* library;
#define EXPORT(name) __typeof__(name)* p_##name
static EXPORT(csharp_init_env);
static EXPORT(csharp_fini_env);
static EXPORT(csharp_get_version);
static EXPORT(csharp_get_error_code_value);
static EXPORT(csharp_get_task_id);
static EXPORT(csharp_set_int_property_value);
static EXPORT(csharp_debug_print);
static EXPORT(csharp_warning_print);
static EXPORT(csharp_error_print);
static EXPORT(csharp_open_file_log);
static EXPORT(csharp_close_file_log);
static EXPORT(csharp_open_cout_log);
static EXPORT(csharp_close_cout_log);
static EXPORT(csharp_open_trace);
static EXPORT(csharp_close_trace);
static EXPORT(csharp_is_trace);
static EXPORT(csharp_open_compress);
static EXPORT(csharp_close_compress);
static EXPORT(csharp_is_compress);
static EXPORT(csharp_is_forbid_destruct);
static EXPORT(csharp_open_node_auto);
static EXPORT(csharp_close_node_auto);
static EXPORT(csharp_open_response_callback);
static EXPORT(csharp_close_response_callback);
static EXPORT(csharp_is_response_callback);
static EXPORT(csharp_add_ip_map);
static EXPORT(csharp_delete_ip_map);
static EXPORT(csharp_add_port_map);
static EXPORT(csharp_delete_port_map);
static EXPORT(csharp_clear_expire_message);
static EXPORT(csharp_handle_instance);
static EXPORT(set_onmarketdata);
static EXPORT(set_onplaybackpayload);
static EXPORT(set_onplaybackstatus);
static EXPORT(set_onplaybackresponse);
static EXPORT(set_onplaybackcontrolresponse);
static EXPORT(set_onservicemessage);
static EXPORT(set_onsubscriberesponse);
static EXPORT(set_onqueryresponse);
static EXPORT(set_ongeneralerror);
static EXPORT(set_onloginsuccess);
static EXPORT(set_onloginfailed);
static EXPORT(set_onnoconnections);
static EXPORT(set_onreconnect);
static EXPORT(kvr_login);
static EXPORT(kvr_logout);
static EXPORT(subscribe);
static EXPORT(subscribe_all);
static EXPORT(subscribe_by_id);
static EXPORT(subscribe_by_source_type);
static EXPORT(request_playback);
static EXPORT(request_mdquery);
static EXPORT(request_mdquery_callback);

static void* find(const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "c_host: no export %s\n", name);
    exit(2);
  }
  return symbol;
}

#define FIND(name) p_##name = (__typeof__(name)*)find(#name)

static void load(const char* path) {
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "c_host: %s\n", dlerror());
    exit(2);
  }
  FIND(csharp_init_env);
  FIND(csharp_fini_env);
  FIND(csharp_get_version);
  FIND(csharp_get_error_code_value);
  FIND(csharp_get_task_id);
  FIND(csharp_set_int_property_value);
  FIND(csharp_debug_print);
  FIND(csharp_warning_print);
  FIND(csharp_error_print);
  FIND(csharp_open_file_log);
  FIND(csharp_close_file_log);
  FIND(csharp_open_cout_log);
  FIND(csharp_close_cout_log);
  FIND(csharp_open_trace);
  FIND(csharp_close_trace);
  FIND(csharp_is_trace);
  FIND(csharp_open_compress);
  FIND(csharp_close_compress);
  FIND(csharp_is_compress);
  FIND(csharp_is_forbid_destruct);
  FIND(csharp_open_node_auto);
  FIND(csharp_close_node_auto);
  FIND(csharp_open_response_callback);
  FIND(csharp_close_response_callback);
  FIND(csharp_is_response_callback);
  FIND(csharp_add_ip_map);
  FIND(csharp_delete_ip_map);
  FIND(csharp_add_port_map);
  FIND(csharp_delete_port_map);
  FIND(csharp_clear_expire_message);
  FIND(csharp_handle_instance);
  FIND(set_onmarketdata);
  FIND(set_onplaybackpayload);
  FIND(set_onplaybackstatus);
  FIND(set_onplaybackresponse);
  FIND(set_onplaybackcontrolresponse);
  FIND(set_onservicemessage);
  FIND(set_onsubscriberesponse);
  FIND(set_onqueryresponse);
  FIND(set_ongeneralerror);
  FIND(set_onloginsuccess);
  FIND(set_onloginfailed);
  FIND(set_onnoconnections);
  FIND(set_onreconnect);
  FIND(subscribe);
  FIND(subscribe_all);
  FIND(subscribe_by_id);
  FIND(subscribe_by_source_type);
  FIND(request_playback);
  FIND(request_mdquery);
  FIND(request_mdquery_callback);
  p_kvr_login = (__typeof__(kvr_login)*)find("login");
  p_kvr_logout = (__typeof__(kvr_logout)*)find("logout");
}

/* The library's login, found on its handle, is its own (under its symbol version), while the
 * global scope holds glibc's. */
static void check_login_symbols(const char* path) {
  Dl_info info;
  char ours[PATH_MAX];
  char found[PATH_MAX];
  CHECK(dladdr((void*)p_kvr_login, &info) != 0);
  CHECK(realpath(path, ours) != NULL && realpath(info.dli_fname, found) != NULL &&
        strcmp(ours, found) == 0);
  CHECK(dlvsym(library, "login", "KVR_GATEWAY_CLIENT_3") == (void*)p_kvr_login);
  CHECK(dlvsym(library, "logout", "KVR_GATEWAY_CLIENT_3") == (void*)p_kvr_logout);
  void* global_login = dlsym(RTLD_DEFAULT, "login");
  CHECK(global_login != NULL && global_login != (void*)p_kvr_login);
}

/* Callback counts. */
static atomic_int market_data;
static atomic_int empty_data;
static atomic_int login_success;
static atomic_int login_failed;
static atomic_int login_failed_text_ok;
static atomic_int subscribe_responses;

static void on_market_data(const void* bytes, int size) {
  if (bytes == NULL || size < 1) atomic_fetch_add(&empty_data, 1);
  atomic_fetch_add(&market_data, 1);
}
static void on_subscribe_response(const void* bytes, int size) {
  (void)bytes;
  (void)size;
  atomic_fetch_add(&subscribe_responses, 1);
}
static void on_login_success(void) { atomic_fetch_add(&login_success, 1); }
static void on_login_failed(int code, const char* text) {
  if (code < 0 && text != NULL && strlen(text) > 0) atomic_fetch_add(&login_failed_text_ok, 1);
  atomic_fetch_add(&login_failed, 1);
}

static void sleep_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Waits up to `ms` until *counter reaches `n`. */
static int wait_count(atomic_int* counter, int n, int ms) {
  for (int waited = 0; atomic_load(counter) < n && waited < ms; waited += 10) sleep_ms(10);
  return atomic_load(counter) >= n;
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The same without sleeping: the caller goes on as soon as the count is reached. */
static int spin_count(atomic_int* counter, int n, int ms) {
  const long long deadline = now_ms() + ms;
  while (atomic_load(counter) < n) {
    if (now_ms() > deadline) return 0;
    sched_yield();
  }
  return 1;
}

static void short_timeouts(void) {
  static const char* const names[] = {"connect_wait_time",
                                      "send_wait_timeout",
                                      "recv_wait_timeout",
                                      "discovery_server_wait_timeout",
                                      "subscribe_response_message_wait_time",
                                      "playback_response_message_wait_time",
                                      "mdquery_response_message_wait_time"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    CHECK_EQ(0, p_csharp_set_int_property_value(names[i], 1));
  }
  CHECK_EQ(0, p_csharp_set_int_property_value("login_try_count", 1));
  CHECK_EQ(0, p_csharp_set_int_property_value("login_discovery_try_count", 1));
  CHECK_EQ(0, p_csharp_set_int_property_value("subscribe_try_count", 1));
  CHECK_EQ(0, p_csharp_set_int_property_value("thread_sleep_time", 1000));
  CHECK_EQ(0, p_csharp_set_int_property_value("thread_pool_init_size", 2));
}

/* Sets the process up with the console log closed and short time-outs. */
static void init_quiet(void) {
  p_csharp_init_env();
  p_csharp_close_cout_log();
  short_timeouts();
}

/* Wire bytes of the requests that the sessions below send. */
static const char kSubscribeAllStock[] = "\x0a\x01\x01"; /* SubscribeAll: marketDataTypes [1] */
/* MDSubscribeRequest: ADD, subscribeAll of the stock snapshots. */
static const char kSubscribeAddStock[] = "\x08\x01\x12\x02\x08\x01";
/* PlaybackRequest: ids [600000.SH], replayDataType 1, replayFuncType 3, sortType 1. */
static const char kPlaybackByIds[] =
    "\x12\x09"
    "600000.SH"
    "\x30\x01\x58\x03\x60\x01";
/* MDQueryRequest: queryType 1012, ids [600000.SH]. */
static const char kQuery[] =
    "\x08\xf4\x07\x1a\x09"
    "600000.SH";
#define BYTES(literal) literal, (int)sizeof literal - 1

/* Texts and buffers handed out by the library, before and after csharp_init_env. */
static void check_texts(void) {
  char* text = NULL;
  int length = 0;
  unsigned int version_length = 0;
  CHECK(p_csharp_get_task_id(NULL, NULL) > 20);
  const int task_id_length = p_csharp_get_task_id(&text, &length);
  CHECK(text != NULL && length == (int)strlen(text) + 1 && length > 20);
  CHECK_EQ(length, task_id_length);
  CHECK(p_csharp_get_error_code_value(INT_MIN, NULL, NULL) > 1);
  const int text_length = p_csharp_get_error_code_value(12345, &text, &length);
  CHECK(text != NULL && length == (int)strlen(text) + 1 && length > 1);
  CHECK_EQ(length, text_length);
  char unknown[1024];
  snprintf(unknown, sizeof unknown, "%s", text);
  p_csharp_get_error_code_value(INT_MIN, &text, &length);
  CHECK(strcmp(text, unknown) == 0);
  p_csharp_get_error_code_value(-1000, &text, &length);
  CHECK(strcmp(text, unknown) != 0 && length == (int)strlen(text) + 1);
  CHECK(p_csharp_get_version(NULL, NULL) > 1);
  CHECK_EQ(p_csharp_get_version(&text, &version_length), (int)version_length);
  CHECK_EQ(strlen(text) + 1, version_length);
}

/* A request export with bytes that cannot be its message: every form must fail as unparsable. */
typedef int (*request_fn)(const char* bytes, int size);
static int call_subscribe_all(const char* b, int s) { return p_subscribe_all(0, b, s); }
static int call_subscribe_by_id(const char* b, int s) { return p_subscribe_by_id(1, b, s); }
static int call_subscribe_by_source_type(const char* b, int s) {
  return p_subscribe_by_source_type(3, b, s);
}
static int call_request_playback(const char* b, int s) { return p_request_playback(b, s); }
static int call_request_mdquery(const char* b, int s) {
  char* data = (char*)1;
  unsigned int* sizes = (unsigned int*)1;
  int count = -7;
  const int ret = p_request_mdquery(b, s, &data, &sizes, &count);
  /* Outputs stay untouched on failure. */
  CHECK(data == (char*)1 && sizes == (unsigned int*)1 && count == -7);
  return ret;
}
static int call_request_mdquery_callback(const char* b, int s) {
  return p_request_mdquery_callback(b, s);
}

static void check_unparsable(request_fn call, int code) {
  /* A varint of more than ten bytes, and a field that claims more bytes than follow. */
  static const char garbage[] = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";
  static const char truncated[] = "\x12\x64\x01\x02";
  CHECK_EQ(code, call(NULL, 5));
  CHECK_EQ(code, call(NULL, INT_MAX));
  CHECK_EQ(code, call(garbage, -1));
  CHECK_EQ(code, call(garbage, INT_MIN));
  CHECK_EQ(code, call(garbage, (int)sizeof garbage - 1));
  CHECK_EQ(code, call(truncated, (int)sizeof truncated - 1));
}

static int login_refused(int port, const char* backups) {
  return p_kvr_login("127.0.0.1", port, "user", "secret", false, NULL, 2, backups);
}

static void bad_input(int unused_port) {
  char backups[64];
  snprintf(backups, sizeof backups, "127.0.0.1:%d,", unused_port);

  /* Registrations before csharp_init_env stay; texts work before it too. */
  p_set_onloginfailed(on_login_failed);
  check_texts();
  init_quiet();
  check_texts();

  CHECK_EQ(-2501, p_csharp_set_int_property_value(NULL, 1));
  CHECK_EQ(-2501, p_csharp_set_int_property_value("", 1));
  CHECK_EQ(-2501, p_csharp_set_int_property_value("no_such_property", 1));
  p_csharp_debug_print(NULL);
  p_csharp_warning_print(NULL);
  p_csharp_error_print(NULL);
  p_csharp_debug_print("%s%s%n%n: a text is never a format");
  p_csharp_add_ip_map(NULL, NULL);
  p_csharp_add_ip_map("10.1.1.1", NULL);
  p_csharp_delete_ip_map(NULL);
  p_csharp_delete_ip_map("10.1.1.1");
  p_csharp_add_port_map(-1, 70000);
  p_csharp_delete_port_map(INT_MIN);
  p_csharp_clear_expire_message();

  /* Requests without a login: bytes that are no message fail as such, with the export's code. */
  check_unparsable(p_subscribe, -2);
  check_unparsable(call_subscribe_all, -2121);
  check_unparsable(call_subscribe_by_id, -2121);
  check_unparsable(call_subscribe_by_source_type, -2121);
  check_unparsable(call_request_playback, -2121);
  check_unparsable(call_request_mdquery, -2121);
  check_unparsable(call_request_mdquery_callback, -2121);
  /* Null outputs of the synchronous query, and an unknown playback function (1). */
  CHECK_EQ(-2121, p_request_mdquery("", 0, NULL, NULL, NULL));
  CHECK_EQ(-2305, p_request_playback("\x58\x01", 2));
  /* The two query forms refuse the other response mode. */
  p_csharp_open_response_callback();
  CHECK(p_csharp_is_response_callback());
  CHECK_EQ(-2403, call_request_mdquery("", 0));
  p_csharp_close_response_callback();
  CHECK_EQ(-2404, p_request_mdquery_callback("", 0));
  /* An empty message parses; without a login it is not sent. */
  CHECK(p_subscribe(NULL, 0) < 0 && p_subscribe(NULL, 0) != -2);
  CHECK(p_subscribe_all(0, NULL, 0) < 0 && p_subscribe_all(0, NULL, 0) != -2121);

  /* Logins that cannot succeed: the callback reports each failed try; no client is left. */
  CHECK_EQ(-1022, p_kvr_login(NULL, 0, NULL, NULL, false, NULL, 0, NULL));
  CHECK_EQ(-1022, login_refused(unused_port, "127.0.0.1:1"));
  CHECK_EQ(0, atomic_load(&login_failed));
  CHECK_EQ(-1023, p_kvr_login("127.0.0.1", unused_port, "u", "p", false, "/nonexistent/ca/folder",
                              1, backups));
  CHECK_EQ(0, atomic_load(&login_failed));
  CHECK(login_refused(unused_port, backups) < 0);
  CHECK_EQ(2, atomic_load(&login_failed)); /* main server and backup, one try each */
  CHECK_EQ(2, atomic_load(&login_failed_text_ok));
  /* Unregistered: nothing reaches the host. */
  p_set_onloginfailed(NULL);
  CHECK(login_refused(unused_port, backups) < 0);
  CHECK_EQ(2, atomic_load(&login_failed));

  /* csharp_fini_env forgets every registration: a new handler has only what is set after it. */
  p_set_onloginfailed(on_login_failed);
  p_csharp_fini_env();
  p_set_onmarketdata(on_market_data);
  init_quiet();
  CHECK(p_csharp_handle_instance() != NULL);
  CHECK(login_refused(unused_port, backups) < 0);
  CHECK_EQ(2, atomic_load(&login_failed));

  /* Finishing twice, and texts after the end, are harmless. */
  p_csharp_fini_env();
  p_csharp_fini_env();
  check_texts();
  p_csharp_fini_env();
}

/* The password the test gateway expects, from the test that runs this host. */
static const char* test_password(void) {
  const char* password = getenv("KVR_TEST_PASSWORD");
  return password != NULL ? password : "";
}

static void cycles(int discovery_port, const char* ca_folder, int count) {
  char backups[64];
  snprintf(backups, sizeof backups, "127.0.0.1:%d,", discovery_port);
  for (int cycle = 0; cycle < count; ++cycle) {
    const int last = cycle == count - 1;
    init_quiet();
    /* Every other cycle delivers to no registered data callback. */
    p_set_onmarketdata(cycle % 2 == 0 ? on_market_data : NULL);
    p_set_onsubscriberesponse(on_subscribe_response);
    p_set_onloginsuccess(on_login_success);
    p_set_onloginfailed(on_login_failed);
    if (cycle == 0) {
      /* A request before the first login makes a client without TLS; a login whose
       * certificates do not load cannot replace it and must not use it. */
      CHECK(p_subscribe_by_id(1, NULL, 0) < 0);
      CHECK_EQ(-1023, p_kvr_login("127.0.0.1", discovery_port, "user", test_password(), false,
                                  "/nonexistent/ca/folder", 2, backups));
    }
    const int successes = atomic_load(&login_success);
    CHECK_EQ(0, p_kvr_login("127.0.0.1", discovery_port, "user", test_password(), false, ca_folder,
                            2, backups));
    CHECK_EQ(successes + 1, atomic_load(&login_success));
    const int before = atomic_load(&market_data);
    CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
    if (cycle % 2 == 0) {
      CHECK(wait_count(&market_data, before + 20, 10000));
    } else {
      sleep_ms(200);
      CHECK_EQ(before, atomic_load(&market_data));
    }
    if (!last) {
      p_kvr_logout();
      p_csharp_fini_env();
      continue;
    }
    /* The last cycle ends without logout: csharp_fini_env ends the client first, so nothing
     * calls the deleted handler afterwards. */
    p_csharp_fini_env();
    const int after_fini = atomic_load(&market_data);
    sleep_ms(300);
    CHECK_EQ(after_fini, atomic_load(&market_data));
  }
  CHECK_EQ(0, atomic_load(&empty_data));
  CHECK_EQ(0, atomic_load(&login_failed));
}

static int login_to(int discovery_port, const char* ca_folder, const char* password) {
  char backups[64];
  snprintf(backups, sizeof backups, "127.0.0.1:%d,", discovery_port);
  return p_kvr_login("127.0.0.1", discovery_port, "user", password, false, ca_folder, 2, backups);
}

/* Requests on four threads all the time while the main thread sets up, logs in, subscribes and
 * ends again: no login fails because of them (a request never goes out before a login's frame
 * nor takes a lock of the login's), and each cycle's subscription is answered. */
static atomic_int beside_stop;

static void* requests_beside_logins(void* subscribes) {
  while (!atomic_load(&beside_stop)) {
    if (subscribes != NULL) {
      p_subscribe_all(0, BYTES(kSubscribeAllStock));
    } else {
      p_request_playback(BYTES(kPlaybackByIds));
    }
    sleep_ms(1);
  }
  return NULL;
}

static void logins_beside_requests(int port, const char* ca_folder, int count) {
  alarm(120);
  pthread_t threads[4];
  for (int i = 0; i < 4; ++i) {
    pthread_create(&threads[i], NULL, requests_beside_logins, i % 2 == 0 ? (void*)1 : NULL);
  }
  for (int cycle = 0; cycle < count; ++cycle) {
    init_quiet();
    CHECK_EQ(0, login_to(port, ca_folder, test_password()));
    CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
    p_kvr_logout();
    p_csharp_fini_env();
  }
  atomic_store(&beside_stop, 1);
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
}

/* Requests on several threads while one thread logs in and another logs out: every call
 * returns a code, and none uses a client that another thread freed (AddressSanitizer ends the
 * host at the first such use). Two phases. With a session: the requests run while a session is
 * up (sent on a client that is not logged in, each would start a relogin that keeps the next
 * login from its session), and the session ends by a logout or a failed login (which ends the
 * client), or by the other thread's logout at random, during a login too. Without one: the
 * requests run all the time, each making a client when there is none, while logins fail at once
 * (ending the client) and logouts follow each other closely. */
static struct {
  int port;
  const char* ca_folder;
  atomic_int stop;
  atomic_int without_session; /* the second phase */
  atomic_int up;
  atomic_long calls;
  atomic_long no_code; /* results above 0, which no export gives */
  atomic_int logins;
} race;

static void race_result(int code) {
  atomic_fetch_add(&race.calls, 1);
  if (code > 0) atomic_fetch_add(&race.no_code, 1);
}

static int race_paused(void) {
  if (atomic_load(&race.up) || atomic_load(&race.without_session)) return 0;
  sleep_ms(1);
  return 1;
}

static void* race_subscriber(void* unused) {
  (void)unused;
  while (!atomic_load(&race.stop)) {
    if (race_paused()) continue;
    race_result(p_subscribe_all(0, BYTES(kSubscribeAllStock)));
    race_result(p_subscribe(BYTES(kSubscribeAddStock)));
  }
  return NULL;
}

static void* race_requester(void* unused) {
  (void)unused;
  while (!atomic_load(&race.stop)) {
    if (race_paused()) continue;
    race_result(p_request_playback(BYTES(kPlaybackByIds)));
    char* data = NULL;
    unsigned int* sizes = NULL;
    int count = 0;
    race_result(p_request_mdquery(BYTES(kQuery), &data, &sizes, &count));
    p_csharp_clear_expire_message();
  }
  return NULL;
}

static void* race_login(void* unused) {
  (void)unused;
  unsigned int seed = 3;
  for (int i = 0; !atomic_load(&race.stop); ++i) {
    if (atomic_load(&race.without_session)) {
      /* No backup server: refused at once (-1022), and the client ends. */
      race_result(p_kvr_login("127.0.0.1", race.port, "user", test_password(), false,
                              race.ca_folder, 2, ""));
      continue;
    }
    const int ret = login_to(race.port, race.ca_folder, test_password());
    race_result(ret);
    if (ret == 0) {
      atomic_fetch_add(&race.logins, 1);
      atomic_store(&race.up, 1);
    }
    sleep_ms(50 + (int)(rand_r(&seed) % 250));
    if (i % 2 == 0) {
      p_kvr_logout();
    } else {
      race_result(login_to(race.port, race.ca_folder, "wrong password"));
    }
    atomic_store(&race.up, 0);
  }
  return NULL;
}

static void* race_logout(void* unused) {
  (void)unused;
  unsigned int seed = 7;
  while (!atomic_load(&race.stop)) {
    if (atomic_load(&race.without_session)) {
      sleep_ms((int)(rand_r(&seed) % 4));
      p_kvr_logout();
      continue;
    }
    sleep_ms(100 + (int)(rand_r(&seed) % 400));
    /* During a login too, once one has succeeded. */
    if (atomic_load(&race.up) || (atomic_load(&race.logins) > 0 && rand_r(&seed) % 8 == 0)) {
      p_kvr_logout();
    }
  }
  return NULL;
}

static void race_requests_and_logout(int port, const char* ca_folder, int ms) {
  race.port = port;
  race.ca_folder = ca_folder;
  init_quiet();
  p_csharp_close_response_callback(); /* the synchronous query */
  p_set_onmarketdata(on_market_data);
  p_set_onsubscriberesponse(on_subscribe_response);
  void* (*const bodies[])(void*) = {race_subscriber, race_subscriber, race_subscriber,
                                    race_requester,  race_requester,  race_login,
                                    race_logout};
  enum { kThreads = sizeof bodies / sizeof bodies[0] };
  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    CHECK_EQ(0, pthread_create(&threads[i], NULL, bodies[i], NULL));
  }
  sleep_ms(ms * 2 / 5);
  const int logins = atomic_load(&race.logins);
  const long calls_a = atomic_load(&race.calls);
  atomic_store(&race.without_session, 1);
  sleep_ms(ms * 3 / 5);
  atomic_store(&race.stop, 1);
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
  p_kvr_logout();
  p_csharp_fini_env();
  printf("%ld calls, %d logins, %ld calls without a session\n", atomic_load(&race.calls), logins,
         atomic_load(&race.calls) - calls_a);
  CHECK(logins > 0);
  CHECK(atomic_load(&race.calls) > logins);
  CHECK_EQ(0, atomic_load(&race.no_code));
}

/* csharp_fini_env from inside a callback returns (refused), and so does logout (the client
 * ends once the callback has returned; a login in whose callback it came returns a code); later
 * calls from the host's thread neither block nor fail. */
static void (*end_action)(void);
static atomic_int end_started;
static atomic_int end_returned;

static void end_once(void) {
  if (atomic_exchange(&end_started, 1)) return;
  end_action();
  atomic_store(&end_returned, 1);
}
static void end_on_data(const void* bytes, int size) {
  (void)bytes;
  (void)size;
  end_once();
}
static void end_on_event(void) { end_once(); }
static void end_on_login_failed(int code, const char* text) {
  (void)code;
  (void)text;
  end_once();
}

static void end_in_callback(int port, const char* ca_folder, const char* action,
                            const char* callback) {
  /* A call that waits for its own thread would hang the host for ever. */
  alarm(30);
  const int fini = strcmp(action, "fini") == 0;
  end_action = fini ? p_csharp_fini_env : p_kvr_logout;
  p_csharp_init_env();
  short_timeouts(); /* the console log stays on: a refusal is written there */
  int logged_in = 1;
  if (strcmp(callback, "market-data") == 0) {
    p_set_onmarketdata(end_on_data);
  } else if (strcmp(callback, "login-success") == 0) {
    p_set_onloginsuccess(end_on_event);
    logged_in = fini; /* a logout there ends the login's client before the login returns */
  } else if (strcmp(callback, "login-failed") == 0) {
    p_set_onloginfailed(end_on_login_failed);
    logged_in = 0;
  } else if (strcmp(callback, "query-response") == 0) {
    p_csharp_open_response_callback();
    p_set_onqueryresponse(end_on_data);
  } else if (strcmp(callback, "playback-status") == 0) {
    p_set_onplaybackstatus(end_on_data);
  } else if (strcmp(callback, "reconnect") == 0) {
    p_set_onreconnect(end_on_event);
  } else {
    fprintf(stderr, "c_host: unknown callback %s\n", callback);
    exit(2);
  }
  if (strcmp(callback, "login-failed") == 0) {
    CHECK(login_to(port, ca_folder, "wrong password") < 0);
  } else if (logged_in) {
    CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  } else {
    CHECK(login_to(port, ca_folder, test_password()) < 0);
  }
  if (strcmp(callback, "query-response") == 0)
    CHECK_EQ(0, p_request_mdquery_callback(BYTES(kQuery)));
  if (strcmp(callback, "playback-status") == 0)
    CHECK_EQ(0, p_request_playback(BYTES(kPlaybackByIds)));
  if (!wait_count(&end_returned, 1, 10000)) {
    fprintf(stderr, "c_host: %s did not return inside the callback\n", action);
    _exit(3);
  }
  p_kvr_logout();
  p_csharp_fini_env();
  init_quiet();
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* Before the first csharp_init_env, and between csharp_fini_env and the next csharp_init_env,
 * every call gives a code and starts nothing. */
static void after_fini(int port, const char* ca_folder) {
  CHECK_EQ(-2103, login_to(port, ca_folder, test_password()));
  init_quiet();
  p_csharp_fini_env();
  CHECK_EQ(-2103, login_to(port, ca_folder, test_password()));
  CHECK_EQ(-2103, p_subscribe(BYTES(kSubscribeAddStock)));
  CHECK_EQ(-2103, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  CHECK_EQ(-2103, p_subscribe_by_id(1, NULL, 0));
  CHECK_EQ(-2103, p_subscribe_by_source_type(1, NULL, 0));
  CHECK_EQ(-2103, p_request_playback(BYTES(kPlaybackByIds)));
  CHECK_EQ(-2103, call_request_mdquery(BYTES(kQuery)));
  CHECK_EQ(-2103, p_request_mdquery_callback(BYTES(kQuery)));
  p_csharp_clear_expire_message();
  check_texts();
  p_kvr_logout();
  p_csharp_fini_env();
  /* The next csharp_init_env sets the process up again. */
  init_quiet();
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* csharp_fini_env from three threads at once while records flow and two more threads subscribe
 * and query: one fini ends everything, the others return, and no callback reaches a handler
 * that a fini let go of (AddressSanitizer ends the host at the first such use). The next
 * csharp_init_env and login work. */
static atomic_int fini_go;
static atomic_int fini_stop;
static atomic_int fini_no_code; /* results above 0, which no export gives */

static void* fini_caller(void* unused) {
  (void)unused;
  while (!atomic_load(&fini_go)) sleep_ms(1);
  p_csharp_fini_env();
  return NULL;
}

static void* fini_requester(void* unused) {
  (void)unused;
  while (!atomic_load(&fini_stop)) {
    if (p_subscribe_all(0, BYTES(kSubscribeAllStock)) > 0) atomic_fetch_add(&fini_no_code, 1);
    char* data = NULL;
    unsigned int* sizes = NULL;
    int count = 0;
    if (p_request_mdquery(BYTES(kQuery), &data, &sizes, &count) > 0) {
      atomic_fetch_add(&fini_no_code, 1);
    }
  }
  return NULL;
}

static void fini_race(int port, const char* ca_folder) {
  alarm(60);
  init_quiet();
  p_csharp_close_response_callback(); /* the synchronous query */
  p_set_onmarketdata(on_market_data);
  p_set_onsubscriberesponse(on_subscribe_response);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK(wait_count(&market_data, 50, 10000));
  pthread_t finis[3];
  pthread_t requesters[2];
  for (int i = 0; i < 2; ++i)
    CHECK_EQ(0, pthread_create(&requesters[i], NULL, fini_requester, NULL));
  for (int i = 0; i < 3; ++i) CHECK_EQ(0, pthread_create(&finis[i], NULL, fini_caller, NULL));
  sleep_ms(200);
  atomic_store(&fini_go, 1);
  for (int i = 0; i < 3; ++i) pthread_join(finis[i], NULL);
  atomic_store(&fini_stop, 1);
  for (int i = 0; i < 2; ++i) pthread_join(requesters[i], NULL);
  CHECK_EQ(0, atomic_load(&fini_no_code));
  /* Ended: nothing is delivered any more. */
  const int delivered = atomic_load(&market_data);
  sleep_ms(300);
  CHECK_EQ(delivered, atomic_load(&market_data));
  init_quiet();
  p_set_onmarketdata(on_market_data);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK(wait_count(&market_data, delivered + 20, 10000));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* Unregistering a callback while records flow: once an unregistration made outside callbacks
 * has returned, the old callback is neither running nor entered again, so the host may free what
 * it uses (a .NET host lets its delegate go). Each callback takes a while, so that unregistrations
 * meet calls in progress. How the callback goes, by HOW:
 *   host            the host unregisters it;
 *   self-then-host  it unregisters itself from inside a call (which returns at once), then the
 *                   host unregisters it again: the host's call waits for the calls under way;
 *   two-threads     two threads of the host unregister it at the same moment: neither returns
 *                   while a call is under way. */
static atomic_int unregistered;
static atomic_int late_calls;
static atomic_int watched_calls;
static atomic_int watched_in_progress;
static atomic_int unregister_itself;
static atomic_int unregistered_itself;

static void on_watched_data(const void* bytes, int size) {
  (void)bytes;
  (void)size;
  atomic_fetch_add(&watched_in_progress, 1);
  if (atomic_load(&unregistered)) atomic_fetch_add(&late_calls, 1);
  atomic_fetch_add(&watched_calls, 1);
  if (atomic_exchange(&unregister_itself, 0)) {
    p_set_onmarketdata(NULL);
    atomic_fetch_add(&unregistered_itself, 1);
  }
  struct timespec t = {0, 200000L};
  nanosleep(&t, NULL);
  if (atomic_load(&unregistered)) atomic_fetch_add(&late_calls, 1);
  atomic_fetch_sub(&watched_in_progress, 1);
}

/* The host's unregistration; once it has returned no call may be under way. */
static void unregister_watched(void) {
  p_set_onmarketdata(NULL);
  atomic_store(&unregistered, 1);
  if (atomic_load(&watched_in_progress) != 0) atomic_fetch_add(&late_calls, 1);
}

/* Both threads unregister once both are there. */
static atomic_int unregister_arrived;

static void* unregister_together(void* unused) {
  (void)unused;
  atomic_fetch_add(&unregister_arrived, 1);
  while (atomic_load(&unregister_arrived) < 2) {
  }
  unregister_watched();
  return NULL;
}

static void unregister_rounds(int port, const char* ca_folder, int rounds, const char* how) {
  const int self = strcmp(how, "self-then-host") == 0;
  const int two = strcmp(how, "two-threads") == 0;
  if (!self && !two && strcmp(how, "host") != 0) {
    fprintf(stderr, "c_host: unknown way to unregister %s\n", how);
    exit(2);
  }
  alarm(120);
  init_quiet();
  CHECK_EQ(0, p_csharp_set_int_property_value("thread_pool_init_size", 4));
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  for (int i = 0; i < rounds; ++i) {
    atomic_store(&unregistered, 0);
    atomic_store(&unregister_itself, self);
    p_set_onmarketdata(on_watched_data);
    if (self) {
      /* At once, while that call is still under way. */
      const int called = spin_count(&unregistered_itself, i + 1, 10000);
      CHECK(called);
      if (!called) break;
    } else {
      sleep_ms(1);
    }
    if (two) {
      pthread_t other;
      atomic_store(&unregister_arrived, 0);
      CHECK_EQ(0, pthread_create(&other, NULL, unregister_together, NULL));
      unregister_together(NULL);
      pthread_join(other, NULL);
    } else {
      unregister_watched();
    }
    struct timespec t = {0, 300000L};
    nanosleep(&t, NULL);
  }
  printf("%s: %d rounds, %d calls, %d late\n", how, rounds, atomic_load(&watched_calls),
         atomic_load(&late_calls));
  CHECK(atomic_load(&watched_calls) > rounds / 4);
  CHECK_EQ(0, atomic_load(&late_calls));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* A login from inside OnLoginFailed of a login still under way: refused with a code at once, and
 * the outer login's outcome is the only one; a code of 0 is never followed by no session. */
static atomic_int inner_login;
static atomic_int inner_done;
static int login_port;
static const char* login_ca_folder;

static void login_again(int code, const char* text) {
  (void)code;
  (void)text;
  if (atomic_exchange(&inner_done, 1)) return;
  atomic_store(&inner_login, login_to(login_port, login_ca_folder, test_password()));
}

static void login_in_login_failed(int port, const char* ca_folder) {
  alarm(60);
  login_port = port;
  login_ca_folder = ca_folder;
  init_quiet();
  p_set_onloginfailed(login_again);
  const int outer = login_to(port, ca_folder, "wrong password");
  CHECK(atomic_load(&inner_done));
  CHECK_EQ(-2105, atomic_load(&inner_login));
  CHECK(outer < 0);
  /* Nothing is left logged in, and the next login is an ordinary one. */
  CHECK_EQ(-1011, p_request_playback(BYTES(kPlaybackByIds)));
  p_set_onloginfailed(NULL);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* A login on a client that takes records, whose own replay meets a silent server: the session's
 * relogin, which takes over as soon as that attempt failed, reaches a server that behaves again.
 * The login returns 0 once the session is logged in again, and the client it leaves behind goes
 * on taking records. */
static void login_again_recovers(int port, const char* ca_folder) {
  init_quiet();
  CHECK_EQ(0, p_csharp_set_int_property_value("server_heartbeat_timeout", 2));
  CHECK_EQ(0, p_csharp_set_int_property_value("subscribe_response_message_wait_time", 10));
  CHECK_EQ(0, p_csharp_set_int_property_value("recv_wait_timeout", 10));
  CHECK_EQ(0, p_csharp_set_int_property_value("login_discovery_try_count", 5));
  p_set_onmarketdata(on_market_data);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  CHECK(wait_count(&market_data, 50, 10000));
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK(wait_count(&market_data, atomic_load(&market_data) + 50, 10000));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* A login that fails on a client taking records, and the front end ends its client: no record
 * comes after it returned. `elsewhere` above 0: a login to a discovery server that is not there,
 * while the client's data connection breaks during it: the session's relogin logs the client in
 * again as it ran, through the first discovery server's data server and token, which is no
 * success of that login: its own failure, -1007 (every server failed). Else a login whose CA
 * folder does not load: -1023 before any try. */
static void failed_login_on_a_running_client(int port, const char* ca_folder, int elsewhere) {
  init_quiet();
  CHECK_EQ(0, p_csharp_set_int_property_value("login_try_count", 1));
  CHECK_EQ(0, p_csharp_set_int_property_value("login_discovery_try_count", 4));
  p_set_onmarketdata(on_market_data);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  CHECK(wait_count(&market_data, 50, 10000));
  if (elsewhere > 0) {
    CHECK_EQ(-1007, login_to(elsewhere, ca_folder, test_password()));
  } else {
    CHECK_EQ(-1023, login_to(port, "/nonexistent/ca", test_password()));
  }
  const int ended_at = atomic_load(&market_data);
  sleep_ms(1500);
  CHECK_EQ(ended_at, atomic_load(&market_data));
  p_csharp_fini_env();
}

/* A login whose CA folder does not load, made while another login of the client runs: beside it
 * on another thread ("beside", while the discovery server holds the other login's answer back),
 * inside its OnLoginSuccess ("in-login-success") or inside OnLoginFailed of a login the server
 * refuses ("in-login-failed"). It is refused with -2105 before it loads anything, and the running
 * login keeps its client: it returns its own code, and a successful one's records go on. */
static atomic_int unloadable_result;
static atomic_int unloadable_done;

static void login_unloadable(void) {
  atomic_store(&unloadable_result, login_to(login_port, "/nonexistent/ca", test_password()));
  atomic_store(&unloadable_done, 1);
}
static void unloadable_on_success(void) {
  if (!atomic_load(&unloadable_done)) login_unloadable();
}
static void unloadable_on_failed(int code, const char* text) {
  (void)code;
  (void)text;
  if (!atomic_load(&unloadable_done)) login_unloadable();
}
static void* unloadable_beside(void* unused) {
  (void)unused;
  sleep_ms(500);
  login_unloadable();
  return NULL;
}

static void unloadable_ca_in_login(int port, const char* ca_folder, const char* how) {
  alarm(60);
  login_port = port;
  init_quiet();
  /* The discovery server answers the first login after 1.5 s. */
  CHECK_EQ(0, p_csharp_set_int_property_value("recv_wait_timeout", 10));
  CHECK_EQ(0, p_csharp_set_int_property_value("discovery_server_wait_timeout", 10));
  p_set_onmarketdata(on_market_data);
  int outer = 0;
  if (strcmp(how, "beside") == 0) {
    pthread_t beside;
    CHECK_EQ(0, pthread_create(&beside, NULL, unloadable_beside, NULL));
    outer = login_to(port, ca_folder, test_password());
    pthread_join(beside, NULL);
    CHECK_EQ(0, outer);
  } else if (strcmp(how, "in-login-success") == 0) {
    p_set_onloginsuccess(unloadable_on_success);
    outer = login_to(port, ca_folder, test_password());
    CHECK_EQ(0, outer);
  } else {
    p_set_onloginfailed(unloadable_on_failed);
    outer = login_to(port, ca_folder, "wrong password");
    CHECK_EQ(-1001, outer);
  }
  CHECK(atomic_load(&unloadable_done));
  CHECK_EQ(-2105, atomic_load(&unloadable_result));
  if (outer == 0) {
    /* The client goes on taking records. */
    CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
    const int before = atomic_load(&market_data);
    CHECK(wait_count(&market_data, before + 50, 10000));
  }
  printf("%s: outer login %d, the login with an unloadable folder %d\n", how, outer,
         atomic_load(&unloadable_result));
  p_kvr_logout();
  p_set_onloginsuccess(NULL);
  p_set_onloginfailed(NULL);
  p_set_onmarketdata(NULL);
  p_csharp_fini_env();
}

/* A front end's login while the session's own relogin runs: from inside one of the relogin's
 * callbacks on the heartbeat thread ("in-login-success", "in-login-failed" of its attempts,
 * "in-reconnect", "in-no-connections" at its end) or beside it on another thread ("beside":
 * while the discovery server holds the relogin's second attempt back). alice is logged in; the
 * data server closes her connection, once or `relogins` (2) times, and the relogin (no token
 * attempts) goes to the discovery server each time. bob's login, naming `folder`, is refused with
 * -2105 whatever the folder holds, and alice's session goes on: OnReconnect, records after it,
 * and a second relogin through the discovery server trusts the folder alice logged in with. */
static atomic_int relogin_armed;
static atomic_int relogin_front_result;
static atomic_int relogin_front_done;
static atomic_int relogin_front_on_main;
static atomic_int relogin_anchor; /* the relogin's first attempt failed: "beside" goes */
static atomic_int reconnects;
static atomic_int no_connections;
static const char* relogin_where;
static const char* relogin_folder;
static pthread_t main_thread;

static int login_user(const char* user, const char* ca_folder) {
  char backups[64];
  snprintf(backups, sizeof backups, "127.0.0.1:%d,", login_port);
  return p_kvr_login("127.0.0.1", login_port, user, test_password(), false, ca_folder, 2, backups);
}

static void relogin_front_login(void) {
  atomic_store(&relogin_front_on_main, pthread_equal(pthread_self(), main_thread) != 0);
  atomic_store(&relogin_front_result, login_user("bob", relogin_folder));
  atomic_store(&relogin_front_done, 1);
}

/* The front login from the callback `callback` of the relogin, once. */
static void relogin_callback(const char* callback) {
  if (strcmp(relogin_where, callback) == 0 && atomic_exchange(&relogin_armed, 0)) {
    relogin_front_login();
  }
}
static void relogin_on_success(void) { relogin_callback("in-login-success"); }
static void relogin_on_failed(int code, const char* text) {
  (void)code;
  (void)text;
  if (atomic_load(&relogin_armed)) atomic_store(&relogin_anchor, 1);
  relogin_callback("in-login-failed");
}
static void relogin_on_reconnect(void) {
  relogin_callback("in-reconnect");
  atomic_fetch_add(&reconnects, 1);
}
static void relogin_on_no_connections(void) {
  relogin_callback("in-no-connections");
  atomic_fetch_add(&no_connections, 1);
}

static void* relogin_beside(void* unused) {
  (void)unused;
  if (!wait_count(&relogin_anchor, 1, 10000)) return NULL;
  /* Within the 1.5 s that the discovery server holds the relogin's next attempt back. */
  sleep_ms(300);
  if (atomic_exchange(&relogin_armed, 0)) relogin_front_login();
  return NULL;
}

/* Records keep coming once the session has logged in again `n` times by itself. */
static int reconnected(int n) {
  if (!wait_count(&reconnects, n, 10000)) return 0;
  const int seen = atomic_load(&market_data);
  return wait_count(&market_data, seen + 50, 10000);
}

static void front_login_in_relogin(int port, const char* ca_folder, const char* where,
                                   const char* folder, int relogins) {
  alarm(30);
  login_port = port;
  relogin_where = where;
  relogin_folder = folder;
  main_thread = pthread_self();
  init_quiet();
  /* The relogin goes to the discovery servers at once; one of its attempts may be held back. */
  CHECK_EQ(0, p_csharp_set_int_property_value("login_try_count", 0));
  CHECK_EQ(0, p_csharp_set_int_property_value("recv_wait_timeout", 10));
  CHECK_EQ(0, p_csharp_set_int_property_value("discovery_server_wait_timeout", 10));
  p_set_onmarketdata(on_market_data);
  p_set_onloginsuccess(relogin_on_success);
  p_set_onloginfailed(relogin_on_failed);
  p_set_onreconnect(relogin_on_reconnect);
  p_set_onnoconnections(relogin_on_no_connections);
  pthread_t beside;
  const int has_beside = strcmp(where, "beside") == 0;
  if (has_beside) CHECK_EQ(0, pthread_create(&beside, NULL, relogin_beside, NULL));
  CHECK_EQ(0, login_user("alice", ca_folder));
  atomic_store(&relogin_armed, 1);
  const int first = reconnected(1);
  CHECK(first);
  if (has_beside) pthread_join(beside, NULL);
  CHECK(atomic_load(&relogin_front_done));
  CHECK_EQ(-2105, atomic_load(&relogin_front_result));
  CHECK(!atomic_load(&relogin_front_on_main));
  /* The data server closes the connection again: the relogin through the discovery server. */
  if (first && relogins > 1) CHECK(reconnected(2));
  CHECK_EQ(strcmp(where, "in-no-connections") == 0 ? 1 : 0, atomic_load(&no_connections));
  CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  printf("%s: bob's login %d; OnReconnect %d, OnNoConnections %d\n", where,
         atomic_load(&relogin_front_result), atomic_load(&reconnects),
         atomic_load(&no_connections));
  p_kvr_logout();
  p_set_onloginsuccess(NULL);
  p_set_onloginfailed(NULL);
  p_set_onreconnect(NULL);
  p_set_onnoconnections(NULL);
  p_set_onmarketdata(NULL);
  p_csharp_fini_env();
}

/* The CA folder a logged-in client's login named, its certificate then replaced by another CA's
 * ("replaced", `other_folder` holds it) or removed ("removed"): the next login naming the same
 * folder reads what it holds now, and fails (-2401: its password never reaches the discovery
 * server; -1023: it tries nothing). Once the folder holds the gateway's CA again, a login with it
 * succeeds. */
static int copy_file(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  FILE* out = fopen(to, "wb");
  int ok = in != NULL && out != NULL;
  char buf[4096];
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
  if (in != NULL) fclose(in);
  if (out != NULL && fclose(out) != 0) ok = 0;
  return ok;
}

static void folder_changed_between_logins(int port, const char* ca_folder, const char* how,
                                          const char* other_folder, const char* folder) {
  alarm(30);
  login_port = port;
  char ca_file[PATH_MAX];
  char other_file[PATH_MAX];
  char file[PATH_MAX];
  snprintf(ca_file, sizeof ca_file, "%s/ca.crt", ca_folder);
  snprintf(other_file, sizeof other_file, "%s/ca.crt", other_folder);
  snprintf(file, sizeof file, "%s/ca.crt", folder);
  CHECK(mkdir(folder, 0700) == 0 || errno == EEXIST);
  CHECK(copy_file(ca_file, file));
  init_quiet();
  CHECK_EQ(0, login_user("alice", folder));
  if (strcmp(how, "replaced") == 0) {
    CHECK(copy_file(other_file, file));
    CHECK_EQ(-2401, login_user("bob", folder));
  } else {
    CHECK_EQ(0, unlink(file));
    CHECK_EQ(-1023, login_user("bob", folder));
  }
  /* The failed login ended the client. */
  CHECK_EQ(-1011, p_request_playback(BYTES(kPlaybackByIds)));
  CHECK(copy_file(ca_file, file));
  CHECK_EQ(0, login_user("carol", folder));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* The process ends with a session running: returning from main without a logout, or with
 * csharp_fini_env in an exit handler registered before or after csharp_init_env. Nothing a
 * thread of the library still uses may be destroyed under it (AddressSanitizer, in a build
 * whose library carries it too, ends the host at the first such use), and the exit does not
 * hang. */
static void fini_at_exit(void) { p_csharp_fini_env(); }

/* Ending with the library's threads still running, the process holds their memory by design:
 * LeakSanitizer's check at exit is turned off then (it also cannot stop threads that end). */
static int leak_check_off;
int __lsan_is_turned_off(void) { return leak_check_off; }

/* A login from an exit handler registered before the library was loaded, which runs after the
 * library's own: the exit has begun, so the login is refused at once with -2103 instead of
 * running through its tries (here ten, each of which the exit refuses). */
static int exit_login_port;
static const char* exit_login_ca;

static void login_at_exit(void) {
  const long long began = now_ms();
  const int ret = login_to(exit_login_port, exit_login_ca, test_password());
  const long long took = now_ms() - began;
  CHECK_EQ(-2103, ret);
  CHECK(took < 3000);
  fprintf(stderr, "c_host: the login at exit returned %d after %lld ms\n", ret, took);
  if (failed != 0) _exit(1);
}

static void exit_with_session(int port, const char* ca_folder, const char* how) {
  alarm(60);
  if (strcmp(how, "exit-fini-first") == 0) atexit(fini_at_exit);
  init_quiet();
  if (strcmp(how, "exit-login") == 0) {
    CHECK_EQ(0, p_csharp_set_int_property_value("login_discovery_try_count", 10));
    exit_login_port = port;
    exit_login_ca = ca_folder;
  }
  /* The answer comes: a busy machine may take more than the short wait for it. */
  CHECK_EQ(0, p_csharp_set_int_property_value("subscribe_response_message_wait_time", 10));
  p_set_onmarketdata(on_market_data);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  CHECK(wait_count(&market_data, 50, 10000));
  if (strcmp(how, "exit-fini-last") == 0) atexit(fini_at_exit);
  leak_check_off = strcmp(how, "exit-live") == 0 || strcmp(how, "exit-login") == 0;
}

/* A logout from inside a market-data callback that then goes on: it sleeps, or waits for the
 * host's next calls. Those, made on the main thread meanwhile, work on a client of their own and
 * wait for nothing of the ended client's: a request (on a client made without a session) and a
 * failed login (which ends its own client) return at once. */
static int linger_waits; /* the callback waits for the request, else it sleeps */
static atomic_int linger_started;
static atomic_int linger_ended;
static atomic_int linger_request_returned;
static atomic_int linger_saw_request;
static atomic_int linger_done;

static void logout_and_linger(const void* bytes, int size) {
  (void)bytes;
  (void)size;
  if (atomic_exchange(&linger_started, 1)) return;
  p_kvr_logout();
  atomic_store(&linger_ended, 1);
  if (linger_waits) {
    atomic_store(&linger_saw_request, wait_count(&linger_request_returned, 1, 5000));
  } else {
    sleep_ms(2500);
  }
  atomic_store(&linger_done, 1);
}

static long long monotonic_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void request_during_slow_logout(int port, const char* ca_folder, const char* how) {
  alarm(60);
  linger_waits = strcmp(how, "wait") == 0;
  init_quiet();
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  /* Registered once the login has returned, so that the logout ends a session already made. */
  p_set_onmarketdata(logout_and_linger);
  CHECK(wait_count(&linger_ended, 1, 10000));
  long long start = monotonic_ms();
  CHECK_EQ(-1011, p_request_playback(BYTES(kPlaybackByIds)));
  const long long request_took = monotonic_ms() - start;
  start = monotonic_ms();
  /* No backup server: refused before any connection (-1022), and the client it made ends. */
  CHECK_EQ(-1022, p_kvr_login("127.0.0.1", port, "user", test_password(), false, ca_folder, 2, ""));
  const long long login_took = monotonic_ms() - start;
  atomic_store(&linger_request_returned, 1);
  printf("the request took %lld ms, the failed login %lld ms\n", request_took, login_took);
  CHECK(request_took < 1000);
  CHECK(login_took < 1000);
  CHECK(wait_count(&linger_done, 1, 10000));
  if (linger_waits) CHECK(atomic_load(&linger_saw_request));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* A fork at every point: while another thread is inside csharp_init_env or csharp_fini_env
 * (ending a client whose callback is held), while a worker is inside a callback, from inside a
 * callback, while other threads ask for the version and error texts, and every few milliseconds
 * while other threads log in, request, register, log, map addresses and make task ids. The
 * child's calls return, never waiting for a thread, lock or count of the parent's: one still
 * running after 10 s is ended by its alarm. Where the parent was set up, the child's requests
 * give -2103. The child of a parent that never set up (whose threads register, map addresses and
 * make task ids meanwhile) sets up, logs in and ends on its own. */
static char* child_step; /* shared with the children: the name of the call each began last */
static int fork_port;
static const char* fork_ca_folder;
static atomic_int gate_armed;
static atomic_int gate_entered;
static atomic_int gate_released;
static atomic_int gate_busy; /* a callback is inside the gate, released or not */
static atomic_int fork_from_callback;
static pid_t callback_child;
static atomic_int loops_stop;
static int churning; /* the parent's threads log in, request and register at every fork */

static void step(const char* name) { snprintf(child_step, 64, "%s", name); }

/* In the child: a check that fails ends it with the step's name left behind. */
#define CHILD_CHECK(cond)  \
  do {                     \
    if (!(cond)) _exit(4); \
  } while (0)

/* Every registration export, by name: one of the three pointers is set. */
static const struct {
  const char* name;
  void (**data)(kvr_data_callback);
  void (**event)(kvr_event_callback);
  void (**login_failed)(kvr_login_failed_callback);
} kRegistrations[] = {
    {"set_onmarketdata", &p_set_onmarketdata, NULL, NULL},
    {"set_onplaybackpayload", &p_set_onplaybackpayload, NULL, NULL},
    {"set_onplaybackstatus", &p_set_onplaybackstatus, NULL, NULL},
    {"set_onplaybackresponse", &p_set_onplaybackresponse, NULL, NULL},
    {"set_onplaybackcontrolresponse", &p_set_onplaybackcontrolresponse, NULL, NULL},
    {"set_onservicemessage", &p_set_onservicemessage, NULL, NULL},
    {"set_onsubscriberesponse", &p_set_onsubscriberesponse, NULL, NULL},
    {"set_onqueryresponse", &p_set_onqueryresponse, NULL, NULL},
    {"set_ongeneralerror", &p_set_ongeneralerror, NULL, NULL},
    {"set_onloginsuccess", NULL, &p_set_onloginsuccess, NULL},
    {"set_onloginfailed", NULL, NULL, &p_set_onloginfailed},
    {"set_onnoconnections", NULL, &p_set_onnoconnections, NULL},
    {"set_onreconnect", NULL, &p_set_onreconnect, NULL},
};

/* Each switch export once, left as it was found. */
static void child_switches(void) {
  step("csharp_open_file_log");
  p_csharp_open_file_log();
  step("csharp_close_file_log");
  p_csharp_close_file_log();
  step("csharp_open_cout_log");
  p_csharp_open_cout_log();
  step("csharp_close_cout_log");
  p_csharp_close_cout_log();
  step("csharp_is_trace");
  const bool trace = p_csharp_is_trace();
  step("csharp_open_trace");
  p_csharp_open_trace();
  step("csharp_close_trace");
  p_csharp_close_trace();
  if (trace) p_csharp_open_trace();
  step("csharp_is_compress");
  const bool compress = p_csharp_is_compress();
  step("csharp_close_compress");
  p_csharp_close_compress();
  step("csharp_open_compress");
  p_csharp_open_compress();
  if (!compress) p_csharp_close_compress();
  step("csharp_is_response_callback");
  const bool response_callback = p_csharp_is_response_callback();
  step("csharp_open_response_callback");
  p_csharp_open_response_callback();
  step("csharp_close_response_callback");
  p_csharp_close_response_callback();
  if (response_callback) p_csharp_open_response_callback();
  step("csharp_is_forbid_destruct");
  p_csharp_is_forbid_destruct();
  step("csharp_close_node_auto");
  p_csharp_close_node_auto();
  step("csharp_open_node_auto");
  p_csharp_open_node_auto();
}

/* In the child: every export once, each call's name written to the shared step first, so that a
 * hang names its call. `parent_set_up` is 1 when the parent was set up at the fork, -1 when
 * unknown. */
static void child_calls(int parent_set_up) {
  leak_check_off = 1; /* the parent's memory, held by threads that do not exist here */
  alarm(10);
  step("csharp_init_env");
  p_csharp_init_env();
  step("csharp_get_version");
  char* text = NULL;
  int length = 0;
  unsigned int version_length = 0;
  CHILD_CHECK(p_csharp_get_version(&text, &version_length) > 1);
  step("csharp_get_error_code_value");
  p_csharp_get_error_code_value(-1000, &text, &length);
  CHILD_CHECK(length > 1);
  step("csharp_get_task_id");
  length = 0;
  p_csharp_get_task_id(&text, &length);
  CHILD_CHECK(length > 20 && length == (int)strlen(text) + 1);
  step("csharp_set_int_property_value");
  CHILD_CHECK(p_csharp_set_int_property_value("no_such_property", 1) == -2501);
  step("csharp_debug_print");
  p_csharp_debug_print("a line in the child");
  step("csharp_warning_print");
  p_csharp_warning_print("a line in the child");
  step("csharp_error_print");
  p_csharp_error_print("a line in the child");
  child_switches();
  step("csharp_add_ip_map");
  p_csharp_add_ip_map("10.9.9.9", "127.0.0.1");
  step("csharp_delete_ip_map");
  p_csharp_delete_ip_map("10.9.9.9");
  step("csharp_add_port_map");
  p_csharp_add_port_map(9999, 9998);
  step("csharp_delete_port_map");
  p_csharp_delete_port_map(9999);
  step("csharp_clear_expire_message");
  p_csharp_clear_expire_message();
  step("csharp_handle_instance");
  CHILD_CHECK(p_csharp_handle_instance() != NULL);
  for (size_t i = 0; i < sizeof kRegistrations / sizeof kRegistrations[0]; ++i) {
    step(kRegistrations[i].name);
    if (kRegistrations[i].data != NULL) (*kRegistrations[i].data)(NULL);
    if (kRegistrations[i].event != NULL) (*kRegistrations[i].event)(NULL);
    if (kRegistrations[i].login_failed != NULL) (*kRegistrations[i].login_failed)(NULL);
  }
  if (parent_set_up == 1) {
    step("subscribe");
    CHILD_CHECK(p_subscribe(BYTES(kSubscribeAddStock)) == -2103);
    step("subscribe_all");
    CHILD_CHECK(p_subscribe_all(0, BYTES(kSubscribeAllStock)) == -2103);
    step("subscribe_by_id");
    CHILD_CHECK(p_subscribe_by_id(1, NULL, 0) == -2103);
    step("subscribe_by_source_type");
    CHILD_CHECK(p_subscribe_by_source_type(1, NULL, 0) == -2103);
    step("request_playback");
    CHILD_CHECK(p_request_playback(BYTES(kPlaybackByIds)) == -2103);
    step("request_mdquery");
    char* data = NULL;
    unsigned int* sizes = NULL;
    int count = 0;
    CHILD_CHECK(p_request_mdquery(BYTES(kQuery), &data, &sizes, &count) == -2103);
    step("request_mdquery_callback");
    CHILD_CHECK(p_request_mdquery_callback(BYTES(kQuery)) == -2103);
    step("kvr_login");
    CHILD_CHECK(login_to(fork_port, fork_ca_folder, test_password()) == -2103);
  }
  step("kvr_logout");
  p_kvr_logout();
  step("csharp_fini_env");
  p_csharp_fini_env();
  step("exit");
  /* The churning parent's threads log in over TLS at the fork: the TLS library's exit handler
   * would take a lock one of them may have held, so this child ends as the header says. */
  if (churning) _exit(0);
  exit(0);
}

/* A child's own lines go where nothing holds them up: the slowly read console is the parent's,
 * and what the child must not take is the lock that a parent's thread, waiting there for room,
 * held at the fork. (Behind the parent's lines, a busy machine let a login's lines wait past the
 * alarm.) */
static void quiet_stdout(void) {
  const int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    dup2(quiet, STDOUT_FILENO);
    close(quiet);
  }
}

/* In the child of a parent that never set up: it sets up, registers, logs in (every fourth
 * child: a login takes a second), takes records, unregisters (waiting for its own workers) and
 * ends. */
static int fork_round;

static void child_sets_up(void) {
  alarm(10);
  quiet_stdout();
  step("csharp_init_env");
  p_csharp_init_env();
  step("csharp_set_int_property_value");
  CHILD_CHECK(p_csharp_set_int_property_value("thread_sleep_time", 1000) == 0);
  CHILD_CHECK(p_csharp_set_int_property_value("thread_pool_init_size", 2) == 0);
  step("set_onmarketdata");
  p_set_onmarketdata(on_market_data);
  step("set_onloginsuccess");
  p_set_onloginsuccess(on_login_success);
  if (fork_round % 4 == 0) {
    step("kvr_login");
    const int successes = atomic_load(&login_success);
    CHILD_CHECK(login_to(fork_port, fork_ca_folder, test_password()) == 0);
    CHILD_CHECK(atomic_load(&login_success) == successes + 1);
    step("records");
    CHILD_CHECK(wait_count(&market_data, atomic_load(&market_data) + 5, 5000));
  }
  step("set_onmarketdata(NULL)");
  p_set_onmarketdata(NULL);
  step("kvr_logout");
  p_kvr_logout();
  step("csharp_fini_env");
  p_csharp_fini_env();
  step("exit");
  exit(0);
}

/* `parent_set_up` as for child_calls; 0: the parent never set up, and the child does. */
static pid_t fork_child(int parent_set_up) {
  fflush(NULL); /* else the child's exit writes the parent's pending output again */
  const pid_t pid = fork();
  if (pid == 0 && parent_set_up == 0) child_sets_up();
  if (pid == 0) child_calls(parent_set_up);
  return pid;
}

/* The child must exit cleanly; past 15 s (its alarm comes first) it is killed. */
static void expect_child(pid_t pid, int round) {
  int status = 0;
  int ended = pid > 0;
  for (int waited = 0; ended && waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited >= 15000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended = 0;
    }
    sleep_ms(1);
  }
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    ++passed;
    return;
  }
  ++failed;
  fprintf(stderr, "c_host: round %d: the forked child %s, last in %s\n", round,
          !ended                                               ? "did not end"
          : WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "hung"
          : WIFSIGNALED(status)                                ? "was ended by a signal"
                                                               : "failed a check",
          child_step);
}

static void gated_market_data(const void* bytes, int size) {
  (void)bytes;
  (void)size;
  if (!atomic_exchange(&gate_armed, 0)) return;
  atomic_store(&gate_busy, 1);
  if (atomic_load(&fork_from_callback)) callback_child = fork_child(1);
  atomic_store(&gate_entered, 1);
  for (int waited = 0; !atomic_load(&gate_released) && waited < 20000; ++waited) sleep_ms(1);
  atomic_store(&gate_busy, 0);
}

/* Holds the next callback until released; 0 when none came. The one held before has left: its
 * release is not taken back under it. */
static int gate_hold(void) {
  for (int waited = 0; atomic_load(&gate_busy) && waited < 10000; ++waited) sleep_ms(1);
  atomic_store(&gate_entered, 0);
  atomic_store(&gate_released, 0);
  atomic_store(&gate_armed, 1);
  return wait_count(&gate_entered, 1, 10000);
}

static void* init_fini_loop(void* unused) {
  (void)unused;
  while (!atomic_load(&loops_stop)) {
    p_csharp_init_env();
    p_csharp_close_cout_log();
    p_csharp_fini_env();
  }
  return NULL;
}

/* What a host's threads ask of the library all the time, set up or not. */
static void* text_call_loop(void* unused) {
  (void)unused;
  char* text = NULL;
  int length = 0;
  unsigned int version_length = 0;
  while (!atomic_load(&loops_stop)) {
    p_csharp_get_version(&text, &version_length);
    p_csharp_get_error_code_value(-1000, &text, &length);
  }
  return NULL;
}

/* The parent's other threads while it forks every few milliseconds: sessions with requests,
 * registrations, and log lines, address maps and task ids. */
static void* churn_sessions(void* unused) {
  (void)unused;
  while (!atomic_load(&loops_stop)) {
    if (login_to(fork_port, fork_ca_folder, test_password()) == 0) {
      p_subscribe_all(0, BYTES(kSubscribeAllStock));
      p_request_playback(BYTES(kPlaybackByIds));
    }
    p_kvr_logout();
  }
  return NULL;
}

static void* churn_registrations(void* unused) {
  (void)unused;
  while (!atomic_load(&loops_stop)) {
    p_set_onmarketdata(on_market_data);
    p_set_onloginsuccess(on_login_success);
    p_set_onmarketdata(NULL);
    p_set_onloginsuccess(NULL);
  }
  return NULL;
}

/* The console's pipe: a reader that takes 512 bytes a millisecond. */
static int console_pipe[2];

static void* slow_console_reader(void* unused) {
  (void)unused;
  char buffer[512];
  while (read(console_pipe[0], buffer, sizeof buffer) > 0) sleep_ms(1);
  close(console_pipe[0]);
  return NULL;
}

static void* churn_process_calls(void* unused) {
  (void)unused;
  char* text = NULL;
  int length = 0;
  while (!atomic_load(&loops_stop)) {
    p_csharp_add_ip_map("10.8.8.8", "127.0.0.1");
    p_csharp_get_task_id(&text, &length);
    p_csharp_debug_print("a line beside the forks");
    p_csharp_delete_ip_map("10.8.8.8");
  }
  return NULL;
}

static void* fini_thread(void* unused) {
  (void)unused;
  p_csharp_fini_env();
  return NULL;
}

static void fork_at(int port, const char* ca_folder, const char* point, int rounds) {
  alarm(120);
  fork_port = port;
  fork_ca_folder = ca_folder;
  child_step = mmap(NULL, 64, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  CHECK(child_step != MAP_FAILED);
  if (child_step == MAP_FAILED) return;
  const int in_init = strcmp(point, "in-init") == 0;
  const int in_fini = strcmp(point, "in-fini") == 0;
  const int from_callback = strcmp(point, "from-callback") == 0;
  const int beside_text = strcmp(point, "beside-text-calls") == 0;
  const int churn = strcmp(point, "churn") == 0;
  churning = churn;
  const int never_set_up = strcmp(point, "never-set-up") == 0;
  if (!in_init && !in_fini && !from_callback && !beside_text && !churn && !never_set_up &&
      strcmp(point, "worker-in-callback") != 0) {
    fprintf(stderr, "c_host: unknown fork point %s\n", point);
    exit(2);
  }
  atomic_store(&fork_from_callback, from_callback);
  pthread_t other;
  pthread_t texts[3];
  pthread_t churners[3];
  int churner_count = 0;
  int saved_stdout = -1;
  pthread_t console_reader;
  if (churn || never_set_up) {
    if (churn) init_quiet();
    /* The parent that never sets up keeps the console log on, into a pipe read slowly: its
     * threads' log lines wait for room holding the console's lock, as a fork comes. */
    if (never_set_up) {
      fflush(stdout);
      saved_stdout = dup(STDOUT_FILENO);
      CHECK_EQ(0, pipe(console_pipe));
      CHECK(dup2(console_pipe[1], STDOUT_FILENO) == STDOUT_FILENO);
      close(console_pipe[1]);
      CHECK_EQ(0, pthread_create(&console_reader, NULL, slow_console_reader, NULL));
    }
    void* (*const bodies[])(void*) = {churn_registrations, churn_process_calls, churn_sessions};
    churner_count = churn ? 3 : 2;
    for (int i = 0; i < churner_count; ++i) {
      CHECK_EQ(0, pthread_create(&churners[i], NULL, bodies[i], NULL));
    }
  } else if (in_init) {
    /* Another thread sets up and ends all the time; each fork meets it somewhere. */
    CHECK_EQ(0, pthread_create(&other, NULL, init_fini_loop, NULL));
  } else if (beside_text) {
    init_quiet();
    for (int i = 0; i < 3; ++i) CHECK_EQ(0, pthread_create(&texts[i], NULL, text_call_loop, NULL));
  } else if (!in_fini) {
    init_quiet();
    p_set_onmarketdata(gated_market_data);
    CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  }
  unsigned int seed = 7;
  for (int round = 0; round < rounds; ++round) {
    fork_round = round;
    step("fork");
    pid_t child = -1;
    if (in_init || beside_text || churn || never_set_up) {
      sleep_ms((int)(rand_r(&seed) % 4));
      child = fork_child(in_init ? -1 : never_set_up ? 0 : 1);
    } else if (in_fini) {
      init_quiet();
      p_set_onmarketdata(gated_market_data);
      CHECK_EQ(0, login_to(port, ca_folder, test_password()));
      CHECK(gate_hold());
      /* The fini ends the client, whose callback the gate holds; requests give -2103 from its
       * start on (a size that parses nothing asks nothing of a server before). */
      CHECK_EQ(0, pthread_create(&other, NULL, fini_thread, NULL));
      int ending = 0;
      for (int waited = 0; !ending && waited < 10000; waited += 5) {
        ending = p_subscribe_all(0, NULL, -1) == -2103;
        if (!ending) sleep_ms(5);
      }
      CHECK(ending);
      child = fork_child(1);
      atomic_store(&gate_released, 1);
      pthread_join(other, NULL);
    } else {
      CHECK(gate_hold());
      if (!from_callback) child = fork_child(1);
      atomic_store(&gate_released, 1);
      if (from_callback) child = callback_child;
    }
    expect_child(child, round);
  }
  atomic_store(&loops_stop, 1);
  for (int i = 0; i < churner_count; ++i) pthread_join(churners[i], NULL);
  if (saved_stdout >= 0) {
    /* The last write end goes: the reader sees the end. */
    fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    pthread_join(console_reader, NULL);
  }
  if (in_init) pthread_join(other, NULL);
  if (beside_text) {
    for (int i = 0; i < 3; ++i) pthread_join(texts[i], NULL);
  }
  p_kvr_logout();
  p_set_onmarketdata(NULL);
  p_csharp_fini_env();
}

/* A login verifies its discovery server against the CA folder it names alone: after a login that
 * trusted the gateway's CA (logged out since, ended with a fini and a new init, or still logged
 * in), a login naming no folder, the empty one or another CA's fails with the certificate code,
 * before its password goes out. A login naming the gateway's CA then succeeds again. */
static void trust_named_folder(int port, const char* ca_folder, const char* other_folder) {
  alarm(120);
  static const struct {
    const char* after; /* what followed the login that trusted the gateway */
    int folder;        /* the next login's: 0 NULL, 1 "", 2 the other CA's */
  } cases[] = {{"logout", 0},        {"logout", 1},        {"logout", 2},  {"fini and init", 0},
               {"fini and init", 1}, {"fini and init", 2}, {"nothing", 0}, {"nothing", 2}};
  init_quiet();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    CHECK_EQ(0, login_to(port, ca_folder, test_password()));
    if (strcmp(cases[i].after, "nothing") != 0) p_kvr_logout();
    if (strcmp(cases[i].after, "fini and init") == 0) {
      p_csharp_fini_env();
      init_quiet();
    }
    const char* folder = cases[i].folder == 0 ? NULL : cases[i].folder == 1 ? "" : other_folder;
    const int code = login_to(port, folder, test_password());
    if (code != -2401) {
      fprintf(stderr, "c_host: after %s, a login naming %s gave %d\n", cases[i].after,
              cases[i].folder == 0   ? "no folder"
              : cases[i].folder == 1 ? "\"\""
                                     : "another CA",
              code);
    }
    CHECK_EQ(-2401, code);
    p_kvr_logout();
  }
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* A registration made as soon as csharp_init_env returned, where the init waited for a
 * csharp_fini_env on another thread, stays: the fini's end does not take it back. The fini's
 * thread shares one processor with the host's and runs at the lowest priority, so that once the
 * fini lets the init go, the host's thread returns and registers before the fini's thread runs
 * again. */
static int one_processor(cpu_set_t* one, cpu_set_t* all) {
  if (sched_getaffinity(0, sizeof *all, all) != 0) return 0;
  CPU_ZERO(one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, all)) {
      CPU_SET(cpu, one);
      return 1;
    }
  }
  return 0;
}

static void* fini_at_lowest_priority(void* one) {
  sched_setaffinity(0, sizeof(cpu_set_t), (cpu_set_t*)one);
  setpriority(PRIO_PROCESS, 0, 19); /* this thread's own nice value on Linux */
  p_csharp_fini_env();
  return NULL;
}

static void init_after_fini(int port, const char* ca_folder, int rounds) {
  alarm(230);
  cpu_set_t one;
  cpu_set_t all;
  CHECK(one_processor(&one, &all));
  int kept = 0;
  for (int round = 0; round < rounds; ++round) {
    init_quiet();
    /* The fini has a client to end. */
    CHECK_EQ(0, login_to(port, ca_folder, test_password()));
    CHECK_EQ(0, sched_setaffinity(0, sizeof one, &one));
    pthread_t fini;
    CHECK_EQ(0, pthread_create(&fini, NULL, fini_at_lowest_priority, &one));
    int ending = 0;
    for (int waited = 0; !ending && waited < 10000; ++waited) {
      ending = p_subscribe_all(0, NULL, -1) == -2103;
      if (!ending) sleep_ms(1);
    }
    CHECK(ending);
    p_csharp_init_env();
    p_set_onloginsuccess(on_login_success);
    CHECK_EQ(0, sched_setaffinity(0, sizeof all, &all));
    /* The rest of the fini may run anywhere. */
    pthread_setaffinity_np(fini, sizeof all, &all);
    pthread_join(fini, NULL);
    p_csharp_close_cout_log();
    short_timeouts();
    const int successes = atomic_load(&login_success);
    CHECK_EQ(0, login_to(port, ca_folder, test_password()));
    kept += atomic_load(&login_success) == successes + 1;
    p_kvr_logout();
    p_set_onloginsuccess(NULL);
    p_csharp_fini_env();
  }
  printf("%d of %d registrations kept\n", kept, rounds);
  CHECK_EQ(rounds, kept);
}

/* Whether the loaded object of `handle` is marked to stay once loaded (DF_1_NODELETE). */
static int marked_to_stay(void* handle) {
  struct link_map* map = NULL;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == NULL) return 0;
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_FLAGS_1) return (entry->d_un.d_val & DF_1_NODELETE) != 0;
  }
  return 0;
}

/* dlclose, then dlopen again: the library was never unloaded, and the handle is the same. */
static void unload_and_load(const char* path) {
  void* const before = library;
  CHECK_EQ(0, dlclose(library));
  void* const left = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  CHECK(left == before);
  if (left != NULL) dlclose(left);
  load(path);
  CHECK(library == before);
}

/* The library stays loaded once loaded, whatever the compiler made of its symbols: unloaded and
 * loaded again before its set-up, while a session takes records, and after csharp_fini_env, it
 * is the library the host left, set up or not, and its sessions go on and log in. */
static void reload(const char* path, int port, const char* ca_folder) {
  alarm(60);
  CHECK(marked_to_stay(library));
  unload_and_load(path);
  init_quiet();
  p_set_onmarketdata(on_market_data);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  CHECK_EQ(0, p_subscribe_all(0, BYTES(kSubscribeAllStock)));
  CHECK(wait_count(&market_data, 20, 10000));
  unload_and_load(path);
  /* Still set up, and the session's records still come. */
  const int before = atomic_load(&market_data);
  CHECK(wait_count(&market_data, before + 20, 10000));
  p_kvr_logout();
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  p_csharp_fini_env();
  unload_and_load(path);
  /* Still ended, until the next csharp_init_env. */
  CHECK_EQ(-2103, login_to(port, ca_folder, test_password()));
  init_quiet();
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  p_kvr_logout();
  p_csharp_fini_env();
}

/* Two data callbacks that register each other from inside, all the time while records flow:
 * what each registration replaced is freed once no call of it is under way, so the memory in use
 * stays where it was. */
static atomic_long reregistrations;

static void reregister_b(const void* bytes, int size);

static void reregister_a(const void* bytes, int size) {
  (void)bytes;
  (void)size;
  p_set_onmarketdata(reregister_b);
  atomic_fetch_add(&reregistrations, 1);
}

static void reregister_b(const void* bytes, int size) {
  (void)bytes;
  (void)size;
  p_set_onmarketdata(reregister_a);
  atomic_fetch_add(&reregistrations, 1);
}

/* The bytes the host's allocator has handed out and not taken back: a sanitizer's count (which
 * leaves out what waits in its quarantine), else glibc's. */
static size_t bytes_in_use(void) {
  size_t (*sanitizer_count)(void) =
      (size_t(*)(void))dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes");
  if (sanitizer_count != NULL) return sanitizer_count();
  return mallinfo2().uordblks;
}

/* The least of ten looks over a second: records on their way are not counted as kept. */
static size_t settled_bytes_in_use(void) {
  size_t least = (size_t)-1;
  for (int i = 0; i < 10; ++i) {
    const size_t now = bytes_in_use();
    if (now < least) least = now;
    sleep_ms(100);
  }
  return least;
}

static void reregister_from_callbacks(int port, const char* ca_folder, int seconds) {
  alarm(seconds + 60);
  init_quiet();
  CHECK_EQ(0, p_csharp_set_int_property_value("thread_pool_init_size", 4));
  p_set_onmarketdata(reregister_a);
  CHECK_EQ(0, login_to(port, ca_folder, test_password()));
  sleep_ms(2000);
  const long first = atomic_load(&reregistrations);
  const size_t before = settled_bytes_in_use();
  sleep_ms(seconds * 1000);
  const size_t after = settled_bytes_in_use();
  const long count = atomic_load(&reregistrations) - first;
  const long long grown = (long long)after - (long long)before;
  printf("%ld registrations from callbacks in %d s; bytes in use %zu -> %zu (%+lld)\n", count,
         seconds, before, after, grown);
  CHECK(count > 10000);
  /* Kept records would add at least 32 bytes a registration. */
  CHECK(grown < 2 * 1024 * 1024 + 4 * (long long)count);
  p_set_onmarketdata(NULL);
  p_kvr_logout();
  p_csharp_fini_env();
}

/* Text calls on many threads under an address-space limit that leaves room for little more than
 * the threads' stacks: each gives its text, or the code -2120 with no text; none leaves its
 * outputs as they were. */
static atomic_int texts_given;
static atomic_int texts_refused;
static atomic_int texts_untouched;

static void count_text(int result, const char* text, int length) {
  if (result == -2120 && text == NULL && length == 0) {
    atomic_fetch_add(&texts_refused, 1);
  } else if (text != NULL && text != (char*)1 && length > 1 && length == (int)strlen(text) + 1 &&
             result == length) {
    atomic_fetch_add(&texts_given, 1);
  } else {
    atomic_fetch_add(&texts_untouched, 1);
  }
}

static void* text_calls(void* unused) {
  (void)unused;
  char* text = (char*)1;
  int length = -7;
  int result = p_csharp_get_error_code_value(-1000, &text, &length);
  count_text(result, text, length);
  text = (char*)1;
  length = -7;
  result = p_csharp_get_task_id(&text, &length);
  count_text(result, text, length);
  return NULL;
}

static long vm_size_bytes(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (sscanf(line, "VmSize: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  return kib < 0 ? -1 : kib * 1024;
}

static void texts_under_limit(int threads) {
  alarm(60);
  const long in_use = vm_size_bytes();
  CHECK(in_use > 0);
  const struct rlimit limit = {(rlim_t)in_use + 48L * 1024 * 1024,
                               (rlim_t)in_use + 48L * 1024 * 1024};
  CHECK_EQ(0, setrlimit(RLIMIT_AS, &limit));
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 256 * 1024);
  pthread_t ids[256];
  if (threads > 256) threads = 256;
  int started = 0;
  for (int i = 0; i < threads; ++i) {
    if (pthread_create(&ids[started], &small, text_calls, NULL) == 0) ++started;
  }
  for (int i = 0; i < started; ++i) pthread_join(ids[i], NULL);
  pthread_attr_destroy(&small);
  printf("%d threads: %d texts given, %d refused with a code, %d outputs otherwise\n", started,
         atomic_load(&texts_given), atomic_load(&texts_refused), atomic_load(&texts_untouched));
  CHECK(started > threads / 2);
  CHECK_EQ(0, atomic_load(&texts_untouched));
  CHECK_EQ(2 * started, atomic_load(&texts_given) + atomic_load(&texts_refused));
}

/* Forks of a parent that never sets up while its threads are inside the C calls that reach the
 * factory's client: logouts (the factory, the retired clients, the deferred works), requests,
 * clears and logins (the factory; each refused before a set-up). Each child sets up and makes
 * each kind of call once: a request, a clear, a login (every fourth one to the gateway, taking
 * records; the others name a CA folder that does not exist, refused at once) and a logout, then
 * ends. No child may wait for a lock that a thread of the parent held at the fork. */
static void* logout_loop(void* unused) {
  (void)unused;
  while (!atomic_load(&loops_stop)) p_kvr_logout();
  return NULL;
}

static void* request_loop(void* unused) {
  (void)unused;
  while (!atomic_load(&loops_stop)) p_subscribe_all(0, BYTES(kSubscribeAllStock));
  return NULL;
}

static void* clear_loop(void* unused) {
  (void)unused;
  while (!atomic_load(&loops_stop)) p_csharp_clear_expire_message();
  return NULL;
}

static void* login_loop(void* unused) {
  (void)unused;
  while (!atomic_load(&loops_stop)) login_to(fork_port, fork_ca_folder, test_password());
  return NULL;
}

static void child_calls_beside_parent(void) {
  alarm(10);
  quiet_stdout();
  step("csharp_init_env");
  p_csharp_init_env();
  p_csharp_close_cout_log();
  short_timeouts();
  /* A failed check above says nothing here: the checks below are what the child reports. */
  step("subscribe_all");
  const int request = p_subscribe_all(0, BYTES(kSubscribeAllStock));
  CHILD_CHECK(request != -2103 && request != 0);
  step("csharp_clear_expire_message");
  p_csharp_clear_expire_message();
  step("kvr_login");
  if (fork_round % 4 == 0) {
    p_set_onmarketdata(on_market_data);
    CHILD_CHECK(login_to(fork_port, fork_ca_folder, test_password()) == 0);
    step("records");
    CHILD_CHECK(wait_count(&market_data, atomic_load(&market_data) + 5, 5000));
    step("set_onmarketdata(NULL)");
    p_set_onmarketdata(NULL);
  } else {
    const int login = login_to(fork_port, "/no/such/ca/folder", test_password());
    CHILD_CHECK(login != 0 && login != -2103);
  }
  step("kvr_logout");
  p_kvr_logout();
  step("csharp_fini_env");
  p_csharp_fini_env();
  step("exit");
  exit(0);
}

static void fork_beside_calls(int port, const char* ca_folder, int rounds) {
  alarm(180);
  fork_port = port;
  fork_ca_folder = ca_folder;
  child_step = mmap(NULL, 64, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  CHECK(child_step != MAP_FAILED);
  if (child_step == MAP_FAILED) return;
  p_csharp_close_cout_log();
  void* (*const bodies[])(void*) = {logout_loop, request_loop, clear_loop, login_loop};
  enum { kLoops = sizeof bodies / sizeof bodies[0] };
  pthread_t loops[kLoops];
  for (int i = 0; i < kLoops; ++i) CHECK_EQ(0, pthread_create(&loops[i], NULL, bodies[i], NULL));
  unsigned int seed = 13;
  for (int round = 0; round < rounds; ++round) {
    fork_round = round;
    step("fork");
    sleep_ms((int)(rand_r(&seed) % 4));
    fflush(NULL); /* else the child's exit writes the parent's pending output again */
    const pid_t child = fork();
    if (child == 0) child_calls_beside_parent();
    expect_child(child, round);
  }
  atomic_store(&loops_stop, 1);
  for (int i = 0; i < kLoops; ++i) pthread_join(loops[i], NULL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: c_host LIBRARY bad-input UNUSED_PORT | cycles|logins-beside-requests PORT "
            "CA_FOLDER N | race PORT "
            "CA_FOLDER MS | fini-in-callback|logout-in-callback PORT CA_FOLDER CALLBACK | "
            "after-fini|fini-race|login-in-login-failed|login-again-recovers|"
            "exit-live|exit-fini-first|exit-fini-last|exit-login PORT CA_FOLDER | "
            "login-elsewhere|login-unloadable-ca PORT CA_FOLDER UNUSED_PORT | unloadable-ca-in-login "
            "PORT CA_FOLDER beside|in-login-success|in-login-failed | login-in-relogin PORT "
            "CA_FOLDER WHERE FOLDER RELOGINS | folder-changed PORT CA_FOLDER replaced|removed "
            "OTHER_CA_FOLDER FOLDER | unregister PORT CA_FOLDER ROUNDS HOW | request-during-slow-logout "
            "PORT CA_FOLDER sleep|wait | fork PORT CA_FOLDER POINT ROUNDS | trust PORT CA_FOLDER "
            "OTHER_CA_FOLDER | init-after-fini PORT CA_FOLDER ROUNDS | reregister PORT CA_FOLDER "
            "SECONDS | texts-under-limit THREADS | fork-beside-calls PORT CA_FOLDER ROUNDS | "
            "reload PORT CA_FOLDER\n");
    return 2;
  }
  if (strcmp(argv[2], "exit-login") == 0) atexit(login_at_exit);
  load(argv[1]);
  check_login_symbols(argv[1]);
  if (strcmp(argv[2], "bad-input") == 0) {
    bad_input(atoi(argv[3]));
  } else if (strcmp(argv[2], "cycles") == 0 && argc >= 6) {
    cycles(atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if (strcmp(argv[2], "logins-beside-requests") == 0 && argc >= 6) {
    logins_beside_requests(atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if (strcmp(argv[2], "race") == 0 && argc >= 6) {
    race_requests_and_logout(atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if ((strcmp(argv[2], "fini-in-callback") == 0 ||
              strcmp(argv[2], "logout-in-callback") == 0) &&
             argc >= 6) {
    end_in_callback(atoi(argv[3]), argv[4],
                    strcmp(argv[2], "fini-in-callback") == 0 ? "fini" : "logout", argv[5]);
  } else if (strcmp(argv[2], "after-fini") == 0 && argc >= 5) {
    after_fini(atoi(argv[3]), argv[4]);
  } else if (strcmp(argv[2], "fini-race") == 0 && argc >= 5) {
    fini_race(atoi(argv[3]), argv[4]);
  } else if (strcmp(argv[2], "unregister") == 0 && argc >= 7) {
    unregister_rounds(atoi(argv[3]), argv[4], atoi(argv[5]), argv[6]);
  } else if (strcmp(argv[2], "login-in-login-failed") == 0 && argc >= 5) {
    login_in_login_failed(atoi(argv[3]), argv[4]);
  } else if (strcmp(argv[2], "login-again-recovers") == 0 && argc >= 5) {
    login_again_recovers(atoi(argv[3]), argv[4]);
  } else if (strcmp(argv[2], "login-elsewhere") == 0 && argc >= 6) {
    failed_login_on_a_running_client(atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if (strcmp(argv[2], "unloadable-ca-in-login") == 0 && argc >= 6) {
    unloadable_ca_in_login(atoi(argv[3]), argv[4], argv[5]);
  } else if (strcmp(argv[2], "login-in-relogin") == 0 && argc >= 8) {
    front_login_in_relogin(atoi(argv[3]), argv[4], argv[5], argv[6], atoi(argv[7]));
  } else if (strcmp(argv[2], "folder-changed") == 0 && argc >= 8) {
    folder_changed_between_logins(atoi(argv[3]), argv[4], argv[5], argv[6], argv[7]);
  } else if (strcmp(argv[2], "login-unloadable-ca") == 0 && argc >= 5) {
    failed_login_on_a_running_client(atoi(argv[3]), argv[4], 0);
  } else if (strcmp(argv[2], "request-during-slow-logout") == 0 && argc >= 6) {
    request_during_slow_logout(atoi(argv[3]), argv[4], argv[5]);
  } else if (strcmp(argv[2], "fork") == 0 && argc >= 7) {
    fork_at(atoi(argv[3]), argv[4], argv[5], atoi(argv[6]));
  } else if (strcmp(argv[2], "trust") == 0 && argc >= 6) {
    trust_named_folder(atoi(argv[3]), argv[4], argv[5]);
  } else if (strcmp(argv[2], "init-after-fini") == 0 && argc >= 6) {
    init_after_fini(atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if (strcmp(argv[2], "reregister") == 0 && argc >= 6) {
    reregister_from_callbacks(atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if (strcmp(argv[2], "texts-under-limit") == 0) {
    texts_under_limit(atoi(argv[3]));
  } else if (strcmp(argv[2], "fork-beside-calls") == 0 && argc >= 6) {
    fork_beside_calls(atoi(argv[3]), argv[4], atoi(argv[5]));
  } else if (strcmp(argv[2], "reload") == 0 && argc >= 5) {
    reload(argv[1], atoi(argv[3]), argv[4]);
  } else if (strncmp(argv[2], "exit-", 5) == 0 && argc >= 5) {
    exit_with_session(atoi(argv[3]), argv[4], argv[2]);
  } else {
    fprintf(stderr, "c_host: unknown mode %s\n", argv[2]);
    return 2;
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
