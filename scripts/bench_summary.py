#!/usr/bin/python3
"""Reads the JSON files of the benchmark programs in a folder, prints one table (records/s,
latency p50/p99/p99.9, CPU time of the whole process per 1,000 records, peak memory, the memory
a record waiting behind a slow handler costs, each beside the bare parse of the same records in
the same run) and plots the end-to-end latency percentiles against the push rate into
latency.png beside them.

usage: bench_summary.py FOLDER
"""

import glob
import json
import os
import re
import sys

PERCENTILES = ("p50", "p99", "p99.9")
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
LATENCY_RUN = re.compile(r"BM_EndToEndLatency/rate:(\d+)(?:/sleep_us:(\d+))?")


def latency_ns(counters, percentile):
    for unit, scale in NS_PER_UNIT.items():
        value = counters.get("%s(%s)" % (percentile, unit))
        if value is not None:
            return value * scale
    return None


def show_latency(ns):
    if ns is None:
        return "-"
    return "%.1f µs" % (ns / 1e3) if ns < 1e6 else "%.2f ms" % (ns / 1e6)


def show_rate(per_second):
    if per_second is None:
        return "-"
    return "{:,.0f}".format(per_second)


def show_ratio(ratio):
    return "-" if ratio is None else "%.2f" % ratio


def bare_ratio(counters):
    """The run's figure over the bare parse of the same records in the same run: records/s
    over one core's bare parse, a latency's p50 over the time a bare parse takes a record, the
    memory of a waiting record over that of the record parsed bare."""
    for name in ("ratio_to_bare", "ratio_p50_to_bare", "ratio_to_bare_parsed"):
        if name in counters:
            return counters[name]
    return None


def rows_of(path):
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    for run in report.get("benchmarks", []):
        if run.get("run_type") == "aggregate":
            continue
        counters = run  # Google Benchmark writes user counters beside its own fields
        rate = counters.get("best_records_per_s",
                            counters.get("records_per_s", counters.get("items_per_second")))
        cpu = counters.get("cpu_ms_per_1k")
        peak = counters.get("peak_rss_mb")
        waiting = counters.get("waiting_bytes_per_record")
        kept = counters.get("rss_kept_2s_mb")
        row = [run["name"], show_rate(rate)]
        row += [show_latency(latency_ns(counters, p)) for p in PERCENTILES]
        row.append("-" if cpu is None else "%.1f ms" % cpu)
        row.append("-" if peak is None else "%.1f MB" % peak)
        row.append("-" if waiting is None else "{:,.0f} B".format(waiting))
        row.append(show_ratio(counters.get("ratio_to_wire")))
        row.append("-" if kept is None else "%.1f MB" % kept)
        row.append(show_ratio(bare_ratio(counters)))
        if run.get("error_occurred"):
            row = [run["name"], "error: " + run.get("error_message", "")] + [""] * 10
        yield row, run


def print_table(rows):
    header = ["benchmark", "records/s", "p50", "p99", "p99.9", "CPU/1k records", "peak memory",
              "waiting record", "x wire", "kept 2 s after", "x bare"]
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "  ".join(
        (str(c).ljust(w) if i == 0 else str(c).rjust(w)) for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    print("\nrecords/s: the best of the run's iterations where it has several. CPU/1k records: CPU"
          " time of every thread of the benchmark process per 1,000 records (the test gateway's"
          " own process not included). waiting record: the peak memory above where it stood"
          " before, per record waiting behind a slow handler; x wire: that over the record's"
          " bytes on the wire (a stream's frame shared among its records); kept 2 s after: the"
          " resident memory above where it stood before, 2 s after the last of them was"
          " handled. x bare: the figure over the bare parse of the same records in the same run"
          " (records/s over one core's rate, p50 over the time one record takes, a waiting"
          " record's memory over that of the record parsed).")


def plot_latency(points, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        print("no plot: python3-matplotlib is not installed (scripts/install-deps.sh installs it)")
        return
    points.sort()
    rates = sorted({p[1] for p in points})
    fig, ax = plt.subplots(figsize=(7, 4.5))
    # One colour per percentile, one line style per thread_sleep_time.
    styles = ["-", "--", ":", "-."]
    for s, sleep in enumerate(sorted({p[0] for p in points})):
        runs = [p for p in points if p[0] == sleep]
        for i, name in enumerate(PERCENTILES):
            label = name if sleep is None else "%s, thread_sleep_time %d" % (name, sleep)
            ax.plot([p[1] for p in runs], [p[2][i] / 1e6 for p in runs], marker="o",
                    color="C%d" % i, linestyle=styles[s % len(styles)], label=label)
    ax.set_xscale("log")
    ax.set_yscale("log")
    plain = matplotlib.ticker.FuncFormatter(lambda value, _: "%g" % value)
    ax.set_xticks(rates)
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: "{:,.0f}".format(v)))
    ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.yaxis.set_major_formatter(plain)
    ax.yaxis.set_minor_formatter(plain)
    ax.set_xlabel("push rate (records/s)")
    ax.set_ylabel("latency, gateway send to handler (ms)")
    ax.set_title("End-to-end latency over loopback")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    print("latency plot: " + path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    files = sorted(glob.glob(os.path.join(folder, "*.json")))
    if not files:
        sys.exit("no benchmark results (*.json) in " + folder)
    rows, points = [], []
    for path in files:
        for row, run in rows_of(path):
            rows.append(row)
            match = LATENCY_RUN.match(run["name"])
            latencies = [latency_ns(run, p) for p in PERCENTILES]
            if match and not run.get("error_occurred") and None not in latencies:
                sleep = int(match.group(2)) if match.group(2) else None
                points.append((sleep, int(match.group(1)), latencies))
    print_table(rows)
    if points:
        plot_latency(points, os.path.join(folder, "latency.png"))


if __name__ == "__main__":
    main()
