"""A Python host whose session the data server ends after its login, once or twice (its second
argument), so that the session logs in again by itself each time; during the first of these
relogins it logs in with a second text, from inside one of the relogin's callbacks on the
heartbeat thread or beside it on a thread of its own (its first argument says where). Prints what
it saw as one JSON object."""
import json
import sys
import threading
import time

import kvr_gateway_client as kvr
from request_texts import SUBSCRIBE


class Host(kvr.Notify):
    def __init__(self, where, text):
        super().__init__()
        self.where = where
        self.text = text
        self.changed = threading.Condition()
        self.armed = False
        self.relogin_failed = False  # an attempt of the relogin failed
        self.records = 0
        self.reconnects = 0
        self.no_connections = 0
        self.login = None  # the second login's result, and whether it ran on the main thread

    def wait(self, predicate, timeout=10):
        with self.changed:
            return self.changed.wait_for(predicate, timeout)

    def log_in_from(self, where):
        """The second login, once, from `where`."""
        with self.changed:
            if not self.armed or where != self.where:
                return
            self.armed = False
        result = kvr.python_login(self.text, 0)
        with self.changed:
            self.login = [result, threading.current_thread() is threading.main_thread()]
            self.changed.notify_all()

    def OnLoginSuccess(self):
        self.log_in_from("in-login-success")

    def OnLoginFailed(self, code, msg):
        with self.changed:
            self.relogin_failed = self.relogin_failed or self.armed
            self.changed.notify_all()
        self.log_in_from("in-login-failed")

    def OnReconnect(self):
        self.log_in_from("in-reconnect")
        with self.changed:
            self.reconnects += 1
            self.changed.notify_all()

    def OnNoConnections(self):
        self.log_in_from("in-no-connections")
        with self.changed:
            self.no_connections += 1
            self.changed.notify_all()

    def OnMarketData(self, data, length):
        kvr.cdata(data, length)
        with self.changed:
            self.records += 1
            self.changed.notify_all()


def main(where, relogins, first_text, second_text):
    host = Host(where, second_text)
    kvr.python_close_cout_log()
    kvr.python_init_env()
    kvr.Notify_Regist(host)

    def beside():
        # Once the relogin's first attempt was refused, while the discovery server holds its
        # next one back.
        if host.wait(lambda: host.relogin_failed):
            time.sleep(0.3)
            host.log_in_from("beside")

    thread = threading.Thread(target=beside, daemon=True)
    if where == "beside":
        thread.start()
    seen = {"first login": kvr.python_login(first_text, 0)}
    with host.changed:
        host.armed = True

    def reconnected(n):
        """The n-th OnReconnect came, and records after it."""
        if not host.wait(lambda: host.reconnects >= n):
            return False
        records = host.records
        return host.wait(lambda: host.records >= records + 50)

    seen["first relogin"] = reconnected(1)
    if thread.is_alive():
        thread.join(10)
    seen["second login"] = host.login
    if relogins == "2":
        seen["second relogin"] = seen["first relogin"] and reconnected(2)
    seen["no connections"] = host.no_connections
    seen["subscribe"] = kvr.python_subscribe(SUBSCRIBE, 0)
    print(json.dumps(seen), flush=True)
    kvr.Notify_Regist(None)
    kvr.python_logout()
    kvr.python_fini_env()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
