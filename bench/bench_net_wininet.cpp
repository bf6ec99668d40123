// Throughput of the WinINet tunnel as a ratio to the HTTP tunnel's on the same
// path in the same run: a client multiplexer over each tunnel to the test
// relay's tunnel front, its session stream paired with a desk on a plain TCP
// connection, 8 MiB from the client to the desk (ratio_to_httpt).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tests/relay/relay_process.h"
#include "vora-rpt/conn/vora-session.h"
#include "vora-rpt/conn/vora-srmux.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-httpt.h"
#include "vora-rpt/net/vora-init.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-wininet.h"

using vora::object;

namespace {

constexpr size_t total_bytes = 8u << 20;
constexpr size_t piece_bytes = 16u << 10;
constexpr int64_t road_timeout_s = 15;
constexpr int32_t session_port = 20003;

void start_library() { static vora::init library; }

orx_test::relay_process& relay() {
  static orx_test::relay_process process(ORX_SOURCE_DIR, {"--tunnel-port", "0"});
  return process;
}

std::string fresh_session_id() {
  static int count = 0;
  return std::to_string(6000 + ++count);
}

// Counts what arrives on a session stream.
class counting_sink : public rptTransportSink {
 public:
  void received(const std::string& data) override {
    std::lock_guard hold(mutex_);
    got_ += data.size();
    changed_.notify_all();
  }
  void broken() override {
    std::lock_guard hold(mutex_);
    broken_ = true;
    changed_.notify_all();
  }
  void writable() override {}
  bool wait_for(size_t bytes) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(120), [&] { return got_ >= bytes || broken_; }) &&
           got_ >= bytes;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t got_ = 0;
  bool broken_ = false;
};

// One side's multiplexer and session request over a transport.
struct side {
  object<vora::rptSRMux> mux;
  object<vora::rptSession> session;
  object<counting_sink> sink{new counting_sink};

  void join(const std::string& id) {
    mux->wait_for_connection(road_timeout_s);
    session = object<vora::rptSession>(new vora::rptSession(sink, false));
    session->send_request(session_port, id, "bench-key", mux->get_session_channel(session));
  }
};

// Seconds to carry total_bytes from a client over the given tunnel to a desk.
double carry_seconds(const std::function<object<rptTransport>(object<vora::rptSRMux>)>& tunnel_for) {
  start_library();
  const std::string id = fresh_session_id();
  side client, desk;
  client.mux = object<vora::rptSRMux>(new vora::rptSRMux(object<vora::rpcWrapperSink>()));
  object<rptTransport> tunnel = tunnel_for(client.mux);
  client.mux->start(tunnel);
  client.join(id);

  object<vora::socket> socket(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, relay().mux_port()), true));
  socket->connect_with_timeout(10);
  desk.mux = object<vora::rptSRMux>(new vora::rptSRMux(object<vora::rpcWrapperSink>()));
  object<vora::rptSocket> tcp(new vora::rptSocket);
  {
    vora::global_guard hold;
    tcp->start(desk.mux, socket);
  }
  desk.mux->start(tcp);
  desk.join(id);
  if (client.session->wait_for_response(road_timeout_s).status_code() != 200 ||
      desk.session->wait_for_response(road_timeout_s).status_code() != 200)
    throw std::runtime_error("the relay refused the session");

  const std::string piece(piece_bytes, 'w');
  auto start = std::chrono::steady_clock::now();
  for (size_t sent = 0; sent < total_bytes; sent += piece_bytes) {
    vora::global_guard hold;
    client.session->send(piece);
  }
  bool arrived = desk.sink->wait_for(total_bytes);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  {
    vora::global_guard hold;
    client.mux->close();
    desk.mux->close();
    tunnel->close();
    tcp->close();
  }
  if (!arrived) throw std::runtime_error("the bytes did not all arrive");
  return seconds;
}

double httpt_seconds() {
  return carry_seconds([](object<vora::rptSRMux> mux) {
    object<vora::httpt> tunnel(new vora::httpt(mux, object<vora::httpt_password>()));
    tunnel->connect(road_timeout_s, relay().mux_port(), vora::iaddr(0x7f000001u, relay().tunnel_port()), "",
                    "127.0.0.1");
    return object<rptTransport>(tunnel);
  });
}

double wininet_seconds() {
  // Straight to the relay, whatever the machine's proxy settings say.
  ::unsetenv("http_proxy");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  return carry_seconds([](object<vora::rptSRMux> mux) {
    object<vora::wininet> tunnel(new vora::wininet(mux));
    tunnel->connect(road_timeout_s, "127.0.0.1", relay().tunnel_port(), relay().mux_port(), false, "127.0.0.1",
                    nullptr);
    return object<rptTransport>(tunnel);
  });
}

void BM_WinInetTunnelToHttpTunnel(benchmark::State& state) {
  double wininet_total = 0, httpt_total = 0;
  for (auto _ : state) {
    double wininet = wininet_seconds();
    double httpt = httpt_seconds();
    wininet_total += wininet;
    httpt_total += httpt;
    state.SetIterationTime(wininet);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes));
  // Above 1: the WinINet tunnel is faster on the same path.
  state.counters["ratio_to_httpt"] = httpt_total / wininet_total;
  state.counters["httpt_MiB_per_s"] =
      static_cast<double>(state.iterations() * total_bytes) / httpt_total / (1024.0 * 1024.0);
}
BENCHMARK(BM_WinInetTunnelToHttpTunnel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
