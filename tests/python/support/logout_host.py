"""A Python host whose Notify logs out in its first data callback and then subscribes, while the
main thread, once that logout has returned, subscribes or logs in again (the first argument
names which). Prints the codes both got; the test reads them and the exit status."""
import json
import sys
import threading
import time

import kvr_gateway_client as kvr

SUBSCRIBE = json.dumps({"ZARQSecurityIDs": [{"ZARQSecurityID": "600000.SH",
                                             "EMarketDataType": 1}]})


class Host(kvr.Notify):
    def __init__(self):
        super().__init__()
        self.lock = threading.Lock()
        self.fired = False
        self.logged_out = threading.Event()
        self.main_called = threading.Event()
        self.requested = threading.Event()
        self.code = None

    def OnMarketData(self, data, length):
        with self.lock:
            if self.fired:
                return
            self.fired = True
        kvr.python_logout()
        self.logged_out.set()
        if self.main_called.wait(10):
            time.sleep(0.3)  # the main thread's call waits for the destruction meanwhile
        self.code = kvr.python_subscribe(SUBSCRIBE, 0)
        self.requested.set()


def main(call, login_text):
    kvr.python_close_cout_log()
    kvr.python_init_env()
    host = Host()
    kvr.Notify_Regist(host)
    if kvr.python_login(login_text, 0) != 0:
        print("login failed")
        return 1
    if not host.logged_out.wait(10):
        print("no record")
        return 1
    host.main_called.set()
    if call == "login":
        code = kvr.python_login(login_text, 0)
    else:
        code = kvr.python_subscribe(SUBSCRIBE, 0)
    # On a line of its own: the base Notify prints the callbacks it gets without a line end.
    print("\nresult main=%s callback=%s" % (code, host.code if host.requested.wait(10) else None),
          flush=True)
    kvr.Notify_Regist(None)
    kvr.python_logout()
    kvr.python_fini_env()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
