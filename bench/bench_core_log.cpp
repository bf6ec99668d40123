// The cost of one log line. A typical reliable-UDP line ("data packet %1%
// from %2%..." with a 64-bit id and a C string) is logged in batches, each
// followed by a batch of the same finished line written with a plain fwrite
// and fflush to the same standard error (and, with a log file, appended to the
// same file through a stream kept open), so both see the same machine and the
// same sinks. Counters: log_ns and fwrite_ns per line, ratio_to_fwrite their
// quotient.
//
// Run it with standard error to /dev/null and to a file, e.g.
//   bench_core_log 2>/dev/null
//   bench_core_log 2>/tmp/log-bench.err
// (the log file itself lives in a fresh temporary folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"
#include "vora-rpt/core/vora-log.h"

namespace {

constexpr vora::log_channel rudp_log("RUDP", true);
constexpr const char* line_pattern = "data packet %1% from %2%...";
constexpr int64_t connection_id = 305419896;
constexpr const char* peer_text = "127.0.0.1:45210";

// The line the log writes for the pattern (time, blank, tag, text). The time
// text changes once a second; the baseline keeps the one of its start.
std::string finished_line() {
  return vora::log_time_text() + " RUDP: data packet " + std::to_string(connection_id) + " from " +
         peer_text + "...";
}

// Writes the finished line as the log does, without the log: to the file
// (CR LF) when one is given, then to standard error (LF), each flushed.
class plain_writer {
 public:
  explicit plain_writer(const std::string& file_name) {
    const std::string line = finished_line();
    stderr_record_ = line + "\n";
    file_record_ = line + "\r\n";
    if (!file_name.empty()) {
      file_ = std::fopen(file_name.c_str(), "ab");
      if (file_ == nullptr) throw std::runtime_error("cannot open " + file_name);
    }
  }
  ~plain_writer() {
    if (file_ != nullptr) std::fclose(file_);
  }
  plain_writer(const plain_writer&) = delete;
  plain_writer& operator=(const plain_writer&) = delete;

  void write() const {
    if (file_ != nullptr) {
      std::fwrite(file_record_.data(), 1, file_record_.size(), file_);
      std::fflush(file_);
    }
    std::fwrite(stderr_record_.data(), 1, stderr_record_.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::string stderr_record_;
  std::string file_record_;
  FILE* file_ = nullptr;
};

void log_against_plain_writes(benchmark::State& state, const std::string& file_name) {
  vora::create_log_lock();
  vora::set_log_file(file_name);
  const plain_writer plain(file_name);
  using clock_type = std::chrono::steady_clock;
  constexpr int kBatch = 256;
  clock_type::duration log_time{}, plain_time{};
  for (auto _ : state) {
    const auto start = clock_type::now();
    for (int i = 0; i < kBatch; ++i) rudp_log.log(line_pattern, connection_id, peer_text);
    const auto middle = clock_type::now();
    for (int i = 0; i < kBatch; ++i) plain.write();
    plain_time += clock_type::now() - middle;
    log_time += middle - start;
  }
  vora::set_log_file("");
  const double lines = static_cast<double>(state.iterations()) * kBatch;
  const double log_ns = std::chrono::duration<double, std::nano>(log_time).count() / lines;
  const double plain_ns = std::chrono::duration<double, std::nano>(plain_time).count() / lines;
  state.counters["log_ns"] = log_ns;
  state.counters["fwrite_ns"] = plain_ns;
  state.counters["ratio_to_fwrite"] = plain_ns > 0 ? log_ns / plain_ns : 0;
}

void BM_LogLineToStandardError(benchmark::State& state) { log_against_plain_writes(state, ""); }
BENCHMARK(BM_LogLineToStandardError)->MinTime(1.0);

void BM_LogLineToFileAndStandardError(benchmark::State& state) {
  const orx::test::temp_folder folder;
  log_against_plain_writes(state, folder / "client.log");
}
BENCHMARK(BM_LogLineToFileAndStandardError)->MinTime(1.0);

// The line's text alone: the positional format with the same arguments.
void BM_FormatLine(benchmark::State& state) {
  for (auto _ : state) {
    kstd::format text(line_pattern);
    text % connection_id % peer_text;
    benchmark::DoNotOptimize(text.str());
  }
}
BENCHMARK(BM_FormatLine);

}  // namespace
