"""A Python host that logs in, receives records and then leaves in the way its first argument
names, without logging out. Prints what it saw; the test reads its output and exit status."""
import os
import sys
import threading
import time

import kvr_gateway_client as kvr
from forked_child import child_status
from host_start import log_in_and_receive


class Host(kvr.Notify):
    def __init__(self, slow):
        super().__init__()
        self.slow = slow
        self.count = 0
        self.in_call = threading.Event()
        self.fork_lock = threading.Lock()
        self.fork_armed = False
        self.child = None

    def OnMarketData(self, data, length):
        kvr.cdata(data, length)
        self.count += 1
        if self.slow:
            self.in_call.set()
            time.sleep(0.5)
        with self.fork_lock:
            forks, self.fork_armed = self.fork_armed, False
        if forks:
            child = os.fork()
            if child != 0:
                self.child = child
            # The child returns from the callback into the library's worker thread.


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
    elif mode == "fork-in-callback":
        with host.fork_lock:
            host.fork_armed = True
        deadline = time.monotonic() + 10
        while host.child is None and time.monotonic() < deadline:
            time.sleep(0.01)
        print("child", child_status(host.child) if host.child else "not forked", flush=True)
    # Leaves with the session (or, after fini, the environment) as it is.
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
