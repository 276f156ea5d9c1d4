// Shared harness of the benchmarks: every benchmark measures one library
// operation and its floor (the bare primitives the operation cannot do
// without) in the same run, interleaved, so that a noisy machine slows both
// alike and their ratio still holds.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvo_bench {

using Clock = std::chrono::steady_clock;

inline double Nanos(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::nano>(b - a).count();
}

// Per-operation samples (nanoseconds per operation) of one benchmark run.
struct Samples {
  std::vector<double> library;
  std::vector<double> floor;
};

// Stores the outcome of a benchmark (the medians of its samples) for the
// summary table and reports them as counters. Called at the end of every
// run; the last run of a benchmark (the one with the most iterations) wins.
void Report(benchmark::State& state, const std::string& operation,
            const Samples& samples, double target);

// Stops the whole program with a message: a benchmark whose operation
// fails measures nothing worth printing.
[[noreturn]] void Fail(const std::string& what);

// Runs `batch` library calls, then `batch` floor calls (the other way round
// on every second iteration), and takes each batch's time per call as one
// sample. For operations short enough that a clock read per call would
// distort them.
template <class Library, class Floor>
void Paired(benchmark::State& state, const std::string& operation,
            double target, int batch, Library&& library, Floor&& floor) {
  Samples s;
  bool library_first = true;
  for (auto _ : state) {
    double lib_ns = 0, floor_ns = 0;
    for (int side = 0; side < 2; ++side) {
      const bool run_library = (side == 0) == library_first;
      const auto t0 = Clock::now();
      if (run_library) {
        for (int i = 0; i < batch; ++i) library();
      } else {
        for (int i = 0; i < batch; ++i) floor();
      }
      const double ns = Nanos(t0, Clock::now());
      (run_library ? lib_ns : floor_ns) = ns;
    }
    library_first = !library_first;
    s.library.push_back(lib_ns / batch);
    s.floor.push_back(floor_ns / batch);
    state.SetIterationTime((lib_ns + floor_ns) * 1e-9);
  }
  Report(state, operation, s, target);
}

// Minimum run time per benchmark in seconds (ORVO_BENCH_MIN_TIME, default
// 0.5).
double MinTime();

// Runs the registered benchmarks and prints the summary table; also appends
// its rows to the file named by ORVO_BENCH_ROWS (tab-separated: operation,
// library ns, floor ns, target) when that is set. Returns the exit code.
int RunAll(int argc, char** argv);

}  // namespace orvo_bench
