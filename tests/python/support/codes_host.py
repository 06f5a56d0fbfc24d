"""A Python host that meets the library in the situation its first argument names and prints,
as a JSON object on its last line, what each request function returns there (None for the
synchronous query-service request's None; its pointer shows as "result"). The second argument
is a login text for a gateway that accepts it, naming a query service.

    before-init   nothing set up yet                 logged-in     after a login
    before-login  after python_init_env              after-logout  after a login and a logout
    after-fini    after a login and python_fini_env  not-json      logged in; each text is "{"
    no-ca         the login's CertPath is a folder without certificates (the login alone)
    nothing-named           logged in; the texts name nothing (lists of the wrong elements)
    nothing-named-no-login  after python_init_env, the same texts
    fork-child    in the child of os.fork(), the parent logged in
    fork-child-after-query      the same, the parent's query-service request done
    fork-child-during-sign-on   the same, the parent's request on another thread waiting for
                                its sign-on (the service leaves it unanswered)
    fork-child-during-query     the same, the parent's request on another thread inside its
                                query (the service leaves it unanswered)
    after-exit    at interpreter exit, after the module's exit hook ended the session it found
                  logged in; also prints the number of the process's threads before and after
                  the requests
"""
import atexit
import json
import os
import signal
import sys
import threading
import time

# Exit functions run last registered first: these, registered before the module's import, run
# after the module's own.
at_exit = []
atexit.register(lambda: [call() for call in at_exit])

import kvr_gateway_client as kvr  # noqa: E402

from request_texts import FIN_INFO, MDQUERY, NOTHING_NAMED, PLAYBACK, SUBSCRIBE


def ended_in_time(child, seconds=10):
    """Reaps the child; one still running after `seconds` is killed (and reaped) instead."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.waitpid(child, os.WNOHANG)[0] == child:
            return True
        time.sleep(0.05)
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)
    return False


def sync_query(text):
    result = kvr.python_request_fin_info_query_sync(text, 0)
    return None if result is None else "result"


def requests(login_text, not_json=False, nothing_named=False):
    """What each request function returns, the login last: it would change the situation."""
    def text(t, function=None):
        if nothing_named and function in NOTHING_NAMED:
            return NOTHING_NAMED[function]
        return "{" if not_json else t
    found = {
        "python_subscribe": kvr.python_subscribe(text(SUBSCRIBE, "python_subscribe"), 0),
        "python_request_playback":
            kvr.python_request_playback(text(PLAYBACK, "python_request_playback"), 0),
        "python_request_mdquery":
            kvr.python_request_mdquery(text(MDQUERY, "python_request_mdquery"), 0),
        "python_request_fin_info_query_sync": sync_query(text(FIN_INFO)),
        "python_request_fin_info_query_async":
            kvr.python_request_fin_info_query_async(text(FIN_INFO), 0),
    }
    found["python_login"] = kvr.python_login(text(login_text), 0)
    return found


def threads():
    return len(os.listdir("/proc/self/task"))


def after_exit(login_text):
    before = threads()
    found = requests(login_text)
    print("threads %d then %d" % (before, threads()), flush=True)
    print(json.dumps(found), flush=True)


def main(situation, login_text):
    kvr.python_close_cout_log()
    if situation != "before-init":
        kvr.python_init_env()
    if situation in ("logged-in", "after-logout", "after-fini", "not-json", "nothing-named",
                     "after-exit") or situation.startswith("fork-child"):
        assert kvr.python_login(login_text, 0) == 0
    if situation == "after-logout":
        kvr.python_logout()
    elif situation == "after-fini":
        kvr.python_fini_env()
    elif situation == "no-ca":
        text = json.loads(login_text)
        text["CertPath"] = os.path.dirname(os.path.abspath(__file__))
        print(json.dumps({"python_login": kvr.python_login(json.dumps(text), 0)}))
        return 0
    elif situation == "after-exit":
        at_exit.append(lambda: after_exit(login_text))
        return 0
    elif situation.startswith("fork-child"):
        if situation == "fork-child-after-query":
            assert sync_query(FIN_INFO) == "result"
        elif situation != "fork-child":
            parent = threading.Thread(target=sync_query, args=(FIN_INFO,), daemon=True)
            parent.start()
            time.sleep(1)  # inside its sign-on or its query
        child = os.fork()
        if child == 0:
            try:
                print(json.dumps(requests(login_text)), flush=True)
            finally:
                os._exit(0)
        assert ended_in_time(child), "the child did not end within 10 s: killed"
        return 0
    print(json.dumps(requests(login_text, not_json=situation == "not-json",
                              nothing_named=situation.startswith("nothing-named"))), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
