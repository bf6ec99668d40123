// Session throughput from the client's reliable channel to the desk's, each
// side over its own TCP connection to a relay and the road the program
// builds on it (socket, multiplexer, session request, numbered channel,
// reliable channel with its worker), through the Python test relay and
// through a minimal splice relay. Each is measured against a raw copy of
// session frames by plain blocking sockets through the same relay in the
// same run (ratio_to_raw). The desk runs beside the client in this process
// (sharing its socket poller and global lock, as the soak test's sides do)
// or in a process of its own, as it would in a real session.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/raw_session_copy.h"
#include "bench/support/splice_relay.h"
#include "tests/conn/support/relay_road.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/net/vora-init.h"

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

// Counts the bytes of the data channel over its whole life and notes the
// peer's initial packet and the stop.
class counting_safe_sink : public vora::rptSafeChannelSink {
 public:
  void raw_received(const std::string&) override {}
  // Wakes the waiting thread only when what it waits for has come: a wake
  // per packet would cost the receiving side more than the session does.
  void received(int32_t channel, const std::string& data) override {
    std::lock_guard hold(mutex_);
    if (channel == data_channel) {
      got_ += data.size();
      if (got_ >= target_) changed_.notify_all();
    }
    if (channel == -1 && data == version_packet) {
      peer_seen_ = true;
      changed_.notify_all();
    }
  }
  void status(const std::string& text) override {
    std::lock_guard hold(mutex_);
    if (text == "stopped") stopped_ = true;
    changed_.notify_all();
  }
  void writable() override {}

  bool wait_for_total(size_t total) {
    std::unique_lock hold(mutex_);
    target_ = total;
    const bool arrived = changed_.wait_for(hold, patience, [&] { return got_ >= total; });
    target_ = SIZE_MAX;
    return arrived;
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
  size_t got_ = 0;
  size_t target_ = SIZE_MAX;
  bool peer_seen_ = false, stopped_ = false;
};

// One role's reliable channel in the session, from start to stop.
struct session_side {
  object<counting_safe_sink> sink{new counting_safe_sink};
  object<vora::rptSafeChannel> channel{new vora::rptSafeChannel(-2, sink)};

  session_side(uint16_t relay_port, const std::string& session_id, bool client_side) {
    channel->start(object<vora::rptChannelFactory>(new conntest::relay_road_factory(relay_port, session_id, "bench")),
                   client_side, -1, version_packet);
  }
  ~session_side() {
    channel->stop(0);
    sink->wait_for_stop();
  }
};

// The receiving desk, in this process or in a process of its own.
class desk_role {
 public:
  virtual ~desk_role() = default;
  // The client's initial packet has come: the init exchange is done.
  virtual bool ready() = 0;
  // True once the data channel has brought that many bytes in all.
  virtual bool received_in_all(size_t total) = 0;
};

class desk_here : public desk_role {
 public:
  desk_here(uint16_t relay_port, const std::string& session_id) : side_(relay_port, session_id, false) {}
  bool ready() override { return side_.sink->wait_for_peer(); }
  bool received_in_all(size_t total) override { return side_.sink->wait_for_total(total); }

 private:
  session_side side_;
};

// This executable again with "--desk-process PORT SESSION", steered by lines
// on its stdin and answering on its stdout (see desk_process_main). It ends
// when its stdin does; the destructor kills it if it does not.
class desk_in_child : public desk_role {
 public:
  desk_in_child(uint16_t relay_port, const std::string& session_id) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    orx_test::unique_fd child_in(to_child[0]);
    input_ = orx_test::unique_fd(to_child[1]);
    if (::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    output_ = orx_test::unique_fd(from_child[0]);
    orx_test::unique_fd child_out(from_child[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
    std::vector<std::string> args{"/proc/self/exe", "--desk-process", std::to_string(relay_port), session_id};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start the desk process");
  }
  ~desk_in_child() override {
    input_.reset();
    for (int waited = 0; waited < 100; ++waited) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() override { return answer() == "ready"; }
  bool received_in_all(size_t total) override {
    const std::string line = "until " + std::to_string(total) + "\n";
    if (::write(input_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return answer() == "got";
  }

 private:
  // The child's next line, or "" when it says nothing in time.
  std::string answer() {
    const auto deadline = std::chrono::steady_clock::now() + patience + std::chrono::seconds(5);
    for (;;) {
      const size_t newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd waiting{output_.get(), POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return {};
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  orx_test::unique_fd input_, output_;
  std::string buffered_;
};

// The desk process: "ready" once the session is open, then for each line
// "until N" the answer "got" (or "stalled"); it stops at the end of stdin.
int desk_process_main(uint16_t relay_port, const std::string& session_id) {
  start_library();
  session_side desk(relay_port, session_id, false);
  if (!desk.sink->wait_for_peer()) {
    std::cout << "stalled" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("until ", 0) != 0) continue;
    std::cout << (desk.sink->wait_for_total(std::stoull(line.substr(6))) ? "got" : "stalled") << std::endl;
  }
  return 0;
}

void run_session_benchmark(benchmark::State& state, uint16_t relay_port) {
  start_library();
  const auto packet_size = static_cast<size_t>(state.range(0));
  const bool desk_apart = state.range(1) != 0;
  double raw_rate = 0;
  try {
    raw_rate = bench::raw_session_copy_rate(relay_port, fresh_session_id("raw"), total_bytes, raw_frame_payload);
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  const std::string session_id = fresh_session_id("session");
  std::unique_ptr<desk_role> desk;
  try {
    if (desk_apart) {
      desk = std::make_unique<desk_in_child>(relay_port, session_id);
    } else {
      desk = std::make_unique<desk_here>(relay_port, session_id);
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  session_side client(relay_port, session_id, true);
  if (!desk->ready() || !client.sink->wait_for_peer()) {
    state.SkipWithError("the session did not open");
    return;
  }
  const std::string packet(packet_size, 's');
  const size_t packets = total_bytes / packet_size;
  size_t sent = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < packets; ++i) client.channel->send(data_channel, packet);
    sent += packets * packet_size;
    if (!desk->received_in_all(sent)) {
      state.SkipWithError("the transfer stalled");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds <= 0) return;
  state.SetBytesProcessed(static_cast<int64_t>(sent));
  // In the same units as bytes_per_second (1024-based).
  state.counters["raw_bytes_per_second"] =
      benchmark::Counter(raw_rate, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
  state.counters["ratio_to_raw"] = static_cast<double>(sent) / seconds / raw_rate;
}

// Arguments: the size of each packet the client sends (64 and 1024 bytes
// travel as one piece each, 16 KiB as sixteen, 1 MiB as 1024), and whether the desk runs in a process of
// its own (1) or beside the client in this one (0).
void session_arguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"packet", "desk_process"});
  for (int64_t packet : {64, 1024, 16384, 1 << 20}) {
    for (int64_t apart : {0, 1}) bench->Args({packet, apart});
  }
  bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

void BM_SessionThroughPythonRelay(benchmark::State& state) {
  try {
    orx_test::relay_process relay(ORX_SOURCE_DIR, {"--keepalive", "5"});
    run_session_benchmark(state, relay.mux_port());
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}
BENCHMARK(BM_SessionThroughPythonRelay)->Apply(session_arguments);

void BM_SessionThroughSpliceRelay(benchmark::State& state) {
  bench::splice_relay relay;
  run_session_benchmark(state, relay.port());
}
BENCHMARK(BM_SessionThroughSpliceRelay)->Apply(session_arguments);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--desk-process") {
    return desk_process_main(static_cast<uint16_t>(std::stoi(argv[2])), argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
