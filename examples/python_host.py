#!/usr/bin/env python3
"""A Python host of the gateway client: logs in through a discovery server, subscribes to stock
snapshots of a few securities and prints the records it receives, then logs out.

    python_host.py --discovery HOST:PORT --ca-folder DIR [--user NAME] [--seconds N]

The password comes from KVR_EXAMPLE_PASSWORD and the encode key from ZARQ_VANTREL_ENCODE_KEY;
neither is ever built in.
"""
import argparse
import json
import os
import sys
import threading
import time

import kvr_gateway_client as kvr

SECURITIES = ["600000.SH", "000001.SZ", "600519.SH"]
STOCK_SNAPSHOT = 1  # EMarketDataType


class Printer(kvr.Notify):
    """Prints the first records in full and then a count per second."""

    def __init__(self, shown):
        super().__init__()
        self.shown = shown
        self.count = 0
        self.lock = threading.Lock()

    def OnMarketData(self, data, length):
        # The bytes are valid during the call only: read them now.
        record = json.loads(kvr.cdata(data, length))
        with self.lock:
            self.count += 1
            if self.count <= self.shown:
                stock = record.get("mdStock", {})
                print("record %s time %s: %s" % (stock.get("ZARQSecurityID"),
                                                 stock.get("MDTime"), json.dumps(record)[:120]))

    def OnLoginSuccess(self):
        print("logged in")

    def OnLoginFailed(self, code, msg):
        print("login failed: %d" % code)

    def OnReconnect(self):
        print("reconnected")

    def OnNoConnections(self):
        print("no connection left")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--discovery", required=True, help="HOST:PORT of the discovery server")
    parser.add_argument("--ca-folder", required=True, help="folder of trusted CA certificates")
    parser.add_argument("--user", default="demo")
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    password = os.environ.get("KVR_EXAMPLE_PASSWORD")
    if not password:
        sys.exit("set KVR_EXAMPLE_PASSWORD")
    host, port = args.discovery.rsplit(":", 1)

    # Before init, so that init's settings lines stay off the console with the rest of the log.
    kvr.python_close_cout_log()
    kvr.python_init_env()
    printer = Printer(shown=5)
    kvr.Notify_Regist(printer)
    login = {"UserName": args.user, "Password": password, "MainServerIP": host,
             "MainServerPort": int(port), "CertPath": args.ca_folder,
             "BackServer": [{"IP": host, "Port": int(port)}]}
    code = kvr.python_login(json.dumps(login), 0)
    if code != 0:
        print("login: %d %s" % (code, kvr.python_get_error_code_value(code)
                                .encode("utf-8", "surrogateescape").decode("gb2312", "replace")))
        kvr.python_fini_env()
        return 1

    subscribe = {"DataType": 2,  # ADD
                 "ZARQSecurityIDs": [{"ZARQSecurityID": s, "EMarketDataType": STOCK_SNAPSHOT}
                                     for s in SECURITIES]}
    print("subscribe: %d" % kvr.python_subscribe(json.dumps(subscribe), 0))
    last = 0
    for second in range(1, args.seconds + 1):
        time.sleep(1)
        with printer.lock:
            count = printer.count
        print("second %d: %d records (%d in all)" % (second, count - last, count))
        last = count

    kvr.python_logout()
    kvr.Notify_Regist(None)
    kvr.python_fini_env()
    return 0 if last > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
