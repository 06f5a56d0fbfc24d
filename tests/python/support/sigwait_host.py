"""A Python host that takes SIGINT as a program of threads often does: blocked in every thread
(the mask is set first, before the module's import, so every thread inherits it) and waited for
with signal.sigwait in a thread of its own. Its Notify raises KeyboardInterrupt on a gateway worker
at the first record. The argument is the login text.

Prints "raised T" when the Notify raises and "sigwait T" when the waiting thread gets SIGINT
(T: time.monotonic()), or "no SIGINT" when none came within 10 s."""
import signal
import sys
import threading
import time

signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})

import kvr_gateway_client as kvr  # noqa: E402

from wait_host import raising_host  # noqa: E402


def main(login_text):
    got = threading.Event()

    def wait_for_sigint():
        signal.sigwait({signal.SIGINT})
        print("sigwait %f" % time.monotonic(), flush=True)
        got.set()

    threading.Thread(target=wait_for_sigint, daemon=True).start()
    kvr.python_close_cout_log()
    kvr.python_init_env()
    kvr.Notify_Regist(raising_host(kvr, KeyboardInterrupt()))
    if kvr.python_login(login_text, 0) != 0:
        print("login failed", flush=True)
        return 1
    if not got.wait(10):
        print("no SIGINT", flush=True)
    kvr.python_logout()
    kvr.python_fini_env()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
