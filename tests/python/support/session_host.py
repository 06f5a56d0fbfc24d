"""A Python host that logs in, receives records and then leaves in the way its first argument
names, without logging out. Prints what it saw; the test reads its output and exit status."""
import os
import sys
import threading
import time

import kvr_gateway_client as kvr
from host_start import log_in_and_receive


class Host(kvr.Notify):
    def __init__(self, slow):
        super().__init__()
        self.slow = slow
        self.count = 0
        self.in_call = threading.Event()

    def OnMarketData(self, data, length):
        kvr.cdata(data, length)
        self.count += 1
        if self.slow:
            self.in_call.set()
            time.sleep(0.5)


def main(mode, login_text):
    host = Host(slow=mode == "exit-during-callback")
    if not log_in_and_receive(host, login_text):
        return 1
    print("records", host.count >= 20 or host.in_call.is_set(), flush=True)
    if mode == "fini":
        kvr.python_fini_env()
        count = host.count
        time.sleep(0.5)
        print("after fini", host.count - count, flush=True)
    elif mode == "exit-during-callback":
        host.in_call.wait(10)
    elif mode == "fork":
        child = os.fork()
        if child == 0:
            # The child leaves as any Python program does, its exit hooks run.
            return 3
        _, status = os.waitpid(child, 0)
        print("child", os.waitstatus_to_exitcode(status), flush=True)
        count = host.count
        time.sleep(0.5)
        print("after fork", host.count > count, flush=True)
    # Leaves with the session (or, after fini, the environment) as it is.
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
