"""A Python host whose Notify raises KeyboardInterrupt or SystemExit(5) on a gateway worker (the
first record only) while the main thread waits in the way the first argument names:

    poll     time.sleep(0.01) in a loop        sleep    time.sleep(60)
    event    threading.Event().wait()          pause    signal.pause() in a loop
    join     joining a thread that sleeps 60 s

The second argument names the exception ("interrupt" or "exit"), the third is the login text,
and a fourth, when given, sets the SIGINT handler first: "ignore" (SIG_IGN), "system"
(SIG_DFL) or "own" (a handler that exits with status 3). Prints "raised T" when the Notify
raises and "woken T" when the main thread's wait ends (T: time.monotonic()), and "still
waiting" if the wait ends without an exception."""
import signal
import sys
import threading
import time

import kvr_gateway_client as kvr

HANDLERS = {"ignore": signal.SIG_IGN, "system": signal.SIG_DFL,
            "own": lambda signum, frame: sys.exit(3)}


class Host(kvr.Notify):
    def __init__(self, exception):
        super().__init__()
        self.exception = exception
        self.raised = False

    def OnMarketData(self, data, length):
        if self.raised:
            return
        self.raised = True
        print("raised %f" % time.monotonic(), flush=True)
        raise self.exception


def pause():
    while True:
        signal.pause()


def poll():
    while True:
        time.sleep(0.01)


def join():
    sleeper = threading.Thread(target=time.sleep, args=(60,), daemon=True)
    sleeper.start()
    sleeper.join()


WAITS = {"poll": poll, "sleep": lambda: time.sleep(60),
         "event": lambda: threading.Event().wait(), "pause": pause, "join": join}


def main(wait, exception, login_text, sigint=None):
    if sigint is not None:
        signal.signal(signal.SIGINT, HANDLERS[sigint])
    kvr.python_close_cout_log()
    kvr.python_init_env()
    host = Host(KeyboardInterrupt() if exception == "interrupt" else SystemExit(5))
    kvr.Notify_Regist(host)
    if kvr.python_login(login_text, 0) != 0:
        print("login failed", flush=True)
        return 1
    try:
        WAITS[wait]()
        print("still waiting", flush=True)
    finally:
        print("woken %f" % time.monotonic(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
