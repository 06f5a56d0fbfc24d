"""A Python host that leaves while the module's exit hook has something to wait for, run by
test_exit.py:

  exit_wait_host.py queries COUNT sync|async QUERY_LOGIN_TEXT
      COUNT daemon threads each make one query-service request (the synchronous or the
      asynchronous one) to a service whose sign-on does not answer, and the program leaves
      while they wait. Writes "exit took S" (seconds from the program's first exit function,
      before the module's hook, to its last, after it) and "results R" (a JSON list of what the
      requests returned, "result" for a result, "running" for one still inside its call).
"""
import atexit
import json
import sys
import threading
import time

marks = []
last_words = []
# Registered before the module's import: exit functions run last registered first, so this runs
# after the module's exit hook.
atexit.register(lambda: [say() for say in last_words])

import kvr_gateway_client as kvr  # noqa: E402

from request_texts import FIN_INFO  # noqa: E402


def first_exit_function():
    """Registered after the import: runs before the module's exit hook."""
    atexit.register(lambda: marks.append(time.monotonic()))


def queries(count, form, login_text):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    kvr.python_login(login_text, 0)  # stores the query settings
    results = []
    entered = threading.Semaphore(0)

    def request():
        entered.release()
        if form == "sync":
            pointer = kvr.python_request_fin_info_query_sync(FIN_INFO, 0)
            results.append(None if pointer is None else "result")
        else:
            results.append(kvr.python_request_fin_info_query_async(FIN_INFO, 0))

    threads = [threading.Thread(target=request, daemon=True) for _ in range(int(count))]
    for thread in threads:
        thread.start()
    for _ in threads:
        entered.acquire(timeout=10)
    time.sleep(0.5)  # each is inside its call

    def report():
        took = time.monotonic() - marks[0]
        for thread in threads:
            thread.join(1)
        print("exit took %.2f" % took, flush=True)
        print("results", json.dumps(sorted(results, key=str) + ["running"] * (
            sum(t.is_alive() for t in threads))), flush=True)

    first_exit_function()
    last_words.append(report)


def main(mode, *args):
    if mode == "queries":
        queries(*args)
        return 0
    print("unknown mode", mode)
    return 2


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
