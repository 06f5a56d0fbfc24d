#ifndef KVR_BENCH_BENCH_COUNTERS_H
#define KVR_BENCH_BENCH_COUNTERS_H

// Counters the benchmarks report alike. Google Benchmark prints counters in the order of their
// names, so the latency names sort as p50, p99, p99.9; values are in a unit that keeps them
// readable (the console shows 17000 as "17k").
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_counters {

// CPU time of every thread of this process so far.
inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The largest resident set this process has had.
inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Resident memory now.
inline double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  statm >> pages >> pages;
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Memory the heap has handed out and not taken back (small blocks and those it maps alone);
// unlike the resident memory, it falls as soon as something is freed.
inline double heap_in_use_mb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The largest resident memory seen while it runs, read every millisecond: the process's own
// peak (peak_rss_mb) only ever grows, so it cannot tell one run of a program from the next.
class PeakRss {
 public:
  PeakRss()
      : thread_([this] {
          while (!stop_.load()) {
            peak_ = std::max(peak_.load(), rss_mb());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PeakRss() { stop(); }
  PeakRss(const PeakRss&) = delete;
  PeakRss& operator=(const PeakRss&) = delete;
  void stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    thread_.join();
    peak_ = std::max(peak_.load(), rss_mb());
  }
  double mb() const { return std::max(peak_.load(), rss_mb()); }

 private:
  std::atomic<double> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a backlog of records costs while it waits and what stays once it drained: resident
// memory and heap in use marked before the backlog, one and two seconds after it drained and
// after the road closed, reported per record beside the wire bytes and the bare parse.
class BacklogMemory {
 public:
  // Once the backlog has drained: marks the memory one and two seconds later, calls `close`
  // and marks it again.
  template <typename Close>
  void drained_then_closed(Close close) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    after_1s_ = Mark::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    after_2s_ = Mark::now();
    close();
    closed_ = Mark::now();
  }

  void report(benchmark::State& state, const PeakRss& peak, double records, double wire_per_record,
              double parsed_per_record) const {
    const double per_record = (peak.mb() - before_.rss) * 1024 * 1024 / records;
    state.counters["wire_bytes_per_record"] = wire_per_record;
    state.counters["waiting_bytes_per_record"] = per_record;
    state.counters["ratio_to_wire"] = per_record / wire_per_record;
    state.counters["goal_bytes_per_record"] = 2 * wire_per_record + 1024;
    state.counters["bare_parsed_bytes_per_record"] = parsed_per_record;
    state.counters["ratio_to_bare_parsed"] = per_record / parsed_per_record;
    state.counters["peak_rss_mb"] = peak.mb();
    state.counters["rss_before_mb"] = before_.rss;
    state.counters["rss_kept_1s_mb"] = after_1s_.rss - before_.rss;
    state.counters["rss_kept_2s_mb"] = after_2s_.rss - before_.rss;
    state.counters["rss_kept_closed_mb"] = closed_.rss - before_.rss;
    state.counters["heap_kept_1s_mb"] = after_1s_.heap - before_.heap;
    state.counters["heap_kept_2s_mb"] = after_2s_.heap - before_.heap;
    state.counters["heap_kept_closed_mb"] = closed_.heap - before_.heap;
  }

 private:
  struct Mark {
    double rss = 0;
    double heap = 0;
    static Mark now() { return {rss_mb(), heap_in_use_mb()}; }
  };

  const Mark before_ = Mark::now();
  Mark after_1s_, after_2s_, closed_;
};

// "p50(<unit>)", "p99(<unit>)" and "p99.9(<unit>)" of `samples` (nanoseconds, sorted in place),
// each divided by `ns_per_unit`.
template <typename T>
void set_latency_counters(benchmark::State& state, std::vector<T>& samples, double ns_per_unit,
                          const std::string& unit) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
    return static_cast<double>(samples[std::max<size_t>(rank, 1) - 1]) / ns_per_unit;
  };
  state.counters["p50(" + unit + ")"] = at(0.50);
  state.counters["p99(" + unit + ")"] = at(0.99);
  state.counters["p99.9(" + unit + ")"] = at(0.999);
}

}  // namespace bench_counters

#endif
