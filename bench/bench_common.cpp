/*
 * Collects one result row per operation while the benchmarks run, then prints them all as a
 * Markdown table. Report reduces the samples to medians and stores them under the operation's
 * name; RunAll afterwards walks the names in first-report order and compares each ratio with its
 * target. The rows live in function-local statics without a lock, so reports must come from one
 * thread at a time.
 */
#include "bench_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace orvo_bench {
namespace {

struct Row {
  double library_ns = 0;
  double floor_ns = 0;
  double target = 0;
  size_t samples = 0;
};

// Rows in the order their benchmarks first reported.
std::vector<std::string>& Order() {
  static std::vector<std::string> order;
  return order;
}

std::map<std::string, Row>& Rows() {
  static std::map<std::string, Row> rows;
  return rows;
}

// Takes a copy because nth_element reorders it. For {4, 1, 3, 2} the upper middle is 3 and the
// largest value before it is 2, giving 2.5. No samples give 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  double m = v[mid];
  if (v.size() % 2 == 0) {
    m = (m + *std::max_element(v.begin(), v.begin() + mid)) / 2;
  }
  return m;
}

std::string Human(double ns) {
  char buf[32];
  if (ns < 1e3) {
    std::snprintf(buf, sizeof(buf), "%.0f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(buf, sizeof(buf), "%.2f µs", ns / 1e3);
  } else {
    std::snprintf(buf, sizeof(buf), "%.2f ms", ns / 1e6);
  }
  return buf;
}

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  std::exit(1);
}

void Report(benchmark::State& state, const std::string& operation,
            const Samples& samples, double target) {
  Row row;
  row.library_ns = Median(samples.library);
  row.floor_ns = Median(samples.floor);
  row.target = target;
  row.samples = samples.library.size();
  state.counters["library_ns"] = row.library_ns;
  state.counters["floor_ns"] = row.floor_ns;
  state.counters["ratio"] = row.floor_ns > 0 ? row.library_ns / row.floor_ns : 0;
  // The same benchmark may report several times as its iteration count grows; its name is listed
  // once while its row is replaced.
  if (Rows().find(operation) == Rows().end()) Order().push_back(operation);
  Rows()[operation] = row;
}

double MinTime() {
  const char* env = std::getenv("ORVO_BENCH_MIN_TIME");
  // Text that atof cannot read gives 0, which, like a negative value, falls through to the
  // default.
  if (env && *env) {
    const double v = std::atof(env);
    if (v > 0) return v;
  }
  return 0.5;
}

int RunAll(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n| operation | library | floor | ratio |\n|---|---:|---:|---:|\n");
  FILE* rows = nullptr;
  if (const char* path = std::getenv("ORVO_BENCH_ROWS")) {
    if (*path) rows = std::fopen(path, "a");
  }
  bool missed = false;
  for (const std::string& op : Order()) {
    const Row& r = Rows()[op];
    const double ratio = r.floor_ns > 0 ? r.library_ns / r.floor_ns : 0;
    const bool miss = ratio > r.target;
    missed = missed || miss;
    std::printf("| %s | %s | %s | %.2f%s |\n", op.c_str(), Human(r.library_ns).c_str(),
                Human(r.floor_ns).c_str(), ratio, miss ? " ✗" : "");
    if (rows) {
      std::fprintf(rows, "%s\t%.1f\t%.1f\t%.2f\n", op.c_str(), r.library_ns,
                   r.floor_ns, r.target);
    }
  }
  if (missed) std::printf("\n✗: over its target ratio\n");
  if (rows) std::fclose(rows);
  // A missed target only marks its row; the exit code stays 0.
  return 0;
}

}  // namespace orvo_bench
