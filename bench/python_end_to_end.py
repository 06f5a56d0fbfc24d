#!/usr/bin/env python3
"""Records per second from the test gateway over loopback, through the extension module, to a
Python Notify whose OnMarketData parses each record with json.loads(cdata(data, len)); with 1 and
4 workers, and the peak resident memory of the process. Each run is a process of its own. The
gateway pushes stock snapshots as fast as the connection takes them, so the figure is what the
Python side keeps up with. Beside it, in the same process after the run, a bare json.loads loop
over the first texts delivered (the floor of what such a callback can take), and the ratio of the
two, which moves less than the rates on a busy machine (run it a few times all the same: the bare
loop and the run meet different loads). Three records: a tick of a few fields (the gateway's
"size:20", about 150 bytes of JSON, as most ticks are), the benchmark's (about 350 bytes on the
wire, some 1,900 bytes of JSON) and the widest stock snapshot (the gateway's "widest" option, some
6,400 bytes of JSON).

Then the same Notify with the gateway pushing 8,000 records a second: the CPU time of the whole
process per record (every thread, from the first record to the last), beside the CPU time the
bare json.loads loop takes per text.

    /usr/bin/python3 bench/python_end_to_end.py [--build build] [--records 100000]
                                                [--record tick] [--workers 1]

The pipeline's idle stages sleep thread_sleep_time microseconds (1000 here, as in the tests;
KVR_BENCH_THREAD_SLEEP_US changes it; the library's default of 100 makes them spin).
"""
import argparse
import itertools
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
SLEEP_US = int(os.environ.get("KVR_BENCH_THREAD_SLEEP_US", "1000"))
IDS = "+".join("6%05d.SH" % i for i in range(16))
KEPT_TEXTS = 1000
# The gateway's options for each record.
RECORDS = {"tick": "size:20", "benchmark": "size:350", "widest": "widest"}
PACED_RATE = 8000
PACED_SECONDS = 4


def start_gateway(build, folder, market, password):
    """The gateway, its discovery server taking `password` under the library's encode key; its
    data server pushes with the `market` options."""
    subprocess.run(["bash", str(ROOT / "scripts" / "make-demo-certs.sh"), str(folder)], check=True)
    env = dict(os.environ, KVR_TEST_GATEWAY_ENCODE_KEY=os.environ["ZARQ_VANTREL_ENCODE_KEY"],
               KVR_TEST_GATEWAY_PASSWORD=password)
    gateway = subprocess.Popen(
        [str(build / "test_gateway" / "kvr_test_gateway"),
         "--cert", str(folder / "server.crt"), "--key", str(folder / "server.key"),
         "--server", "disc:tls:discovery-login=d1/bench-token",
         "--server", "d1:plain:data-login=bench-token,market=%s/ids:%s/push-at:login/beat:1000"
                     % (market, IDS)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        env=env)
    port = None
    for line in gateway.stdout:
        if line.startswith("port disc "):
            port = int(line.split()[2])
        if line.strip() == "ready":
            break
    threading.Thread(target=lambda: [None for _ in gateway.stdout], daemon=True).start()
    return gateway, port


def bare_loads_rate(texts, seconds=2.0):
    """json.loads over the same texts, round after round, with nothing else: texts per second."""
    count = 0
    start = time.perf_counter()
    while True:
        for text in texts:
            json.loads(text)
        count += len(texts)
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return count / elapsed


def cpu_seconds():
    """CPU time of every thread of this process so far."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def run(build, workers, records, record, rate):
    sys.path.insert(0, str(build / "python"))
    import kvr_gateway_client as kvr

    done = threading.Event()
    counter = itertools.count(1)
    times = {}
    kept = []

    class Parse(kvr.Notify):
        def OnMarketData(self, data, length):
            text = kvr.cdata(data, length)
            json.loads(text)
            n = next(counter)
            if n <= KEPT_TEXTS:
                kept.append(text)
            if n == 1:
                times["first"] = time.perf_counter()
                times["first_cpu"] = cpu_seconds()
            elif n == records:
                times["last"] = time.perf_counter()
                times["last_cpu"] = cpu_seconds()
                done.set()

        def OnLoginSuccess(self):
            pass

    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        os.environ.setdefault("ZARQ_VANTREL_ENCODE_KEY", os.urandom(8).hex())
        password = os.urandom(8).hex()
        market = "push:%d/%s" % (records, RECORDS[record])
        if rate:
            market += "/rate:%d" % rate
        gateway, port = start_gateway(build, folder, market, password)
        os.chdir(folder)
        # Idle pipeline stages sleep instead of spinning on a shared machine.
        (folder / "zarq-vantrel-cpp-config.conf").write_text(
            "thread_sleep_time=%d\n" % SLEEP_US)
        kvr.python_init_env()
        kvr.python_close_cout_log()
        kvr.python_close_trace()
        notify = Parse()
        kvr.Notify_Regist(notify)
        text = {"UserName": "bench", "Password": password, "MainServerIP": "127.0.0.1",
                "MainServerPort": port, "CertPath": str(folder / "ca"), "Thread_Count": workers,
                "BackServer": [{"IP": "127.0.0.1", "Port": port}]}
        if kvr.python_login(json.dumps(text), 0) != 0:
            raise SystemExit("login failed")
        finished = done.wait(600)
        kvr.python_logout()
        kvr.python_fini_env()
        gateway.stdin.close()
        gateway.wait()
    if not finished:
        raise SystemExit("only %d of %d records arrived" % (next(counter) - 1, records))
    per_s = (records - 1) / (times["last"] - times["first"])
    cpu_us = (times["last_cpu"] - times["first_cpu"]) * 1e6 / (records - 1)
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    bare = bare_loads_rate(kept)
    figures = {"record": record, "workers": workers, "records": records}
    if rate:
        # One core runs the bare loop, so its CPU time per text is its wall time.
        figures.update({"paced_per_s": rate, "records_per_s": round(per_s),
                        "cpu_us_per_record": round(cpu_us, 1),
                        "bare_loads_cpu_us": round(1e6 / bare, 1),
                        "ratio_cpu_to_bare": round(cpu_us * bare / 1e6, 2)})
    else:
        figures.update({"records_per_s": round(per_s), "bare_loads_per_s": round(bare),
                        "ratio": round(per_s / bare, 3)})
    figures.update({"json_bytes": round(sum(map(len, kept)) / len(kept)),
                    "peak_rss_mb": round(peak_mb, 1)})
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--record", choices=list(RECORDS), action="append",
                        help="only this record (may be given again)")
    parser.add_argument("--workers", type=int, action="append",
                        help="only this worker count (may be given again)")
    parser.add_argument("--rate", type=int, default=0, help="(used internally)")
    parser.add_argument("--one", action="store_true", help="(used internally)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    if args.one:
        run(build, args.workers[0], args.records, args.record[0], args.rate)
        return
    print("load: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    records = args.record or list(RECORDS)
    worker_counts = args.workers or [1, 4]
    runs = [(record, workers, args.records, 0) for record in records for workers in worker_counts]
    runs += [(record, workers, PACED_RATE * PACED_SECONDS, PACED_RATE)
             for record in records for workers in worker_counts]
    for record, workers, count, rate in runs:
        # The run's figures are its last line; before it the library reports its start.
        done = subprocess.run([sys.executable, __file__, "--one", "--build", str(build),
                               "--records", str(count), "--workers", str(workers), "--record",
                               record, "--rate", str(rate)],
                              check=True, stdout=subprocess.PIPE, text=True)
        print(done.stdout.strip().splitlines()[-1], flush=True)


if __name__ == "__main__":
    main()
