"""A Python host that forks where its first argument names, run by test_fork.py. The child
sends what its module calls returned over a pipe, then ends; the parent prints one JSON line:
{"returned": the child's calls' results in order, "status": the child's exit status (negative:
the signal that ended it), or "hung" for a child still running 10 s after the fork (then
killed)}. Where it forks the child first calls python_subscribe, then takes the STEP given, if
any, then returns into the call under way there, if any.

  fork_host.py worker-OnMarketData LOGIN_TEXT
      Forked in OnMarketData on a worker thread; the child returns into the worker, where the
      library ends it.
  fork_host.py main-OnLoginSuccess LOGIN_TEXT [STEP]
      Forked in OnLoginSuccess of a python_login made on the main thread (whose native part runs
      on the module's stand-in thread); the child returns into that python_login, then leaves
      through sys.exit(5).
  fork_host.py main-OnLoginFailed LOGIN_TEXT [STEP]
      The same in OnLoginFailed of a login that the discovery server refuses.
  fork_host.py thread-OnLoginSuccess LOGIN_TEXT
      The same with the login on another thread; the child leaves through os._exit(5).

  The child's STEP (the login text names a query service too):
      sync-query      the parent made a query-service request before it logged in; the child
                      makes one (refused: None)
      own-sync-query  the child makes the process's first query-service request ("result")
      threads         the child runs THREADS threads at once, each with some depth of native
                      frames, and joins them ("joined")
      handed-text     (OnLoginFailed) the child reads the text its call was handed, runs the
                      threads above, and reads it again: "same" when it is unchanged
  fork_host.py signal-during-sync-query QUERY_LOGIN_TEXT
      Forked in a SIGALRM handler that runs while a synchronous query-service request waits on
      the main thread (for a sign-on the service leaves unanswered); the child returns into that
      request, then leaves through sys.exit(5).

  fork_host.py after-pushing-login LOGIN_TEXT
      Forks as soon as python_login on the main thread returned, the server pushing records from
      the login on: the parent's worker is then making the JSON form of its first records. The
      child's step makes the process's first query-service requests, a synchronous one and an
      asynchronous one ([result, 1]); it leaves through os._exit(5).

  fork_host.py first-use-json
  fork_host.py first-use-handle
      Run with the slow_first_use preload. Forks while another thread makes the process's first
      use of jansson's hash tables (the JSON login text, whose seeding the preload slows) or of
      the module's callback handler (Notify_Regist before python_init_env, whose construction
      it would slow were it made on first use); the child then decodes a JSON text (a synchronous query-service
      request that fails its sign-on: None), or registers no Notify ("registered"). The module
      makes both before any thread can use them, so the child waits for nothing of the other
      thread's; it leaves through os._exit(5).

  fork_host.py beside-login-loop COUNT QUERY_LOGIN_TEXT
      Pinned to one processor, the parent makes one query-service request (so that its children
      must be refused), then forks COUNT children, one after the other, while another thread
      logs in again and again with the text (storing its query settings each time). Each child
      makes a synchronous query-service request and ends with status 0 when it gave None. Prints
      {"forks": N, "statuses": {status: count}}; it stops at the first child that hangs
      (status "hung", killed 10 s after its fork).
"""
import ctypes
import json
import os
import signal
import sys
import tempfile
import threading
import time

import kvr_gateway_client as kvr

from forked_child import child_status
from request_texts import FIN_INFO, SUBSCRIBE

CHILD_BOUND = 10
# More than the threads of the parent whose stacks the child's threads may be given, each
# reaching a few megabytes into its stack (json's encoder recurses once per level).
THREADS = 32
DEPTH = 10000


def sync_query():
    """A synchronous query-service request: "result", or None."""
    return None if kvr.python_request_fin_info_query_sync(FIN_INFO, 0) is None else "result"


def threads():
    """THREADS threads at once, each many native frames deep: "joined" once all have ended."""
    nested = []
    for _ in range(DEPTH):
        nested = [nested]
    sys.setrecursionlimit(DEPTH + 1000)
    ended = []

    def run():
        start.wait()
        json.dumps(nested)
        ended.append(True)

    start = threading.Barrier(THREADS)
    running = [threading.Thread(target=run) for _ in range(THREADS)]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()
    return "joined" if len(ended) == THREADS else "lost"


def handed_text(host):
    """The text OnLoginFailed was handed, read before and after the threads: "same" or what
    changed."""
    before = ctypes.string_at(int(host.msg))
    joined = threads()
    after = ctypes.string_at(int(host.msg), len(before))
    return "same" if after == before and joined == "joined" else repr([before, after, joined])


CHILD_STEPS = {"sync-query": sync_query, "own-sync-query": sync_query, "threads": threads}


def query_settings_only(login_text):
    """The login text's account and query settings alone: its login stores them and ends."""
    text = json.loads(login_text)
    return json.dumps({k: v for k, v in text.items()
                       if k.startswith("Query") or k in ("UserName", "Password")})


class Fork:
    """One fork, made once: the child's side tells the parent what its call returned."""

    def __init__(self, step=None):
        self.lock = threading.Lock()
        self.armed = False
        self.child = None
        self.step = step
        self.read_end, self.write_end = os.pipe()

    def arm(self):
        with self.lock:
            self.armed = True

    def __call__(self):
        """Forks if armed: True in the child, which has called python_subscribe."""
        with self.lock:
            if not self.armed:
                return False
            self.armed = False
        child = os.fork()
        if child == 0:
            self.tell(kvr.python_subscribe(SUBSCRIBE, 0))
            if self.step is not None:
                self.tell(self.step())
            return True
        self.child = child
        return False

    def tell(self, returned):
        """In the child: what its call returned."""
        os.write(self.write_end, (json.dumps(returned) + "\n").encode())

    def report(self):
        """In the parent, once forked: the JSON line."""
        deadline = time.monotonic() + CHILD_BOUND
        while self.child is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if self.child is None:
            print(json.dumps({"status": "not forked"}), flush=True)
            return
        found = {"status": child_status(self.child)}
        os.close(self.write_end)
        with os.fdopen(self.read_end) as told:
            found["returned"] = [json.loads(line) for line in told]
        print(json.dumps(found), flush=True)


class Host(kvr.Notify):
    def __init__(self, fork, where):
        super().__init__()
        self.fork = fork
        self.where = where
        self.count = 0

    def OnMarketData(self, data, length):
        self.count += 1
        if self.where == "OnMarketData":
            self.fork()  # the child, on the worker thread, ends when this returns

    def OnLoginSuccess(self):
        if self.where == "OnLoginSuccess":
            self.in_child = self.fork()

    def OnLoginFailed(self, code, msg):
        if self.where == "OnLoginFailed":
            self.msg = msg
            self.in_child = self.fork()

    def OnFinInfoQueryResponse(self, data, length):
        pass  # not the base's, which writes to the standard output the parent reads


def start(host):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    kvr.Notify_Regist(host)


def forked_in_callback(situation, login_text, step=None):
    fork = Fork(CHILD_STEPS.get(step))
    where = situation.split("-")[1]
    host = Host(fork, where)
    if step == "handed-text":
        fork.step = lambda: handed_text(host)
    host.in_child = False
    start(host)
    if step == "sync-query":
        kvr.python_login(query_settings_only(login_text), 0)
        if sync_query() is None:
            print("the parent's request failed", flush=True)
            return 1
    if where == "OnMarketData":
        if kvr.python_login(login_text, 0) != 0:
            print("login failed", flush=True)
            return 1
        fork.arm()
    elif situation.startswith("main-"):
        fork.arm()
        returned = kvr.python_login(login_text, 0)
        if host.in_child:
            fork.tell(returned)
            sys.exit(5)
    else:
        fork.arm()

        def log_in():
            returned = kvr.python_login(login_text, 0)
            if host.in_child:
                fork.tell(returned)
                os._exit(5)

        thread = threading.Thread(target=log_in)
        thread.start()
        thread.join()
    fork.report()
    return 0


def forked_in_signal_handler(login_text):
    fork = Fork()
    start(None)
    kvr.python_login(login_text, 0)  # stores the query settings (it names no gateway)
    in_child = []

    def on_alarm(signum, frame):
        if fork():
            in_child.append(True)

    signal.signal(signal.SIGALRM, on_alarm)
    fork.arm()
    signal.setitimer(signal.ITIMER_REAL, 0.5)
    result = kvr.python_request_fin_info_query_sync(FIN_INFO, 0)
    if in_child:
        fork.tell(None if result is None else "result")
        sys.exit(5)
    fork.report()
    return 0


def forked_after_pushing_login(login_text):
    fork = Fork(lambda: [sync_query(), kvr.python_request_fin_info_query_async(FIN_INFO, 0)])
    start(Host(fork, "after-login"))
    if kvr.python_login(login_text, 0) != 0:
        print("login failed", flush=True)
        return 1
    fork.arm()
    if fork():
        os._exit(5)
    fork.report()
    return 0


def forks_beside_login_loop(count, login_text):
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    start(None)
    kvr.python_close_trace()
    kvr.python_login(login_text, 0)
    if kvr.python_request_fin_info_query_sync(FIN_INFO, 0) is None:
        print("the parent's request failed", flush=True)
        return 1
    # Accounts of 1 MB, which take a while to store, and a CA folder without certificates,
    # which ends each login there: the loop spends much of its time storing the settings.
    text = json.loads(login_text)
    text.update(UserName="u" * 1000000, Password="p" * 1000000, CertPath=tempfile.mkdtemp())
    text = json.dumps(text)
    done = threading.Event()

    def log_in_again_and_again():
        while not done.is_set():
            kvr.python_login(text, 0)

    loop = threading.Thread(target=log_in_again_and_again)
    loop.start()
    statuses = {}
    forks = 0
    try:
        for forks in range(1, int(count) + 1):
            child = os.fork()
            if child == 0:
                os._exit(0 if kvr.python_request_fin_info_query_sync(FIN_INFO, 0) is None else 1)
            status = child_status(child)
            statuses[str(status)] = statuses.get(str(status), 0) + 1
            if status == "hung":
                break
    finally:
        done.set()
        loop.join()
    print(json.dumps({"forks": forks, "statuses": statuses}), flush=True)
    return 0


def forked_during_first_use(what):
    def register_none():
        kvr.Notify_Regist(None)
        return "registered"

    fork = Fork(sync_query if what == "json" else register_none)
    kvr.python_close_cout_log()
    host = Host(fork, "first-use")
    if what == "json":
        kvr.python_init_env()
        # The query settings stay the defaults: the child's request fails its sign-on at once,
        # for want of the CA file.
        first_use = threading.Thread(
            target=kvr.python_login, args=(json.dumps({"CertPath": "/nonexistent/ca"}), 0))
    else:
        # Before python_init_env, which would use the handler first.
        first_use = threading.Thread(target=kvr.Notify_Regist, args=(host,))
    first_use.start()
    # Well inside the preload's wait.
    time.sleep(0.3)
    fork.arm()
    if fork():
        os._exit(5)
    first_use.join()
    fork.report()
    return 0


def main(situation, *args):
    if situation == "signal-during-sync-query":
        return forked_in_signal_handler(*args)
    if situation == "beside-login-loop":
        return forks_beside_login_loop(*args)
    if situation == "after-pushing-login":
        return forked_after_pushing_login(*args)
    if situation.startswith("first-use-"):
        return forked_during_first_use(situation[len("first-use-"):])
    return forked_in_callback(situation, *args)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
