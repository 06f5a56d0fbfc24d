#!/usr/bin/env bash
# Sanitizer suites and fuzzers, each in a build folder of its own.
#
#   scripts/sanitize.sh address [ctest args]   whole suite under AddressSanitizer+UBSan (build-asan)
#   scripts/sanitize.sh thread  [ctest args]   whole suite under ThreadSanitizer (build-tsan)
#   scripts/sanitize.sh fuzz [seconds] [target...]
#                                              each fuzz target for `seconds` (default 180) with
#                                              libFuzzer (build-fuzz, clang)
#   scripts/sanitize.sh seeds [target...]      writes the seed corpora (tests/fuzz/corpus) again
#
# The suites fail on any sanitizer report, in a test or in a process it started (the test
# gateway), apart from the third-party reports that scripts/sanitizers/*.supp suppress, each
# with its reason. Everything is instrumented, protobuf's generated code included (it builds in
# the same time either way); Debian's protobuf, gRPC, ACE and OpenSSL libraries are not.
#
# The compiler is clang when installed, else gcc; set CC and CXX to choose (the first configure
# of a folder fixes it). KVR_JOBS sets the build's parallel jobs (default: all processors),
# KVR_TEST_JOBS the tests run at once (default: all processors, half of them under TSan).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
supp=$root/scripts/sanitizers
jobs=${KVR_JOBS:-$(nproc 2>/dev/null || echo 2)}

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

# configure <folder> <cmake options...>
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake "$dir" >/dev/null
    return
  fi
  if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null; then
    export CC=clang CXX=clang++
  fi
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DKVR_BUILD_BENCHMARKS=OFF -DKVR_BUILD_EXAMPLES=OFF -DKVR_ASSERTIONS=ON "$@"
}

# Options for every sanitized process, children included. Reports stop the process (ASan,
# UBSan) or make it exit non-zero at its end (TSan, LeakSanitizer).
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1:halt_on_error=0"

# The shared sanitizer runtime(s) of the compiler that built folder $1, for preloading into a
# host the build does not make (the Python interpreter).
preload_runtime() {
  local cxx
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt")
  if "$cxx" --version | grep -q clang; then
    "$cxx" -print-file-name=libclang_rt.asan-x86_64.so
  else
    echo "$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libubsan.so)"
  fi
}

# run_tests <folder> <junit file> <ctest args...>: every test's whole output goes into the JUnit
# file, so reports from passing tests and from child processes are found as well.
run_tests() {
  local dir=$1 junit=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --output-junit "$junit" \
    --test-output-size-passed 16000000 --test-output-size-failed 16000000 "$@"
}

run_suite() {
  local mode=$1
  shift
  local dir=build-asan
  [ "$mode" = thread ] && dir=build-tsan
  bash scripts/install-deps.sh
  configure "$dir" -DKVR_SANITIZE="$mode"
  local start=$SECONDS
  cmake --build "$dir" -j "$jobs"
  echo "-- build: $((SECONDS - start)) s"

  # ThreadSanitizer makes each test several times slower and hungrier; half as many at once
  # leaves the tests with time bounds (a 20 MiB frame within its send time-out) their margin.
  test_jobs=${KVR_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
  [ "$mode" = thread ] && [ -z "${KVR_TEST_JOBS:-}" ] && test_jobs=$(((test_jobs + 1) / 2))
  local status=0 junits=("$root/$dir/sanitize-junit.xml")
  start=$SECONDS
  run_tests "$dir" "${junits[0]}" -E '^python_' "$@" || status=$?
  # The Python front end's tests run in Debian's interpreter, which is not instrumented: it
  # loads the library with the runtime preloaded, and its own allocations, most of which it
  # never frees, are not leak-checked. clang's ThreadSanitizer runtime cannot be preloaded.
  # (Extra ctest arguments pick among the other tests.)
  if [ "$mode" = address ] && [ $# -eq 0 ]; then
    junits+=("$root/$dir/sanitize-junit-python.xml")
    LD_PRELOAD=$(preload_runtime "$dir") ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
      run_tests "$dir" "${junits[1]}" -R '^python_' || status=$?
  elif [ "$mode" = thread ]; then
    echo "-- the Python front end's tests are not run under ThreadSanitizer"
  fi
  echo "-- tests: $((SECONDS - start)) s"
  for junit in "${junits[@]}"; do
    /usr/bin/python3 "$supp/scan_reports.py" "$junit" || status=1
  done
  if [ "$status" -ne 0 ]; then
    echo "sanitize $mode: FAILED"
  else
    echo "sanitize $mode: clean"
  fi
  return "$status"
}

run_fuzzers() {
  local seconds=${1:-180}
  [ $# -gt 0 ] && shift
  local dir=build-fuzz
  if ! command -v clang++ >/dev/null; then
    echo "fuzzing needs clang (scripts/install-deps.sh installs it)" >&2
    return 1
  fi
  bash scripts/install-deps.sh
  CC=clang CXX=clang++ configure "$dir" -DKVR_SANITIZE=address -DKVR_FUZZ=ON
  cmake --build "$dir" -j "$jobs" --target kvr_fuzzers

  local targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then
    for binary in "$dir"/fuzzers/fuzz_*; do targets+=("${binary##*/fuzz_}"); done
  fi
  # A short quarantine: freed memory is reused sooner, and fresh pages (which a long one keeps
  # asking for) cost more here than every other part of a run; a use after free within an input
  # is still caught.
  export ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=16"
  local failed=() summary=()
  for target in "${targets[@]}"; do
    # New inputs go to the build folder's corpus; the repository's is only read.
    local work=$dir/fuzz-corpus/$target artifacts=$dir/fuzz-artifacts/$target/
    local log=$dir/fuzz-logs/$target.log
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    # A target's own libFuzzer flags, if any: tests/fuzz/<target>_fuzz.options, '#' lines aside.
    local options=()
    if [ -f "tests/fuzz/${target}_fuzz.options" ]; then
      read -r -a options < <(grep -v '^#' "tests/fuzz/${target}_fuzz.options" | tr '\n' ' ') || true
    fi
    echo "== fuzz $target for $seconds s ${options[*]}"
    local status=0
    "$dir/fuzzers/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      "${options[@]}" -artifact_prefix="$artifacts" "$work" "tests/fuzz/corpus/$target" \
      >"$log" 2>&1 || status=$?
    local done_line execs rate
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    summary+=("$(printf '%-16s execs %-10s exec/s %-7s %s' "$target" "${execs:-?}" "${rate:-?}" \
      "$(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*')")")
    if [ "$status" -ne 0 ]; then
      failed+=("$target")
      tail -40 "$log"
      echo "fuzz $target found a failure: $log, input in $artifacts. Once mended, add the input to"
      echo "tests/fuzz/corpus/$target/ so the suite replays it."
    fi
  done
  printf '%s\n' "${summary[@]}"
  if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: failures in ${failed[*]}"
    return 1
  fi
}

write_seeds() {
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs" --target kvr_fuzz_seeds
  build/tests/kvr_fuzz_seeds tests/fuzz/corpus "$@"
}

[ $# -ge 1 ] || usage
mode=$1
shift
case "$mode" in
  address | thread) run_suite "$mode" "$@" ;;
  fuzz) run_fuzzers "$@" ;;
  seeds) write_seeds "$@" ;;
  *) usage ;;
esac
