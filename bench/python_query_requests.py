#!/usr/bin/env python3
"""Query-service requests a second through the extension module, against the tests' query
service over loopback: the synchronous and the asynchronous request, over plain text and TLS,
each alone in its process and beside a C++ part of the process that holds one client of the
query factory signed on to a service of its own (bench/query_holder.cpp; another service, so
that the requests' connections are not shared with its one). Each request signs on with a client of its own
(a new connection) and runs one query of one record; the asynchronous one hands its response to
a Notify method that does nothing. Each configuration runs in a process of its own, the runs of
all configurations taking turns, and the median of the runs is shown, with the ratio of each
request alone to the same beside the held client (1.0: a request costs no more than beside a
client that keeps the query machinery running).

    /usr/bin/python3 bench/python_query_requests.py [--build build] [--requests 300]
                                                    [--runs 5]

It needs the tests' query service (tests/python) and the holder (bench) built.
"""
import argparse
import ctypes
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
WARM_UP = 20
QUERY = json.dumps({"DataType": 5, "Params": {"k": "v"}, "ZARQSecurityIDs": ["A"]})


def start_service(build, ca_file=None):
    """The tests' query service, over TLS with its CA written to ca_file, else in plain text."""
    service = subprocess.Popen(
        [str(build / "tests" / "python" / "kvr_test_query_server")] +
        (["--tls", str(ca_file)] if ca_file else []),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = None
    for line in service.stdout:
        if line.startswith("port query "):
            port = int(line.split()[2])
        if line.strip() == "ready":
            break
    return service, "127.0.0.1:%d" % port


def run(build, holder, address, ca_file, held_address, requests):
    """One configuration in this process: its requests a second, sync and async."""
    sys.path.insert(0, str(build / "python"))
    import kvr_gateway_client as kvr

    class Quiet(kvr.Notify):
        def OnFinInfoQueryResponse(self, data, length):
            pass

    tls = bool(ca_file)
    with tempfile.TemporaryDirectory() as folder:
        os.chdir(folder)
        kvr.python_init_env()
        kvr.python_close_cout_log()
        kvr.python_close_file_log()
        kvr.python_close_trace()
        # The gateway login fails (no folder of certificates); its text's query settings stay.
        kvr.python_login(json.dumps({"UserName": "bench", "Password": "pw",
                                     "QueryAddress": address, "QuerySSL": tls,
                                     "QueryCert": ca_file or "", "CertPath": folder + "/none"}),
                         0)
        if held_address != "-" and ctypes.CDLL(str(holder)).hold_signed_on_client(
                held_address.encode(), 0, b"") != 1:
            raise SystemExit("the held client did not sign on")
        kvr.Notify_Regist(Quiet())
        asks = {"sync": lambda: kvr.python_request_fin_info_query_sync(QUERY, 0) is not None,
                "async": lambda: kvr.python_request_fin_info_query_async(QUERY, 0) == 1}
        for _ in range(WARM_UP):
            asks["sync"]()
        figures = {}
        for form, ask in asks.items():
            start = time.perf_counter()
            for _ in range(requests):
                if not ask():
                    raise SystemExit("a %s request failed" % form)
            figures[form] = requests / (time.perf_counter() - start)
        kvr.Notify_Regist(None)
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--holder", help="the holder library (default: the build's)")
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--one", nargs=3, metavar=("ADDRESS", "CA_FILE", "HELD_ADDRESS"),
                        help="(used internally)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    holder = pathlib.Path(args.holder or build / "bench" / "libkvr_query_holder.so").resolve()
    if args.one:
        address, ca_file, held_address = args.one
        run(build, holder, address, ca_file if ca_file != "-" else "", held_address,
            args.requests)
        return
    os.environ.setdefault("ZARQ_VANTREL_ENCODE_KEY", os.urandom(8).hex())
    print("load: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    with tempfile.TemporaryDirectory() as folder:
        ca_file = str(pathlib.Path(folder) / "query-ca.crt")
        plain, plain_address = start_service(build)
        tls, tls_address = start_service(build, ca_file)
        held, held_address = start_service(build)
        configurations = [(transport, beside) for transport in ("plain", "tls")
                          for beside in ("alone", "held")]
        rates = {c: {"sync": [], "async": []} for c in configurations}
        try:
            for _ in range(args.runs):
                for transport, beside in configurations:
                    address, ca = ((plain_address, "-") if transport == "plain"
                                   else (tls_address, ca_file))
                    done = subprocess.run([sys.executable, __file__, "--build", str(build),
                                           "--holder", str(holder), "--requests",
                                           str(args.requests), "--one", address, ca,
                                           held_address if beside == "held" else "-"],
                                          check=True, stdout=subprocess.PIPE, text=True)
                    figures = json.loads(done.stdout.strip().splitlines()[-1])
                    for form, rate in figures.items():
                        rates[(transport, beside)][form].append(rate)
        finally:
            for service in (plain, tls, held):
                service.stdin.close()
                service.wait()
    print("%-6s %-6s %-6s %12s %s" % ("", "", "", "requests/s", "(runs)"))
    for (transport, beside), forms in rates.items():
        for form, runs in forms.items():
            print("%-6s %-6s %-6s %12.0f (%s)" % (transport, beside, form, statistics.median(runs),
                                                   " ".join("%.0f" % r for r in runs)))
    for transport in ("plain", "tls"):
        for form in ("sync", "async"):
            alone = statistics.median(rates[(transport, "alone")][form])
            held = statistics.median(rates[(transport, "held")][form])
            print("%s %s: alone / beside a held client = %.2f" % (transport, form, alone / held))


if __name__ == "__main__":
    main()
