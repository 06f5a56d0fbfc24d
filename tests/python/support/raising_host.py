"""A Python host whose OnMarketData raises for every record, with the library's log off (as the
shipped example runs). The first argument is the number of records to wait for, the second the
login text. Writes "logging out" to standard error before it logs out, then prints how many
calls raised."""
import sys

import kvr_gateway_client as kvr

from host_start import log_in_and_receive


class Raising(kvr.Notify):
    def __init__(self):
        super().__init__()
        self.count = 0

    def OnLoginSuccess(self):
        pass

    def OnMarketData(self, data, length):
        self.count += 1
        raise ValueError("record %d" % self.count)


def main(records, login_text):
    host = Raising()
    if not log_in_and_receive(host, login_text, records=int(records), timeout=30):
        return 1
    print("logging out", file=sys.stderr, flush=True)
    kvr.python_logout()
    print("raised", host.count, flush=True)
    kvr.python_fini_env()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
