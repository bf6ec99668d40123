// A semaphore ping-pong between two threads through the layer's
// ReleaseSemaphore and WaitForSingleObject, with 0 and with 64 other threads
// idle in waits of their own, against the same ping-pong over a plain
// std::mutex and condition variable pair (beside as many idle threads on
// pairs of their own) in the same run. ratio_to_plain is the layer's rate of
// round trips over the plain pair's: a post that woke every waiting thread of
// the process would sink it as the idle threads grow.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each iteration alternates the two ping-pongs in rounds of this many round
// trips, so that both meet the same load of a shared machine.
constexpr int kRoundTrips = 2000, kRounds = 10;

// A counting semaphore over one mutex and condition variable: the baseline.
class plain_semaphore {
 public:
  void post() {
    {
      std::lock_guard hold(mutex_);
      ++count_;
    }
    changed_.notify_one();
  }
  void wait() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return count_ > 0; });
    --count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long count_ = 0;
};

class layer_semaphore {
 public:
  layer_semaphore() : handle_(CreateSemaphoreA(nullptr, 0, 0x7fffffff, nullptr)) {}
  ~layer_semaphore() { CloseHandle(handle_); }
  layer_semaphore(const layer_semaphore&) = delete;
  layer_semaphore& operator=(const layer_semaphore&) = delete;
  void post() { ReleaseSemaphore(handle_, 1, nullptr); }
  void wait() { WaitForSingleObject(handle_, INFINITE); }

 private:
  HANDLE handle_;
};

// Threads that each wait on a semaphore of their own until the end of the
// scope, which posts them all.
template <class Semaphore>
class idle_waiters {
 public:
  explicit idle_waiters(int count) : semaphores_(static_cast<size_t>(count)) {
    for (auto& semaphore : semaphores_) {
      semaphore = std::make_unique<Semaphore>();
      threads_.emplace_back([s = semaphore.get()] { s->wait(); });
    }
    // Long enough for every thread to be asleep in its wait.
    if (count > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~idle_waiters() {
    for (auto& semaphore : semaphores_) semaphore->post();
    for (auto& thread : threads_) thread.join();
  }
  idle_waiters(const idle_waiters&) = delete;
  idle_waiters& operator=(const idle_waiters&) = delete;

 private:
  std::vector<std::unique_ptr<Semaphore>> semaphores_;
  std::vector<std::thread> threads_;
};

// Seconds for that many round trips: this thread posts `there` and waits on
// `back`, a partner thread does the reverse.
template <class Semaphore>
double ping_pong_seconds(int round_trips) {
  Semaphore there, back;
  std::thread partner([&] {
    for (int i = 0; i < round_trips; ++i) {
      there.wait();
      back.post();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < round_trips; ++i) {
    there.post();
    back.wait();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  partner.join();
  return seconds;
}

void BM_SemaphorePingPong(benchmark::State& state) {
  const int idle = static_cast<int>(state.range(0));
  idle_waiters<layer_semaphore> layer_idle(idle);
  idle_waiters<plain_semaphore> plain_idle(idle);
  double layer_seconds = 0, plain_seconds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      layer_seconds += ping_pong_seconds<layer_semaphore>(kRoundTrips);
      plain_seconds += ping_pong_seconds<plain_semaphore>(kRoundTrips);
    }
  }
  const double trips = static_cast<double>(state.iterations()) * kRounds * kRoundTrips;
  state.counters["layer_round_trips_per_second"] = trips / layer_seconds;
  state.counters["plain_round_trips_per_second"] = trips / plain_seconds;
  state.counters["ratio_to_plain"] = plain_seconds / layer_seconds;
}
BENCHMARK(BM_SemaphorePingPong)->ArgName("idle_threads")->Arg(0)->Arg(64)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
