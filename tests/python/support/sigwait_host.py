"""A Python host that takes SIGINT as a program of threads often does: blocked in every thread
(the mask is set first, before the module's import, so every thread inherits it) and waited for
with signal.sigwait in a thread of its own. Its Notify raises on a gateway worker, in the way the
first argument names; the second is the login text.

    once            KeyboardInterrupt at the first record, once logged in. Prints "raised T" when the Notify
                    raises and "sigwait T" when the waiting thread gets SIGINT (T:
                    time.monotonic()), or "no SIGINT" when none came within 10 s.
    twice-then-exit KeyboardInterrupt at the first record, again at the first record after the
                    waiting thread took that SIGINT, and SystemExit(4) at the first record after
                    it took the second, while the main thread waits in the way the third
                    argument names (wait_host.WAITS). Prints "sigwait N" for the N-th SIGINT, and
                    "still waiting" if the wait ends without the exit.
    again-to-quit   The waiting thread says "press Ctrl-C again to quit" at the first SIGINT and
                    quits (the main thread returns 3) at the second. The Notify raises
                    KeyboardInterrupt at the first record, and once more at the first record
                    after the prompt, as a user presses Ctrl-C again. Prints "no second SIGINT"
                    when the second does not come within 20 s."""
import signal
import sys
import threading
import time

signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})

import kvr_gateway_client as kvr  # noqa: E402

from wait_host import WAITS, raising_host  # noqa: E402


class Staged(kvr.Notify):
    """Raises exceptions[i] at the first record after the waiting thread took i SIGINTs."""

    def __init__(self, taken, exceptions):
        super().__init__()
        self.taken = taken
        self.exceptions = exceptions
        self.raised = 0

    def OnLoginSuccess(self):
        pass

    def OnMarketData(self, data, length):
        if self.raised < len(self.exceptions) and self.raised == self.taken():
            self.raised += 1
            raise self.exceptions[self.raised - 1]


def log_in(host, login_text):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    kvr.Notify_Regist(host)
    if kvr.python_login(login_text, 0) != 0:
        print("login failed", flush=True)
        return False
    return True


def once(login_text):
    got = threading.Event()

    def wait_for_sigint():
        signal.sigwait({signal.SIGINT})
        print("sigwait %f" % time.monotonic(), flush=True)
        got.set()

    threading.Thread(target=wait_for_sigint, daemon=True).start()
    host = raising_host(kvr, KeyboardInterrupt())
    if not log_in(host, login_text):
        return 1
    host.waiting.set()
    if not got.wait(10):
        print("no SIGINT", flush=True)
    kvr.python_logout()
    kvr.python_fini_env()
    return 0


def twice_then_exit(login_text, wait):
    taken = []

    def wait_for_sigints():
        while True:
            signal.sigwait({signal.SIGINT})
            taken.append(1)
            print("sigwait %d" % len(taken), flush=True)

    threading.Thread(target=wait_for_sigints, daemon=True).start()
    host = Staged(lambda: len(taken), [KeyboardInterrupt(), KeyboardInterrupt(), SystemExit(4)])
    if not log_in(host, login_text):
        return 1
    WAITS[wait]()
    print("still waiting", flush=True)
    return 0


def again_to_quit(login_text):
    prompted = threading.Event()
    quit_ = threading.Event()

    def wait_for_sigints():
        signal.sigwait({signal.SIGINT})
        print("press Ctrl-C again to quit", flush=True)
        prompted.set()
        signal.sigwait({signal.SIGINT})
        quit_.set()

    threading.Thread(target=wait_for_sigints, daemon=True).start()
    host = Staged(lambda: int(prompted.is_set()), [KeyboardInterrupt(), KeyboardInterrupt()])
    if not log_in(host, login_text):
        return 1
    if not quit_.wait(20):
        print("no second SIGINT", flush=True)
        return 0
    print("quitting", flush=True)
    return 3


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    sys.exit({"once": once, "twice-then-exit": twice_then_exit,
              "again-to-quit": again_to_quit}[mode](*args))
