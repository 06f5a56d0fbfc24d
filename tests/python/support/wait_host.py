"""A Python host whose Notify raises KeyboardInterrupt or SystemExit(5) on a gateway worker (the
first record only, held until the login has returned) while the main thread waits in the way
the first argument names:

    poll     time.sleep(0.01) in a loop        sleep    time.sleep(60)
    event    threading.Event().wait()          pause    signal.pause() in a loop
    join     joining a thread that sleeps 60 s lock     a lock it holds already

The second argument names the exception ("interrupt" or "exit"), the third is the login text.
Further arguments set handlers of the program's own:
    sigint=H            the SIGINT handler, set first: "ignore" (SIG_IGN), "system" (SIG_DFL)
                        or "own" (a handler that exits with status 3)
    rtmax=before|after  a handler of SIGRTMAX that prints "SIGRTMAX", set before the module is
                        imported or right after
Prints "raised T" when the Notify raises and "woken T" when the main thread's wait ends (T:
time.monotonic()), and "still waiting" if the wait ends without an exception."""
import importlib
import signal
import sys
import threading
import time

HANDLERS = {"ignore": signal.SIG_IGN, "system": signal.SIG_DFL,
            "own": lambda signum, frame: sys.exit(3)}


def raising_host(kvr, exception):
    """A Notify that raises `exception` at its first record, once `waiting` is set and a little
    later: the records come from the login on, and one raised while python_login runs on the
    main thread ends that login instead of the wait."""
    class Host(kvr.Notify):
        def __init__(self):
            super().__init__()
            self.raised = False
            self.waiting = threading.Event()

        def OnMarketData(self, data, length):
            if self.raised:
                return
            self.raised = True
            self.waiting.wait()
            time.sleep(0.1)  # the main thread is in its wait by then
            print("raised %f" % time.monotonic(), flush=True)
            raise exception
    return Host()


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


def lock():
    held = threading.Lock()
    held.acquire()
    held.acquire()


WAITS = {"poll": poll, "sleep": lambda: time.sleep(60),
         "event": lambda: threading.Event().wait(), "pause": pause, "join": join,
         "lock": lock}


def own_rtmax():
    signal.signal(signal.SIGRTMAX, lambda signum, frame: print("SIGRTMAX", flush=True))


def main(wait, exception, login_text, *options):
    options = dict(option.split("=") for option in options)
    if "sigint" in options:
        signal.signal(signal.SIGINT, HANDLERS[options["sigint"]])
    if options.get("rtmax") == "before":
        own_rtmax()
    # Imported here, so that a handler may come before it.
    kvr = importlib.import_module("kvr_gateway_client")
    if options.get("rtmax") == "after":
        own_rtmax()
    kvr.python_close_cout_log()
    kvr.python_init_env()
    host = raising_host(kvr, KeyboardInterrupt() if exception == "interrupt" else SystemExit(5))
    kvr.Notify_Regist(host)
    if kvr.python_login(login_text, 0) != 0:
        print("login failed", flush=True)
        return 1
    try:
        host.waiting.set()
        WAITS[wait]()
        print("still waiting", flush=True)
    finally:
        print("woken %f" % time.monotonic(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
