// Session throughput from the client's reliable channel to the desk's, each
// side over its own TCP connection to a relay and the road the program
// builds on it (socket, multiplexer, session request, numbered channel,
// reliable channel with its worker), through the Python test relay and
// through a minimal splice relay. Each is measured against a raw copy of
// session frames by plain blocking sockets through the same relay in the
// same run (ratio_to_raw). Both sides live in this one process, so they
// share the socket poller and the global lock, as the soak test's do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "bench/support/raw_session_copy.h"
#include "bench/support/splice_relay.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/conn/vora-session.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-init.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-socket.h"

using vora::object;

namespace {

constexpr size_t total_bytes = 16u << 20;
constexpr size_t raw_frame_payload = 64u << 10;
constexpr int32_t data_channel = 5;
constexpr auto patience = std::chrono::seconds(60);
const std::string version_packet = "version 3.0.4";

void start_library() { static vora::init library; }

// Each pairing of a run gets a session of its own at the relay.
std::string fresh_session_id(const std::string& what) {
  static int count = 0;
  return what + std::to_string(++count);
}

// The road the application builds for each new channel.
class relay_road_factory : public vora::rptChannelFactory {
 public:
  relay_road_factory(uint16_t relay_port, std::string session_id)
      : relay_port_(relay_port), session_id_(std::move(session_id)) {}

  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
    object<vora::socket> connection(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, relay_port_), true));
    connection->connect_with_timeout(10);
    object<vora::rptSRMux> mux(new vora::rptSRMux(object<vora::rpcWrapperSink>()));
    object<vora::rptSocket> tcp(new vora::rptSocket);
    {
      vora::global_guard guard;
      tcp->start(mux, connection);
    }
    mux->start(tcp);
    mux->wait_for_connection(10);
    object<vora::rptChannel> channel(new vora::rptChannel(sink));
    object<vora::rptSession> session(new vora::rptSession(channel, false));
    session->send_request(20003, session_id_, "bench", mux->get_session_channel(session));
    if (session->wait_for_response(10).status_code() != 200) {
      session->close();
      throw vora::exception("relay_road_factory::create", 20005, nullptr, __FILE__, __LINE__, "session refused");
    }
    channel->set_transport(session);
    return channel;
  }

 private:
  uint16_t relay_port_;
  std::string session_id_;
};

// Counts the bytes of the data channel and notes the peer's initial packet
// and the stop.
class counting_safe_sink : public vora::rptSafeChannelSink {
 public:
  void raw_received(const std::string&) override {}
  void received(int32_t channel, const std::string& data) override {
    std::lock_guard hold(mutex_);
    if (channel == data_channel) got_ += data.size();
    if (channel == -1 && data == version_packet) peer_seen_ = true;
    changed_.notify_all();
  }
  void status(const std::string& text) override {
    std::lock_guard hold(mutex_);
    if (text == "stopped") stopped_ = true;
    changed_.notify_all();
  }
  void writable() override {}

  void expect(size_t bytes) {
    std::lock_guard hold(mutex_);
    got_ = 0;
    target_ = bytes;
  }
  bool wait_for_bytes() {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, patience, [&] { return got_ >= target_; });
  }
  bool wait_for_peer() {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, patience, [&] { return peer_seen_; });
  }
  bool wait_for_stop() {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, patience, [&] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t got_ = 0, target_ = 0;
  bool peer_seen_ = false, stopped_ = false;
};

// A desk and a client reliable channel in one session through the relay.
struct session_sides {
  object<counting_safe_sink> desk_sink{new counting_safe_sink};
  object<counting_safe_sink> client_sink{new counting_safe_sink};
  object<vora::rptSafeChannel> desk{new vora::rptSafeChannel(-2, desk_sink)};
  object<vora::rptSafeChannel> client{new vora::rptSafeChannel(-2, client_sink)};

  session_sides(uint16_t relay_port, const std::string& session_id) {
    desk->start(object<vora::rptChannelFactory>(new relay_road_factory(relay_port, session_id)), false, -1,
                version_packet);
    client->start(object<vora::rptChannelFactory>(new relay_road_factory(relay_port, session_id)), true, -1,
                  version_packet);
  }
  ~session_sides() {
    desk->stop(0);
    client->stop(0);
    desk_sink->wait_for_stop();
    client_sink->wait_for_stop();
  }
  // Both sides have the other's initial packet: the init exchange is done.
  bool open() { return desk_sink->wait_for_peer() && client_sink->wait_for_peer(); }
};

void run_session_benchmark(benchmark::State& state, uint16_t relay_port) {
  start_library();
  const auto packet_size = static_cast<size_t>(state.range(0));
  double raw_rate = 0;
  try {
    raw_rate = bench::raw_session_copy_rate(relay_port, fresh_session_id("raw"), total_bytes, raw_frame_payload);
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  session_sides sides(relay_port, fresh_session_id("session"));
  if (!sides.open()) {
    state.SkipWithError("the session did not open");
    return;
  }
  const std::string packet(packet_size, 's');
  const size_t packets = total_bytes / packet_size;
  double seconds = 0;
  for (auto _ : state) {
    sides.desk_sink->expect(packets * packet_size);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < packets; ++i) sides.client->send(data_channel, packet);
    if (!sides.desk_sink->wait_for_bytes()) {
      state.SkipWithError("the transfer stalled");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto moved = static_cast<double>(state.iterations()) * static_cast<double>(packets * packet_size);
  state.SetBytesProcessed(static_cast<int64_t>(moved));
  state.counters["raw_bytes_per_second"] = raw_rate;
  state.counters["ratio_to_raw"] = moved / seconds / raw_rate;
}

// range(0): the size of each packet the client sends (1024 bytes travel as
// one piece, 16 KiB as sixteen).
void BM_SessionThroughPythonRelay(benchmark::State& state) {
  try {
    orx_test::relay_process relay(ORX_SOURCE_DIR, {"--keepalive", "5"});
    run_session_benchmark(state, relay.mux_port());
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}
BENCHMARK(BM_SessionThroughPythonRelay)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SessionThroughSpliceRelay(benchmark::State& state) {
  bench::splice_relay relay;
  run_session_benchmark(state, relay.port());
}
BENCHMARK(BM_SessionThroughSpliceRelay)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
