// Throughput of the HTTP tunnel, downstream (GET bodies) and upstream (POST
// bodies), directly to the Python test relay's tunnel front and through
// squid, each as a ratio to a raw copy of session frames by plain blocking
// sockets through the same relay (and the same squid, by CONNECT) measured
// in the same run. The desk side is a plain connection to the relay.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/support/raw_session_copy.h"
#include "tests/net/support/proxy_launchers.h"
#include "tests/net/support/tunnel_support.h"
#include "tests/relay/relay_process.h"

namespace {

constexpr size_t total_bytes = 32u << 20;
constexpr size_t piece_bytes = 64u << 10;
constexpr size_t raw_frame_payload = 16384;

std::string fresh_session_id(const char* what) {
  static int next = 1;
  return std::string("bench-") + what + "-" + std::to_string(next++);
}

// range(0): 0 downstream (relay to tunnel), 1 upstream (tunnel to relay).
void run_tunnel_benchmark(benchmark::State& state, orx_test::relay_process& relay, uint16_t proxy_port) {
  nettest::start_library();
  const bool upstream = state.range(0) != 0;
  nettest::tunnel_route route;
  if (proxy_port == 0) {
    route.endpoint = vora::iaddr(0x7f000001u, relay.tunnel_port());
  } else {
    route.endpoint = vora::iaddr(0x7f000001u, proxy_port);
    route.proxied_host = "127.0.0.1:" + std::to_string(relay.tunnel_port());
  }
  std::unique_ptr<nettest::tunnel_session> session;
  try {
    session = std::make_unique<nettest::tunnel_session>(relay.mux_port(), route,
                                                        vora::object<vora::httpt_password>(),
                                                        fresh_session_id("tunnel"));
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  } catch (const vora::exception& failure) {
    state.SkipWithError(failure.description().c_str());
    return;
  }
  const std::string piece(piece_bytes, 't');
  auto& receiver = upstream ? session->desk_received : session->client_received;
  receiver->count_only();
  size_t sent = 0;
  double seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    // The raw copy runs right before each tunnel copy, so both see the same
    // load on the machine.
    try {
      raw_seconds += static_cast<double>(total_bytes) /
                     bench::raw_session_copy_rate(relay.mux_port(), fresh_session_id("raw"), total_bytes,
                                                  raw_frame_payload, proxy_port);
    } catch (const std::exception& failure) {
      state.SkipWithError(failure.what());
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < total_bytes; at += piece_bytes) {
      if (upstream) {
        session->client_send(piece);
      } else {
        session->desk_send(piece);
      }
    }
    sent += total_bytes;
    if (!nettest::wait_until([&] { return receiver->data_size() >= sent; }, std::chrono::seconds(120))) {
      state.SkipWithError("the transfer stalled");
      break;
    }
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time of the tunnel copy alone makes the iteration's time.
    state.SetIterationTime(taken);
    seconds += taken;
  }
  if (seconds <= 0 || raw_seconds <= 0) return;
  state.SetBytesProcessed(static_cast<int64_t>(sent));
  const double raw_rate = static_cast<double>(sent) / raw_seconds;
  state.counters["raw_bytes_per_second"] =
      benchmark::Counter(raw_rate, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
  state.counters["ratio_to_raw"] = static_cast<double>(sent) / seconds / raw_rate;
}

void tunnel_arguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"upstream"})->Arg(0)->Arg(1);
  bench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

void BM_TunnelDirect(benchmark::State& state) {
  try {
    orx_test::relay_process relay(ORX_SOURCE_DIR, {"--tunnel-port", "0"});
    run_tunnel_benchmark(state, relay, 0);
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}
BENCHMARK(BM_TunnelDirect)->Apply(tunnel_arguments);

void BM_TunnelThroughSquid(benchmark::State& state) {
  if (!nettest::squid_proxy::available()) {
    state.SkipWithError("squid is not installed");
    return;
  }
  try {
    orx_test::relay_process relay(ORX_SOURCE_DIR, {"--tunnel-port", "0"});
    nettest::squid_proxy squid;
    run_tunnel_benchmark(state, relay, squid.port());
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}
BENCHMARK(BM_TunnelThroughSquid)->Apply(tunnel_arguments);

}  // namespace
