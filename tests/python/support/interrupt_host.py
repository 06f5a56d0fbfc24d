"""A Python host whose Notify ends the program from inside a callback, in the way its first
argument names: Ctrl-C or sys.exit during a login the server refuses (the callback runs on the
thread of python_login), or sys.exit or KeyboardInterrupt on a gateway worker while the main
thread waits, the last also in the middle of a run of records that waited for the worker. The
second argument is the login text. What is printed after the exception should
have ended the program shows that it did not."""
import os
import signal
import sys
import time

import kvr_gateway_client as kvr


class Host(kvr.Notify):
    def __init__(self, mode):
        super().__init__()
        self.mode = mode
        self.count = 0

    def OnLoginFailed(self, code, msg):
        if self.mode == "ctrl-c-in-login":
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(5)  # the signal's KeyboardInterrupt ends the wait at once
        elif self.mode == "exit-in-login":
            sys.exit(7)

    def OnMarketData(self, data, length):
        if self.mode == "exit-on-worker":
            sys.exit(5)
        elif self.mode == "interrupt-on-worker":
            self.count += 1
            if self.count == 1:  # as one Ctrl-C would: later records find the program ending
                raise KeyboardInterrupt
        elif self.mode == "interrupt-in-run":
            self.count += 1
            if self.count == 1:
                time.sleep(0.5)  # the other records wait for the worker meanwhile
            elif self.count == 10:
                raise KeyboardInterrupt


def main(mode, login_text):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    host = Host(mode)
    kvr.Notify_Regist(host)
    print("login", kvr.python_login(login_text, 0), flush=True)
    end = time.monotonic() + 10
    while time.monotonic() < end:
        time.sleep(0.01)
    print("still running", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
