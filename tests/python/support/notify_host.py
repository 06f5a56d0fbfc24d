"""A Python host that destroys its registered Notify with delete_Notify while records flow, in
the way its first argument names: from the main thread, or from inside the Notify's own
callback, or from inside its callback in the middle of a run of records that waited for the
worker. The second argument is the login text. Prints how many callbacks came after."""
import sys
import threading
import time

import _kvr_gateway_client as native
import kvr_gateway_client as kvr
from host_start import log_in_and_receive


class Host(kvr.Notify):
    def __init__(self, delete_in_callback, hold_first):
        super().__init__()
        self.delete_in_callback = delete_in_callback
        self.hold_first = hold_first
        self.count = 0
        self.deleted = threading.Event()

    def OnMarketData(self, data, length):
        self.count += 1
        if self.hold_first and self.count == 1:
            time.sleep(0.5)  # the other records wait for the worker meanwhile
        if self.delete_in_callback and not self.deleted.is_set() and self.count >= 20:
            native.delete_Notify(self)
            self.deleted.set()
            # The object stays usable until its callback returns.
            kvr.cdata(data, length)


def main(mode, login_text):
    host = Host(delete_in_callback=mode in ("delete-in-callback", "delete-in-run"),
                hold_first=mode == "delete-in-run")
    if not log_in_and_receive(host, login_text):
        return 1
    if mode == "delete-registered":
        native.delete_Notify(host)
        host.deleted.set()
    print("deleted", host.deleted.wait(10), flush=True)
    # Calls under way when it went may still end; none starts after them.
    time.sleep(0.2)
    count = host.count
    time.sleep(0.5)
    print("calls after", host.count - count, flush=True)
    print("count", host.count, flush=True)
    kvr.python_logout()
    kvr.python_fini_env()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
