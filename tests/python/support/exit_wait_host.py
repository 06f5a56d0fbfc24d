"""A Python host that leaves while the module's exit hook has something to wait for, run by
test_exit.py:

  exit_wait_host.py queries COUNT sync|async QUERY_LOGIN_TEXT
      COUNT daemon threads each make one query-service request (the synchronous or the
      asynchronous one) to a service whose sign-on does not answer, and the program leaves
      while they wait. Writes "exit took S" (seconds from the program's first exit function,
      before the module's hook, to its last, after it) and "results R" (a JSON list of what the
      requests returned, "result" for a result, "running" for one still inside its call).
  exit_wait_host.py raise-at-exit SystemExit|KeyboardInterrupt during-hook|before-hook
                    LOGIN_TEXT
      Logged in with records flowing, it leaves, and OnMarketData raises the exception once the
      program's first exit function has run: "during-hook" while the module's exit hook waits
      for that callback; "before-hook" at once, while an exit function of no Python code
      (time.sleep) runs before the hook, in a main thread that blocks the module's wake signal.
      Writes "raising True" when the callback raised, and its last exit function writes "last
      exit function ran" when it ran to its end.
"""
import atexit
import json
import signal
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


def first_exit_function(then=lambda: None):
    """Registered after the import: runs before the module's exit hook."""
    def run():
        marks.append(time.monotonic())
        then()
    atexit.register(run)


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


EXCEPTIONS = {"SystemExit": lambda: SystemExit(7), "KeyboardInterrupt": KeyboardInterrupt}


class RaisingAtExit(kvr.Notify):
    def __init__(self, exception, pause):
        super().__init__()
        self.exception = exception
        self.pause = pause
        self.count = 0
        self.exiting = threading.Event()
        self.raising = threading.Event()

    def OnMarketData(self, data, length):
        self.count += 1
        if self.exiting.is_set() and not self.raising.is_set():
            self.raising.set()
            time.sleep(self.pause)
            raise self.exception()


def raise_at_exit(exception, when, login_text):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    # During the hook, the callback takes a while: the hook waits for it meanwhile.
    host = RaisingAtExit(EXCEPTIONS[exception], 0.3 if when == "during-hook" else 0)
    kvr.Notify_Regist(host)
    if kvr.python_login(login_text, 0) != 0:
        print("login failed", flush=True)
        return 1
    end = time.monotonic() + 10
    while host.count < 5 and time.monotonic() < end:
        time.sleep(0.01)

    def last():
        time.sleep(0.2)  # an exception raised in the main thread comes within this
        print("raising", host.raising.is_set(), flush=True)
        print("last exit function ran", flush=True)

    last_words.append(last)
    if when == "during-hook":
        def wait_for_the_raise():
            host.exiting.set()
            host.raising.wait(10)
        first_exit_function(wait_for_the_raise)
    else:
        signal.pthread_sigmask(signal.SIG_BLOCK, range(signal.SIGRTMIN, signal.SIGRTMAX + 1))
        atexit.register(time.sleep, 0.5)  # the callback raises meanwhile
        atexit.register(host.exiting.set)
    return 0


def main(mode, *args):
    if mode == "queries":
        queries(*args)
        return 0
    if mode == "raise-at-exit":
        return raise_at_exit(*args)
    print("unknown mode", mode)
    return 2


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
