// Reliable UDP against TCP on loopback: bulk throughput (8 MiB from one side
// to the other) and the 99th percentile of delivery latency (1 KiB messages
// every 2 ms), each over a clean link and, for reliable UDP, at 2% and 10%
// loss. Two roads, in one run:
// - InProcess: our transport to our own accepting side in this process (an
//   engine on its own UDP socket; loss is dropped at its socket, seeded, both
//   ways), against our TCP transport to a TCP socket of this process. This
//   measures our side alone.
// - Relay: through the Python test relay's UDP front (and for loss the Python
//   lossy forwarder) against the relay's TCP front. The Python peer does its
//   work datagram by datagram, so this road is bounded by it.
//
// TCP under loss needs kernel packet loss. This kernel has no netem, so in
// process our TCP pair is made inside a private network namespace whose
// loopback drops packets at random by an nftables rule (root and the nft tool
// needed; the case is skipped with the reason otherwise). Loopback sends TCP
// in packets of up to 64 KiB (segmentation offload), so TCP's bulk figure
// under loss is per large packet and flatters TCP less than it seems; the
// latency messages (1 KiB, one packet each) are lost as datagrams are.
// Through the relay TCP under loss is not measured: the relay runs in the
// machine's namespace, whose loopback is shared and is never made lossy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/lossy_loopback.h"
#include "tests/net/support/net_support.h"
#include "tests/net/support/rudp_relay.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-stask.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-rudp-connect.h"
#include "vora-rpt/net/vora-rudp-transport.h"
#include "vora-rpt/net/vora-udp-handler.h"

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
constexpr unsigned loss_seed = 3;

using piece_hook = std::function<void(const std::string&)>;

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

// One measured road: the transport that sends, and what arrived at the far end.
class road {
 public:
  virtual ~road() = default;
  virtual rptTransport& sender() = 0;
  // The bytes the far end takes for this payload (framing of the road).
  virtual std::string wrap(const std::string& payload) const = 0;
  virtual size_t received() const = 0;
  // Called with each piece of payload as it arrives (under the global lock).
  virtual void set_hook(piece_hook hook) = 0;
};

// Counts what reaches the far end of an in-process road, and hands it on.
class counting_end {
 public:
  void take(const std::string& piece) {
    bytes_ += piece.size();
    if (hook_) hook_(piece);
  }
  size_t bytes() const { return bytes_.load(); }
  void set_hook(piece_hook hook) {
    vora::global_guard guard;
    hook_ = std::move(hook);
  }

 private:
  std::atomic<size_t> bytes_{0};
  piece_hook hook_;
};

class counting_sink : public rptTransportSink, public counting_end {
 public:
  void received(const std::string& data) override { take(data); }
  void broken() override {}
  void writable() override {}
};

// Our own accepting side: the engine's one accepted connection, counted.
class accepting_side : public vora::rudp_sink, public counting_end {
 public:
  void on_accept(const object<vora::rudp_client>& connection) override { connection_ = connection; }
  void on_connect(const object<vora::rudp_client>&) override {}
  void on_data(const object<vora::rudp_client>&, const std::string& payload) override { take(payload); }
  void on_close(const object<vora::rudp_client>&) override { connection_.reset(); }

 private:
  object<vora::rudp_client> connection_;
};

// Between an engine and its UDP socket: drops datagrams both ways with a
// seeded probability, so the path loses them as a network would.
class lossy_link : public vora::udp_endpoint, public vora::udp_handler_sink {
 public:
  lossy_link(object<vora::udp_handler> socket, double loss) : socket_(std::move(socket)), loss_(loss) {}
  void attach(object<vora::rudp> engine) { engine_ = std::move(engine); }

  bool sendto(const vora::iaddr& to, const std::string& datagram) override {
    return dropped() || socket_->sendto(to, datagram);
  }
  void close() override {
    socket_->close();
    engine_.reset();
  }
  size_t queued() const override { return socket_->queued(); }
  vora::iaddr local_address() const override { return socket_->local_address(); }
  void on_packet(const vora::iaddr& sender, std::string datagram) override {
    if (dropped() || engine_.empty()) return;
    const object<vora::rudp> engine = engine_;
    engine->on_packet(sender, std::move(datagram));
  }
  void on_drained() override {
    if (engine_.empty()) return;
    const object<vora::rudp> engine = engine_;
    engine->on_drained();
  }

 private:
  bool dropped() { return loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < loss_; }

  object<vora::udp_handler> socket_;
  object<vora::rudp> engine_;
  double loss_;
  std::mt19937 random_{loss_seed};
};

// Our reliable-UDP transport to our own engine on loopback, in this process.
class rudp_in_process : public road {
 public:
  explicit rudp_in_process(int loss_permille) {
    {
      vora::global_guard guard;
      object<vora::udp_handler> socket(new vora::udp_handler(vora::iaddr(loopback, 0)));
      object<lossy_link> link(new lossy_link(socket, loss_permille / 1000.0));
      engine_ = object<vora::rudp>(new vora::rudp(link, far_));
      link->attach(engine_);
      socket->set_sink(link);
      socket->start();
      engine_->set_timer_task(vora::stask_schedule(vora::rudp_timer::interval_ms, vora::stask_periodic, false,
                                                   std::make_unique<vora::rudp_timer>(engine_)));
    }
    sender_ = vora::rptRUDP::make(near_);
    sender_->connect(20, loopback, engine_->local_address().port);
  }
  ~rudp_in_process() override {
    sender_->close();
    engine_->shutdown();
  }
  rptTransport& sender() override { return *sender_.get(); }
  std::string wrap(const std::string& payload) const override { return payload; }
  size_t received() const override { return far_->bytes(); }
  void set_hook(piece_hook hook) override { far_->set_hook(std::move(hook)); }

 private:
  object<accepting_side> far_{new accepting_side};
  object<counting_sink> near_{new counting_sink};
  object<vora::rudp> engine_;
  object<vora::rptRUDP> sender_;
};

// A case this machine cannot measure, and why.
struct unmeasurable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Our TCP transport to a TCP socket of this process, read by our TCP
// transport; under loss the pair lives on a lossy loopback of its own.
class tcp_in_process : public road {
 public:
  explicit tcp_in_process(int loss_permille) {
    nettest::socket_pair pair;
    if (loss_permille == 0) {
      pair = nettest::connected_pair();
    } else {
      const std::string why =
          benchsupport::in_lossy_loopback(loss_permille, [&] { pair = nettest::connected_pair(); });
      if (!why.empty()) throw unmeasurable("TCP under loss: " + why);
    }
    vora::global_guard guard;
    sender_->start(near_, pair.client);
    receiver_->start(far_, pair.server);
  }
  ~tcp_in_process() override {
    sender_->close();
    receiver_->close();
  }
  rptTransport& sender() override { return *sender_.get(); }
  std::string wrap(const std::string& payload) const override { return payload; }
  size_t received() const override { return far_->bytes(); }
  void set_hook(piece_hook hook) override { far_->set_hook(std::move(hook)); }

 private:
  object<counting_sink> near_{new counting_sink};
  object<counting_sink> far_{new counting_sink};
  object<vora::rptSocket> sender_{new vora::rptSocket};
  object<vora::rptSocket> receiver_{new vora::rptSocket};
};

std::string next_session_id() {
  static std::atomic<int> next{0};
  return "bench" + std::to_string(next++);
}

// One session through the test relay: the measured transport sends, a plain
// TCP connection receives.
class relay_session : public road {
 public:
  relay_session(bool reliable_udp, int loss_permille) {
    const std::string id = next_session_id();
    if (reliable_udp) {
      uint16_t port = relay().udp_port();
      if (loss_permille > 0) {
        lossy_ = std::make_unique<rudptest::lossy_forwarder>(port, loss_permille / 1000.0, 0.0, 0.0, loss_seed);
        port = lossy_->port();
      }
      object<vora::rptRUDP> udp = vora::rptRUDP::make(sender_side_);
      udp->connect(20, loopback, port);
      sender_ = udp;
    } else {
      object<vora::rptSocket> tcp(new vora::rptSocket);
      tcp->start(sender_side_, connected_tcp());
      sender_ = tcp;
    }
    receiver_->start(receiver_side_, connected_tcp());
    open(*sender_.get(), *sender_side_.get(), id);
    open(*receiver_.get(), *receiver_side_.get(), id);
  }
  ~relay_session() override {
    sender_->close();
    receiver_->close();
  }
  rptTransport& sender() override { return *sender_.get(); }
  std::string wrap(const std::string& payload) const override {
    return rudptest::session_side::session_frame(payload);
  }
  size_t received() const override { return receiver_side_->session_size(); }
  void set_hook(piece_hook hook) override {
    vora::global_guard guard;
    receiver_side_->on_session = std::move(hook);
  }

 private:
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

  object<rudptest::session_side> sender_side_{new rudptest::session_side};
  object<rudptest::session_side> receiver_side_{new rudptest::session_side};
  object<rptTransport> sender_;
  object<vora::rptSocket> receiver_{new vora::rptSocket};
  std::unique_ptr<rudptest::lossy_forwarder> lossy_;
};

enum road_kind { in_process = 0, through_relay = 1 };

std::unique_ptr<road> make_road(road_kind kind, bool reliable_udp, int loss_permille) {
  if (kind == through_relay) return std::make_unique<relay_session>(reliable_udp, loss_permille);
  if (reliable_udp) return std::make_unique<rudp_in_process>(loss_permille);
  return std::make_unique<tcp_in_process>(loss_permille);
}

// Log lines this process writes, counted through the log's observer.
std::atomic<size_t> lines_logged{0};
void count_line(const char*) { lines_logged.fetch_add(1, std::memory_order_relaxed); }

// Seconds the log takes to write that many lines of the receive path's kind,
// alone: no transfer can take less time than the log lines it writes.
double log_seconds(size_t lines) {
  const vora::log_channel channel("RUDP", true);
  const char* const peer = "127.0.0.1:40000";
  const auto start = steady::now();
  for (size_t line = 0; line < lines; ++line) {
    switch (line % 3) {
      case 0:
        channel.log("data packet %1% from %2%...", static_cast<int64_t>(line) * 0x5DEECE66DLL, peer);
        break;
      case 1:
        channel.log("... ok, accepted");
        break;
      default:
        channel.log("... accepting packet, marking ACK");
    }
  }
  return std::chrono::duration<double>(steady::now() - start).count();
}

// Bytes per second of one bulk transfer; 0 when it stalled.
double bulk_rate(road& measured) {
  const std::string frame = measured.wrap(std::string(frame_bytes, 'b'));
  const auto start = steady::now();
  for (size_t sent = 0; sent < bulk_bytes; sent += frame_bytes) measured.sender().send(frame);
  if (!wait_for([&] { return measured.received() >= bulk_bytes; })) return 0;
  return static_cast<double>(bulk_bytes) / std::chrono::duration<double>(steady::now() - start).count();
}

// The 99th percentile of delivery latency in milliseconds; negative when it stalled.
double p99_latency_ms(road& measured) {
  std::mutex mutex;
  std::vector<double> latencies;
  std::string pending;
  measured.set_hook([&](const std::string& piece) {
    const auto now = steady::now().time_since_epoch().count();
    std::lock_guard hold(mutex);
    pending += piece;
    while (pending.size() >= message_bytes) {
      int64_t stamp = 0;
      std::memcpy(&stamp, pending.data(), sizeof stamp);
      latencies.push_back(static_cast<double>(now - stamp) / 1e6);
      pending.erase(0, message_bytes);
    }
  });
  for (int i = 0; i < messages; ++i) {
    std::string message(message_bytes, 'm');
    const int64_t stamp = steady::now().time_since_epoch().count();
    std::memcpy(message.data(), &stamp, sizeof stamp);
    measured.sender().send(measured.wrap(message));
    std::this_thread::sleep_for(message_gap);
  }
  const bool complete = wait_for([&] {
    std::lock_guard hold(mutex);
    return latencies.size() >= static_cast<size_t>(messages);
  });
  measured.set_hook(nullptr);
  if (!complete) return -1;
  std::lock_guard hold(mutex);
  std::sort(latencies.begin(), latencies.end());
  return latencies[latencies.size() * 99 / 100];
}

// TCP on the clean link of each road, measured once per run: the median of
// a few transfers, as one short transfer varies severalfold on a busy machine.
double tcp_clean_rate(road_kind kind) {
  static double rates[2] = {-1, -1};
  if (rates[kind] < 0) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) runs.push_back(bulk_rate(*make_road(kind, false, 0)));
    std::sort(runs.begin(), runs.end());
    rates[kind] = runs[runs.size() / 2];
  }
  return rates[kind];
}

// TCP's 99th percentile on a road at a loss, measured once per run; negative
// when it stalled, NaN when this machine cannot measure it.
double tcp_p99(road_kind kind, int loss_permille) {
  static std::map<std::pair<int, int>, double> p99s;
  const auto key = std::make_pair(static_cast<int>(kind), loss_permille);
  const auto known = p99s.find(key);
  if (known != p99s.end()) return known->second;
  double p99 = std::nan("");
  // Through the relay TCP has no lossy road (see above).
  if (kind == in_process || loss_permille == 0) {
    try {
      p99 = p99_latency_ms(*make_road(kind, false, loss_permille));
    } catch (const unmeasurable&) {
    }
  }
  return p99s[key] = p99;
}

struct measured_case {
  road_kind kind;
  bool reliable_udp;
  int loss_permille;
};

// Args: road (0 in process, 1 through the relay), 0 TCP / 1 reliable UDP,
// loss in permille. False (the case skipped) for one this machine cannot
// measure.
bool measurable(benchmark::State& state, measured_case& measured) {
  nettest::start_library();
  measured.kind = static_cast<road_kind>(state.range(0));
  measured.reliable_udp = state.range(1) == 1;
  measured.loss_permille = static_cast<int>(state.range(2));
  if (measured.reliable_udp || measured.loss_permille == 0 || measured.kind == in_process) return true;
  state.SkipWithError("TCP under loss through the relay: the relay's loopback is the machine's, never made lossy");
  return false;
}

// The road of the case, or null (the case skipped with the reason).
std::unique_ptr<road> road_of(benchmark::State& state, const measured_case& measured) {
  try {
    return make_road(measured.kind, measured.reliable_udp, measured.loss_permille);
  } catch (const unmeasurable& reason) {
    state.SkipWithError(reason.what());
    return nullptr;
  }
}

void BM_Throughput(benchmark::State& state) {
  measured_case measured{};
  if (!measurable(state, measured)) return;
  const double baseline = tcp_clean_rate(measured.kind);
  double rate = 0;
  size_t lines = 0;
  for (auto _ : state) {
    const std::unique_ptr<road> measured_road = road_of(state, measured);
    if (!measured_road) return;
    vora::set_log_observer(count_line);
    const size_t lines_before = lines_logged.load();
    rate = bulk_rate(*measured_road);
    lines = lines_logged.load() - lines_before;
    vora::set_log_observer(nullptr);
    if (rate <= 0) state.SkipWithError("transfer stalled");
  }
  state.counters["MiB_per_s"] = rate / (1 << 20);
  state.counters["ratio_to_tcp_clean"] = baseline > 0 ? rate / baseline : 0;
  if (measured.reliable_udp && baseline > 0) {
    // The best ratio the log lines of this transfer leave, written alone.
    state.counters["log_lines"] = static_cast<double>(lines);
    state.counters["log_bound_ratio"] = static_cast<double>(bulk_bytes) / log_seconds(lines) / baseline;
  }
}

void BM_LatencyP99(benchmark::State& state) {
  measured_case measured{};
  if (!measurable(state, measured)) return;
  const double baseline = tcp_p99(measured.kind, 0);
  double p99 = 0;
  for (auto _ : state) {
    if (!measured.reliable_udp) {
      // Measured once, and shared with the reliable-UDP case of the same loss.
      p99 = tcp_p99(measured.kind, measured.loss_permille);
      if (std::isnan(p99)) road_of(state, measured);  // skipped, with the reason
      continue;
    }
    const std::unique_ptr<road> measured_road = road_of(state, measured);
    if (!measured_road) return;
    p99 = p99_latency_ms(*measured_road);
  }
  if (p99 < 0) state.SkipWithError("messages stalled");
  state.counters["p99_ms"] = p99;
  state.counters["tcp_clean_p99_ms"] = baseline;
  if (measured.reliable_udp && measured.loss_permille > 0) {
    const double tcp = tcp_p99(measured.kind, measured.loss_permille);
    if (!std::isnan(tcp)) state.counters["tcp_same_loss_p99_ms"] = tcp;
  }
}

void cases(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"relay", "rudp", "loss_permille"});
  for (int kind : {in_process, through_relay}) {
    for (int loss : {0, 20, 100}) {
      benchmark->Args({kind, 0, loss});
      benchmark->Args({kind, 1, loss});
    }
  }
}

}  // namespace

BENCHMARK(BM_Throughput)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LatencyP99)->Apply(cases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
