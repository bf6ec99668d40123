// Reliable UDP against TCP through the same test relay on loopback: bulk
// throughput (8 MiB from one side of a session to the other) and the 99th
// percentile of delivery latency (1 KiB messages every 2 ms), each over a
// clean link and, for reliable UDP, through the lossy forwarder at 2% and
// 10% loss. The TCP side of every session is a plain TCP connection.
//
// TCP under loss needs kernel packet loss (netem), which a container without
// the sch_netem module cannot give: those cases are skipped with a note, and
// the latency target is then read against TCP on the clean link.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/support/rudp_relay.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/net/vora-init.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-rudp-transport.h"

using vora::object;
using steady = std::chrono::steady_clock;

namespace {

constexpr uint32_t loopback = 0x7F000001;
constexpr size_t bulk_bytes = 8u << 20;
constexpr size_t frame_bytes = 16u << 10;
constexpr size_t message_bytes = 1024;
constexpr int messages = 1000;
constexpr auto message_gap = std::chrono::milliseconds(2);
constexpr auto patience = std::chrono::seconds(120);

void start_library() { static vora::init library; }

orx_test::relay_process& relay() {
  static orx_test::relay_process process(ORX_SOURCE_DIR, {"--udp-port", "0", "--keepalive", "10"});
  return process;
}

bool wait_for(const std::function<bool()>& condition) {
  const auto end = steady::now() + patience;
  while (!condition()) {
    if (steady::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One session through the relay: the measured transport sends, a plain TCP
// connection receives.
struct session {
  object<rudptest::session_side> sender_side{new rudptest::session_side};
  object<rudptest::session_side> receiver_side{new rudptest::session_side};
  object<rptTransport> sender;
  object<vora::rptSocket> receiver{new vora::rptSocket};
  std::unique_ptr<rudptest::lossy_forwarder> lossy;

  session(bool reliable_udp, int loss_permille, const std::string& id) {
    if (reliable_udp) {
      uint16_t port = relay().udp_port();
      if (loss_permille > 0) {
        lossy = std::make_unique<rudptest::lossy_forwarder>(port, loss_permille / 1000.0, 0.0, 0.0, 3);
        port = lossy->port();
      }
      object<vora::rptRUDP> udp = vora::rptRUDP::make(sender_side);
      udp->connect(20, loopback, port);
      sender = udp;
    } else {
      object<vora::rptSocket> tcp(new vora::rptSocket);
      tcp->start(sender_side, connected_tcp());
      sender = tcp;
    }
    receiver->start(receiver_side, connected_tcp());
    open(*sender.get(), *sender_side.get(), id);
    open(*receiver.get(), *receiver_side.get(), id);
  }
  ~session() {
    sender->close();
    receiver->close();
  }

  static object<vora::socket> connected_tcp() {
    object<vora::socket> socket(new vora::socket(vora::socket::tcp, vora::iaddr(loopback, relay().mux_port()), true));
    socket->connect_with_timeout(5);
    return socket;
  }
  static void open(rptTransport& transport, const rudptest::session_side& side, const std::string& id) {
    transport.send(rudptest::session_side::handshake());
    if (!wait_for([&] { return side.handshake_done(); })) throw std::runtime_error("no handshake");
    transport.send(rudptest::session_side::session_request(id));
    if (!wait_for([&] { return side.session_open(); })) throw std::runtime_error("no session");
  }
};

std::string next_session_id() {
  static std::atomic<int> next{0};
  return "bench" + std::to_string(next++);
}

// Bytes per second of one bulk transfer; 0 when it stalled.
double bulk_rate(bool reliable_udp, int loss_permille) {
  session road(reliable_udp, loss_permille, next_session_id());
  const std::string frame = rudptest::session_side::session_frame(std::string(frame_bytes, 'b'));
  const auto start = steady::now();
  for (size_t sent = 0; sent < bulk_bytes; sent += frame_bytes) road.sender->send(frame);
  if (!wait_for([&] { return road.receiver_side->session_size() >= bulk_bytes; })) return 0;
  return static_cast<double>(bulk_bytes) / std::chrono::duration<double>(steady::now() - start).count();
}

// The 99th percentile of delivery latency in milliseconds; negative when it stalled.
double p99_latency_ms(bool reliable_udp, int loss_permille) {
  session road(reliable_udp, loss_permille, next_session_id());
  std::mutex mutex;
  std::vector<double> latencies;
  std::string pending;
  road.receiver_side->on_session = [&](const std::string& piece) {
    const auto now = steady::now().time_since_epoch().count();
    std::lock_guard hold(mutex);
    pending += piece;
    while (pending.size() >= message_bytes) {
      int64_t stamp = 0;
      std::memcpy(&stamp, pending.data(), sizeof stamp);
      latencies.push_back(static_cast<double>(now - stamp) / 1e6);
      pending.erase(0, message_bytes);
    }
  };
  for (int i = 0; i < messages; ++i) {
    std::string message(message_bytes, 'm');
    const int64_t stamp = steady::now().time_since_epoch().count();
    std::memcpy(message.data(), &stamp, sizeof stamp);
    road.sender->send(rudptest::session_side::session_frame(message));
    std::this_thread::sleep_for(message_gap);
  }
  const bool complete = wait_for([&] {
    std::lock_guard hold(mutex);
    return latencies.size() >= static_cast<size_t>(messages);
  });
  road.receiver_side->on_session = nullptr;
  if (!complete) return -1;
  std::lock_guard hold(mutex);
  std::sort(latencies.begin(), latencies.end());
  return latencies[latencies.size() * 99 / 100];
}

double tcp_clean_rate() {
  static const double rate = bulk_rate(false, 0);
  return rate;
}

double tcp_clean_p99() {
  static const double p99 = p99_latency_ms(false, 0);
  return p99;
}

// Args: 0 TCP / 1 reliable UDP, loss in permille.
// The case's transport and loss; false (the case skipped) for one this
// machine cannot measure.
bool measurable(benchmark::State& state, bool& reliable_udp, int& loss) {
  start_library();
  reliable_udp = state.range(0) == 1;
  loss = static_cast<int>(state.range(1));
  if (reliable_udp || loss == 0) return true;
  state.SkipWithError("TCP under loss needs netem, which this machine lacks");
  return false;
}

void BM_RelayThroughput(benchmark::State& state) {
  bool reliable_udp = false;
  int loss = 0;
  if (!measurable(state, reliable_udp, loss)) return;
  const double baseline = tcp_clean_rate();
  double rate = 0;
  for (auto _ : state) {
    rate = bulk_rate(reliable_udp, loss);
    if (rate <= 0) state.SkipWithError("transfer stalled");
  }
  state.counters["MiB_per_s"] = rate / (1 << 20);
  state.counters["ratio_to_tcp_clean"] = baseline > 0 ? rate / baseline : 0;
}

void BM_RelayLatencyP99(benchmark::State& state) {
  bool reliable_udp = false;
  int loss = 0;
  if (!measurable(state, reliable_udp, loss)) return;
  const double baseline = tcp_clean_p99();
  double p99 = 0;
  for (auto _ : state) {
    p99 = p99_latency_ms(reliable_udp, loss);
    if (p99 < 0) state.SkipWithError("messages stalled");
  }
  state.counters["p99_ms"] = p99;
  state.counters["tcp_clean_p99_ms"] = baseline;
}

void cases(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"rudp", "loss_permille"});
  for (int loss : {0, 20, 100}) {
    benchmark->Args({0, loss});
    benchmark->Args({1, loss});
  }
}

}  // namespace

BENCHMARK(BM_RelayThroughput)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RelayLatencyP99)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
