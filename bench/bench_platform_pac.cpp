// PAC evaluations per second of our engine for a 50 KB script (a long
// bypass list, the style of generated enterprise scripts), against
// pacparser evaluating the same script in the same run. Counters:
// evals_per_s (ours), pacparser_evals_per_s and ratio (ours / pacparser).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/inet/pac_engine.h"

namespace {

const std::vector<std::string> hosts = {"www.example.com", "intranet", "host417.branch.example.net",
                                        "10.20.30.40", "cdn.partner999.example.org", "mail.corp.example.com"};

std::string fifty_kilobyte_script() {
  std::string script = "var bypass = [\n";
  // Ends with i = 788 as the last pair, past 46 KiB, which leaves room for the function text
  // before the padding.
  for (int i = 0; script.size() < 46 * 1024; ++i)
    script += "  \"*.partner" + std::to_string(i) + ".example.org\", \"host" + std::to_string(i) +
              ".branch.example.net\",\n";
  script += R"(  "*.local"];
function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || dnsDomainIs(host, ".corp.example.com")) return "DIRECT";
  if (/^\d+\.\d+\.\d+\.\d+$/.test(host) && isInNet(host, "10.0.0.0", "255.0.0.0")) return "DIRECT";
  for (var i = 0; i < bypass.length; i++) {
    if (shExpMatch(host, bypass[i])) return "DIRECT";
  }
  return "PROXY proxy1.example.com:8080; PROXY proxy2.example.com:8080; DIRECT";
}
)";
  while (script.size() < 50 * 1024) script += "// padding to the script size the benchmark names\n";
  // The size can pass 50 KiB by less than one padding line; script_bytes reports the exact figure.
  return script;
}

double pacparser_rate(const std::string& script) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "orx-bench-50k.pac";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the command reads it.
  std::ofstream(file) << script;
  std::string command = "/usr/bin/python3 -W ignore " ORX_SOURCE_DIR "/bench/pacparser_rate.py " + file.string() + " 2";
  for (const std::string& host : hosts) command += " " + host;
  double rate = 0;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // No number in the output gives 0, which the caller treats as pacparser being unavailable.
    if (std::fscanf(pipe, "%lf", &rate) != 1) rate = 0;
    ::pclose(pipe);
  }
  std::filesystem::remove(file);
  return rate;
}

void BM_PacEvaluation50K(benchmark::State& state) {
  const std::string script = fifty_kilobyte_script();
  orx::platform::inet::pac_helpers helpers;
  helpers.is_in_net = [](const std::string&, const std::string&, const std::string&) { return false; };
  auto engine = orx::platform::inet::pac_engine::load(script, helpers);
  if (!engine) {
    state.SkipWithError("the script did not load");
    return;
  }
  // Measured before the timed loop, so the external run does not count towards the engine's time.
  const double baseline = pacparser_rate(script);
  size_t next = 0;
  for (auto _ : state) {
    const std::string& host = hosts[next++ % hosts.size()];
    benchmark::DoNotOptimize(engine->find_proxy("http://" + host + "/", host));
  }
  state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["pacparser_evals_per_s"] = baseline;
  state.counters["script_bytes"] = static_cast<double>(script.size());
  if (baseline > 0) {
    // kIsRate divides by the measured time as well: 20,000 evaluations in 2 s against a baseline
    // of 5,000 per second give 20,000 / 5,000 / 2 = 2.
    state.counters["ratio"] = benchmark::Counter(static_cast<double>(state.iterations()) / baseline,
                                                 benchmark::Counter::kIsRate);
  } else {
    state.SetLabel("pacparser not available");
  }
}
BENCHMARK(BM_PacEvaluation50K)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
