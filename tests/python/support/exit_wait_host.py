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
      program's first exit function has run: "during-hook" once the module's exit hook has
      begun, which waits for that callback; "before-hook" at once, while the main thread, which
      blocks the module's wake signal, runs an exit function of no Python code before the
      hook. Writes "raised after the hook began: B", and its last exit function writes "last
      exit function ran" when it ran to its end.
  exit_wait_host.py raise-always SystemExit|KeyboardInterrupt|ExitSaid default|ignore
                    sleeping|before-hook|held-through-hook LOGIN_TEXT
      Logged in with records flowing to its workers (SIGINT ignored with "ignore"), it arms
      OnMarketData, which then raises the exception for every record, before the module's exit
      hook and while it runs: "sleeping" while the main thread sleeps, which the exception then
      ends; "before-hook" in an exit function before the hook, with the module's wake signal held
      back in the main thread until the hook is about to run, so that the main thread takes the
      exception while the hook reports those raised meanwhile; "held-through-hook" likewise, but
      with the signal held back through the hook and only one exception raised before it (none
      is dropped while it waits): the first then waits for the main thread's first Python code
      of the hook, the text of an ExitSaid that the hook reports. Its last exit functions write
      "raised N" (the exceptions raised) and "last exit function ran" when it ran to its end.
"""
import atexit
import ctypes
import functools
import json
import os
import select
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

from host_start import log_in_and_receive  # noqa: E402
from request_texts import FIN_INFO, MDQUERY  # noqa: E402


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


class ExitSaid(SystemExit):
    """A SystemExit whose text is made by Python code, where the interpreter runs the pending
    calls and signal handlers due (the module's report of another exception among them)."""

    def __str__(self):
        return "exit %s" % self.code


EXCEPTIONS = {"SystemExit": lambda: SystemExit(7), "KeyboardInterrupt": KeyboardInterrupt,
              "ExitSaid": lambda: ExitSaid(7)}


def exit_hook_begun():
    """Whether the module's exit hook has begun: a request then gives -2103 at once (this one,
    with the response-callback switch off, gives -2404 before)."""
    return kvr.python_request_mdquery(MDQUERY, 0) == -2103


class RaisingAtExit(kvr.Notify):
    """Once `exiting` is set, OnMarketData raises the exception: "during-hook" once the module's
    exit hook has begun (which waits for the callback meanwhile), "before-hook" at once; the
    next record then writes to `told`."""

    def __init__(self, exception, when):
        super().__init__()
        self.exception = exception
        self.when = when
        self.count = 0
        self.exiting = threading.Event()
        self.waiting = threading.Event()
        self.raised_after_hook = None
        self.wait_for_tell, self.told = os.pipe()

    def OnMarketData(self, data, length):
        self.count += 1
        if not self.exiting.is_set():
            return
        if self.raised_after_hook is None:
            self.waiting.set()
            end = time.monotonic() + 10
            while (self.when == "during-hook" and not exit_hook_begun()
                   and time.monotonic() < end):
                time.sleep(0.01)
            self.raised_after_hook = exit_hook_begun()
            raise self.exception()
        if self.told is not None:
            os.write(self.told, b"x")  # the exception before was settled
            self.told = None


def raise_at_exit(exception, when, login_text):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    host = RaisingAtExit(EXCEPTIONS[exception], when)
    kvr.Notify_Regist(host)
    if kvr.python_login(login_text, 0) != 0:
        print("login failed", flush=True)
        return 1
    end = time.monotonic() + 10
    while host.count < 5 and time.monotonic() < end:
        time.sleep(0.01)

    def last():
        time.sleep(0.2)  # an exception raised in the main thread comes within this
        print("raised after the hook began:", host.raised_after_hook, flush=True)
        print("last exit function ran", flush=True)

    last_words.append(last)
    if when == "during-hook":
        def wait_for_the_callback():
            host.exiting.set()
            host.waiting.wait(10)
        first_exit_function(wait_for_the_callback)
    else:
        # The main thread runs no Python code from the raise to the hook: the exception waits
        # for it. (An exit function of C code, waiting for the record after the raise.)
        signal.pthread_sigmask(signal.SIG_BLOCK, range(signal.SIGRTMIN, signal.SIGRTMAX + 1))
        atexit.register(select.select, [host.wait_for_tell], [], [], 10)
        atexit.register(host.exiting.set)
    return 0


class RaisingAlways(kvr.Notify):
    """Once armed, OnMarketData raises the exception for every record, or, `held`, for the
    first one and then for every record once the module's exit hook has begun; the raise
    number `tell_at` writes to `told`."""

    def __init__(self, exception, held):
        super().__init__()
        self.exception = exception
        self.held = held
        self.tell_at = 1 if held else 2
        self.count = 0
        self.raised = 0
        self.armed = threading.Event()
        self.wait_for_tell, self.told = os.pipe()

    def OnMarketData(self, data, length):
        self.count += 1
        if not self.armed.is_set():
            return
        if self.held and self.raised > 0 and not exit_hook_begun():
            return
        self.raised += 1
        if self.raised == self.tell_at:
            os.write(self.told, b"x")
        raise self.exception()


def unblocking_in_c(signals):
    """An exit function of C code that unblocks the signals in the calling thread: the
    interpreter runs no signal handler and no pending call on its way, as it would around
    signal.pthread_sigmask or any Python code."""
    libc = ctypes.CDLL(None)
    mask = ctypes.create_string_buffer(128)  # a sigset_t
    libc.sigemptyset(mask)
    for signum in signals:
        libc.sigaddset(mask, int(signum))
    return functools.partial(libc.pthread_sigmask, signal.SIG_UNBLOCK, mask, None)


def raise_always(exception, sigint, when, login_text):
    if sigint == "ignore":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    host = RaisingAlways(EXCEPTIONS[exception], held=when == "held-through-hook")
    last_words.append(lambda: print("raised %d" % host.raised, flush=True))
    last_words.append(lambda: print("last exit function ran", flush=True))
    if not log_in_and_receive(host, login_text):
        return 1
    if when == "sleeping":
        host.armed.set()
        time.sleep(10)
        print("the exception did not come", flush=True)
        return 1
    # Run last registered first: the arming, a wait of C code for a raise after the first (the
    # first waits to be raised in the main thread, which blocks the wake signal), then the
    # signal let through without a Python handler running, just before the module's hook.
    # Held through the hook, the signal stays blocked and the first exception waits for the
    # main thread's first Python code after the hook began: in the text of a repeat reported
    # at its end.
    wake_signals = range(signal.SIGRTMIN, signal.SIGRTMAX + 1)
    signal.pthread_sigmask(signal.SIG_BLOCK, wake_signals)
    if when != "held-through-hook":
        atexit.register(unblocking_in_c(wake_signals))
    atexit.register(select.select, [host.wait_for_tell], [], [], 10)
    atexit.register(host.armed.set)
    return 0


def main(mode, *args):
    if mode == "queries":
        queries(*args)
        return 0
    if mode == "raise-at-exit":
        return raise_at_exit(*args)
    if mode == "raise-always":
        return raise_always(*args)
    print("unknown mode", mode)
    return 2


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
