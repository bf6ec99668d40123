// Idle CPU of the process, as % of one core over 30 s, with 20 and with
// 1,000 idle sockets registered with the socket poller, beside the same
// sockets waited on by a plain epoll_wait loop in the same run (the floor:
// what the rest of the process costs while nothing happens). Target: below
// 1% of a core in both.
#include <benchmark/benchmark.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/unique_fd.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-init.h"

using vora::object;

namespace {

constexpr auto idle_period = std::chrono::seconds(30);

void start_library() { static vora::init library; }

class idle_sink : public rptModuleSink {
 public:
  void event(SOCKET) override {}
};

// User and system time of the whole process.
std::chrono::microseconds process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto of = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// % of one core the process spends over the idle period.
double idle_core_percent() {
  const auto cpu_before = process_cpu();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(idle_period);
  const auto cpu = process_cpu() - cpu_before;
  const auto wall = std::chrono::steady_clock::now() - wall_before;
  return 100.0 * std::chrono::duration<double>(cpu).count() / std::chrono::duration<double>(wall).count();
}

// Bound loopback UDP sockets: one descriptor each, never sent to.
std::vector<object<vora::socket>> idle_sockets(int64_t count) {
  std::vector<object<vora::socket>> sockets;
  for (int64_t i = 0; i < count; ++i) {
    sockets.emplace_back(new vora::socket(vora::socket::udp, vora::iaddr(0x7f000001u, 0), true));
    sockets.back()->listen(0);
  }
  return sockets;
}

// The baseline: one thread in epoll_wait on the same descriptors, for
// reading, until told to stop.
class plain_epoll_loop {
 public:
  explicit plain_epoll_loop(const std::vector<object<vora::socket>>& sockets)
      : poll_(epoll_create1(EPOLL_CLOEXEC)), stop_(eventfd(0, EFD_CLOEXEC)) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = stop_.get();
    epoll_ctl(poll_.get(), EPOLL_CTL_ADD, stop_.get(), &e);
    for (const auto& s : sockets) {
      e.data.fd = static_cast<int>(s->descriptor());
      epoll_ctl(poll_.get(), EPOLL_CTL_ADD, e.data.fd, &e);
    }
    thread_ = std::thread([this] {
      std::vector<epoll_event> ready(1025);
      for (;;) {
        const int count = epoll_wait(poll_.get(), ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < count; ++i) {
          if (ready[static_cast<size_t>(i)].data.fd == stop_.get()) return;
        }
      }
    });
  }
  ~plain_epoll_loop() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  plain_epoll_loop(const plain_epoll_loop&) = delete;
  plain_epoll_loop& operator=(const plain_epoll_loop&) = delete;

 private:
  orx::platform::unique_fd poll_, stop_;
  std::thread thread_;
};

void BM_IdleCpuWithRegisteredSockets(benchmark::State& state) {
  start_library();
  const std::vector<object<vora::socket>> sockets = idle_sockets(state.range(0));
  const object<rptModuleSink> sink(new idle_sink);
  double poller_percent = 0, baseline_percent = 0;
  for (auto _ : state) {
    {
      vora::global_guard hold;
      for (const auto& s : sockets) rpt_module->add_sink(s->descriptor(), sink, 0);
    }
    poller_percent = idle_core_percent();
    {
      vora::global_guard hold;
      for (const auto& s : sockets) rpt_module->remove(s->descriptor());
    }
    plain_epoll_loop baseline(sockets);
    baseline_percent = idle_core_percent();
  }
  state.counters["poller_core_pct"] = poller_percent;
  state.counters["baseline_core_pct"] = baseline_percent;
  // The floor is near 0; the difference says more than a ratio there.
  state.counters["poller_minus_baseline_pct"] = poller_percent - baseline_percent;
  state.counters["ratio_to_baseline"] = baseline_percent > 0 ? poller_percent / baseline_percent : 0;
}
BENCHMARK(BM_IdleCpuWithRegisteredSockets)->Arg(20)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
