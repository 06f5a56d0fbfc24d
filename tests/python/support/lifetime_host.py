"""A Python host that drives the module from several threads and from inside its callbacks, run
as a child process by test_lifetime.py:

  lifetime_host.py race LOGIN_TEXT SECONDS
  lifetime_host.py fini-in-callback CALLBACK LOGIN_TEXT
  lifetime_host.py after-fini LOGIN_TEXT
  lifetime_host.py fini-race LOGIN_TEXT
  lifetime_host.py task-id-race SECONDS
  lifetime_host.py query-fini-race QUERY_LOGIN_TEXT SECONDS
  lifetime_host.py login-fini-race LOGIN_TEXT SECONDS

It prints what it saw and exits with 0 when every check held."""
import json
import os
import pathlib
import random
import re
import sys
import threading
import time

import kvr_gateway_client as kvr

from request_texts import FIN_INFO, MDQUERY, SUBSCRIBE

PLAYBACK = json.dumps({"StartTime": "20250102093000000", "EndTime": "20250102150000000",
                       "ZARQSecurityIDs": [{"ZARQSecurityID": "600000.SH",
                                            "EMarketDataType": 1}]})

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("check failed:", text, flush=True)


def without_backup(login_text):
    """The same login without backup servers: refused at once (-1022), and the client ends."""
    text = json.loads(login_text)
    del text["BackServer"]
    return json.dumps(text)


def start_env():
    kvr.python_close_cout_log()
    kvr.python_init_env()


class Counter(kvr.Notify):
    def __init__(self):
        super().__init__()
        self.records = 0

    def OnMarketData(self, data, length):
        kvr.cdata(data, length)
        self.records += 1


def race(login_text, seconds):
    """Requests on several threads while one thread logs in, then logs out or fails a login
    (which ends the client), and another logs out at random. With a session first: requests run
    while one is up (on a client that is not logged in each would start a relogin that keeps the
    next login from its session). Then without one: requests all the time, each making a client
    when there is none, while logins fail at once and logouts follow each other closely. Every
    call must return an int code, 0 or negative."""
    start_env()
    kvr.python_open_response_callback()  # the market-data query answers through Notify
    notify = Counter()
    kvr.Notify_Regist(notify)
    stop = threading.Event()
    up = threading.Event()
    without_session = threading.Event()
    results = []  # list.append is atomic
    logins = []

    def requests(calls):
        while not stop.is_set():
            if not (up.is_set() or without_session.is_set()):
                time.sleep(0.001)
                continue
            for call in calls:
                results.append(call())

    def log_in():
        rng = random.Random(3)
        i = 0
        while not stop.is_set():
            if without_session.is_set():
                results.append(kvr.python_login(without_backup(login_text), 0))
                continue
            code = kvr.python_login(login_text, 0)
            results.append(code)
            if code == 0:
                logins.append(code)
                up.set()
            time.sleep(0.05 + rng.random() * 0.25)
            if i % 2 == 0:
                kvr.python_logout()
            else:
                results.append(kvr.python_login(without_backup(login_text), 0))
            up.clear()
            i += 1

    def log_out():
        rng = random.Random(7)
        while not stop.is_set():
            if without_session.is_set():
                time.sleep(rng.random() * 0.004)
                kvr.python_logout()
                continue
            time.sleep(0.1 + rng.random() * 0.4)
            # During a login too, once one has succeeded.
            if up.is_set() or (logins and rng.random() < 0.125):
                kvr.python_logout()

    subscribe = lambda: kvr.python_subscribe(SUBSCRIBE, 0)
    playback = lambda: kvr.python_request_playback(PLAYBACK, 0)
    mdquery = lambda: kvr.python_request_mdquery(MDQUERY, 0)
    bodies = [(requests, [subscribe]), (requests, [subscribe]), (requests, [playback, mdquery]),
              (requests, [mdquery, subscribe]), (log_in, None), (log_out, None)]
    threads = [threading.Thread(target=body, args=() if calls is None else (calls,))
               for body, calls in bodies]
    for thread in threads:
        thread.start()
    time.sleep(seconds * 0.5)
    session_logins = len(logins)
    session_calls = len(results)
    without_session.set()
    time.sleep(seconds * 0.5)
    stop.set()
    for thread in threads:
        thread.join(30)
        check(not thread.is_alive(), "a thread is still inside a call")
    kvr.python_logout()
    kvr.python_fini_env()
    print("%d calls, %d logins, %d calls without a session"
          % (len(results), session_logins, len(results) - session_calls), flush=True)
    check(session_logins > 0, "no login succeeded")
    check(len(results) > session_calls, "no call without a session")
    check(all(isinstance(r, int) and r <= 0 for r in results),
          "results that are no codes: %r" % sorted({r for r in results
                                                     if not isinstance(r, int) or r > 0}))


class FiniInCallback(kvr.Notify):
    """Calls python_fini_env from inside its callback `name`, once."""

    def __init__(self, name):
        super().__init__()
        self.returned = threading.Event()
        self.started = False
        setattr(self, name, self.fini)

    def fini(self, *args):
        if self.started:
            return
        self.started = True
        kvr.python_fini_env()
        self.returned.set()


def fini_in_callback(callback, login_text):
    start_env()
    kvr.python_open_file_log()  # the refusal is written there
    notify = FiniInCallback(callback)
    kvr.Notify_Regist(notify)
    if callback == "OnQueryResponse":
        kvr.python_open_response_callback()
    if callback == "OnLoginFailed":
        text = json.loads(login_text)
        text["Password"] = "wrong password"
        check(kvr.python_login(json.dumps(text), 0) < 0, "a wrong password logged in")
    else:
        check(kvr.python_login(login_text, 0) == 0, "the login failed")
    if callback == "OnQueryResponse":
        check(kvr.python_request_mdquery(MDQUERY, 0) == 0, "the query failed")
    if callback == "OnPlaybackStatus":
        check(kvr.python_request_playback(PLAYBACK, 0) == 0, "the playback request failed")
    check(notify.returned.wait(10), "python_fini_env did not return inside %s" % callback)
    if not notify.returned.is_set():
        os._exit(3)  # the callback's thread hangs: no orderly exit
    log = pathlib.Path("pid_%d.log" % os.getpid()).read_bytes()
    check(b"fini_env called from inside a callback: refused" in log, "no refusal in the log")
    # Later calls neither block nor fail.
    kvr.Notify_Regist(None)
    kvr.python_logout()
    kvr.python_fini_env()
    start_env()
    check(kvr.python_login(login_text, 0) == 0, "the login after the new init failed")
    kvr.python_logout()
    kvr.python_fini_env()


# 50 MB that a JSON decoder reads to its end before it finds that it is no JSON.
LONG_TEXT = "[" + "0," * (25 * 1024 * 1024)
# A refused call reads no text: it returns in far less than the seconds the decoder takes.
REFUSAL_BOUND = 0.05


def refused_calls(login_text):
    """Each gateway request with its text, and with LONG_TEXT."""
    calls = {
        "python_login": lambda text: kvr.python_login(text or login_text, 0),
        "python_subscribe": lambda text: kvr.python_subscribe(text or SUBSCRIBE, 0),
        "python_request_playback": lambda text: kvr.python_request_playback(text or PLAYBACK, 0),
        "python_request_mdquery": lambda text: kvr.python_request_mdquery(text or MDQUERY, 0),
    }
    for name, call in calls.items():
        for text in (None, LONG_TEXT):
            start = time.monotonic()
            code = call(text)
            took = time.monotonic() - start
            shown = name if text is None else name + " with 50 MB"
            check(code == -2103, "%s gave %r" % (shown, code))
            check(took < REFUSAL_BOUND, "%s took %.3f s" % (shown, took))


def after_fini(login_text):
    """Before the first init and between a fini and the next init every call gives a code at
    once and starts nothing, whatever its text."""
    refused_calls(login_text)
    start_env()
    kvr.python_fini_env()
    refused_calls(login_text)
    kvr.python_logout()
    kvr.python_fini_env()
    start_env()
    check(kvr.python_login(login_text, 0) == 0, "the login after the new init failed")
    check(kvr.python_subscribe(SUBSCRIBE, 0) == 0, "the subscription after the new init failed")
    kvr.python_logout()
    kvr.python_fini_env()


def fini_race(login_text):
    """python_fini_env from three threads at once while records flow and two more threads
    subscribe and query: one ends the set-up, the others return; nothing is delivered after,
    and the next init and login work."""
    start_env()
    notify = Counter()
    kvr.Notify_Regist(notify)
    check(kvr.python_login(login_text, 0) == 0, "the login failed")
    deadline = time.monotonic() + 10
    while notify.records < 50 and time.monotonic() < deadline:
        time.sleep(0.01)
    check(notify.records >= 50, "no records before the finis")
    go = threading.Event()
    stop = threading.Event()
    results = []

    def fini():
        go.wait()
        kvr.python_fini_env()

    def requests():
        while not stop.is_set():
            results.append(kvr.python_subscribe(SUBSCRIBE, 0))
            results.append(kvr.python_request_mdquery(MDQUERY, 0))

    finis = [threading.Thread(target=fini) for _ in range(3)]
    requesters = [threading.Thread(target=requests) for _ in range(2)]
    for thread in requesters + finis:
        thread.start()
    time.sleep(0.2)
    go.set()
    for thread in finis:
        thread.join(30)
        check(not thread.is_alive(), "a fini did not return")
    stop.set()
    for thread in requesters:
        thread.join(30)
        check(not thread.is_alive(), "a request did not return")
    check(all(isinstance(r, int) and r <= 0 for r in results), "results that are no codes")
    delivered = notify.records
    time.sleep(0.3)
    check(notify.records == delivered, "records after the fini")
    start_env()
    kvr.Notify_Regist(notify)
    check(kvr.python_login(login_text, 0) == 0, "the login after the new init failed")
    deadline = time.monotonic() + 10
    while notify.records < delivered + 20 and time.monotonic() < deadline:
        time.sleep(0.01)
    check(notify.records >= delivered + 20, "no records after the new login")
    kvr.python_logout()
    kvr.python_fini_env()


def loop_finis_and_inits(seconds, pause, stop):
    """The main thread's part of a race: fini and init in turn for `seconds`, then `stop`."""
    end = time.monotonic() + seconds
    finis = 0
    while time.monotonic() < end:
        kvr.python_fini_env()
        time.sleep(pause)
        start_env()
        time.sleep(pause)
        finis += 1
    stop.set()
    return finis


def join_all(threads):
    for thread in threads:
        thread.join(30)
        check(not thread.is_alive(), "a thread is still inside a call")


TASK_ID = re.compile(r".+_\d+_\d{14}\.\d{6}_")


def race_finis_and_inits(call, seconds):
    """Three threads make `call` again and again while the main thread ends and sets up the
    module for `seconds`; then the module is ended. Returns the number of finis."""
    stop = threading.Event()

    def loop():
        while not stop.is_set():
            call()

    threads = [threading.Thread(target=loop) for _ in range(3)]
    for thread in threads:
        thread.start()
    finis = loop_finis_and_inits(seconds, 0, stop)
    join_all(threads)
    kvr.python_fini_env()
    return finis


def task_id_race(seconds):
    """Three threads read task ids while the main thread ends and sets up the module again and
    again: each read gives an id or None."""
    start_env()
    ids = []
    nones = []

    def read():
        task_id = kvr.python_get_task_id()
        if task_id is None:
            nones.append(1)
        else:
            ids.append(task_id)

    finis = race_finis_and_inits(read, seconds)
    print("%d finis, %d ids, %d None" % (finis, len(ids), len(nones)), flush=True)
    check(ids and nones, "the reads did not meet both states")
    check(all(TASK_ID.fullmatch(i) for i in ids),
          "reads that are no task ids: %r" % [i for i in ids if not TASK_ID.fullmatch(i)][:5])


def query_fini_race(login_text, seconds):
    """A thread loops over the synchronous query-service request and reads each result while the
    main thread runs fini and init every 5 ms: each result reads whole, or is refused once a fini
    freed it, or is None; a result kept from before a fini is refused."""
    start_env()
    kvr.python_login(login_text, 0)  # stores the query settings
    stop = threading.Event()
    outcomes = {"read": 0, "refused": 0, "None": 0}
    wrong = []
    expected = None

    def ask():
        nonlocal expected
        while not stop.is_set():
            pointer = kvr.python_request_fin_info_query_sync(FIN_INFO, 0)
            if pointer is None:
                outcomes["None"] += 1
                continue
            try:
                text = kvr.cdata(pointer, 4096).encode("utf-8", "surrogateescape").rstrip(b"\0")
            except ValueError:
                outcomes["refused"] += 1
                continue
            outcomes["read"] += 1
            expected = expected or text
            if text != expected:
                wrong.append(text[:80])

    asker = threading.Thread(target=ask)
    asker.start()
    finis = loop_finis_and_inits(seconds, 0.005, stop)
    join_all([asker])
    kept = kvr.python_request_fin_info_query_sync(FIN_INFO, 0)
    check(kept is not None and kvr.cdata(kept, 10).strip().isdigit(), "no result after the race")
    kvr.python_fini_env()
    try:
        kvr.cdata(kept, 10)
        check(False, "a result from before the fini was read after it")
    except ValueError:
        pass
    print("%d finis, outcomes %r" % (finis, outcomes), flush=True)
    check(outcomes["read"] > 0, "no result was read")
    check(not wrong, "results unlike the first: %r" % wrong[:3])


def login_fini_race(login_text, seconds):
    """Three threads log in while the main thread ends and sets up the module again and again:
    a login gives its own outcome, or the code of a set-up undone (-2103) or of a client being
    ended (-2104), never "no client" (-1023), which it gives only when the CA folder holds no
    certificate that loads (here it does)."""
    start_env()
    codes = {}

    def log_in():
        code = kvr.python_login(login_text, 0)
        codes[code] = codes.get(code, 0) + 1

    finis = race_finis_and_inits(log_in, seconds)
    print("%d finis, codes %r" % (finis, codes), flush=True)
    check(codes.get(-2103, 0) > 0 and set(codes) - {-2103}, "the logins did not meet both states")
    check(-1023 not in codes, "logins gave -1023: %r" % codes)


def main(argv):
    mode = argv[1]
    if mode == "race":
        race(argv[2], float(argv[3]))
    elif mode == "fini-in-callback":
        fini_in_callback(argv[2], argv[3])
    elif mode == "after-fini":
        after_fini(argv[2])
    elif mode == "fini-race":
        fini_race(argv[2])
    elif mode == "task-id-race":
        task_id_race(float(argv[2]))
    elif mode == "query-fini-race":
        query_fini_race(argv[2], float(argv[3]))
    elif mode == "login-fini-race":
        login_fini_race(argv[2], float(argv[3]))
    else:
        print("unknown mode", mode)
        return 2
    print("%d failed" % len(failures), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
