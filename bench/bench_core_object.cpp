// Handle costs. The member call and the copy are each timed beside the same
// operation on a std::shared_ptr in the same run: the counters handle_ns and
// shared_ptr_ns are ns per operation, ratio_to_shared_ptr their quotient.
// Adoption and creation, which the shared_ptr has no counterpart of, are
// plain ns per operation.
#include <benchmark/benchmark.h>

#include "vora-rpt/core/vora-object.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// libstdc++ counts a shared_ptr with plain increments while the process has
// never started a thread; the program always has, so the baseline must too.
const bool process_is_threaded = [] {
  std::thread([] {}).join();
  return true;
}();

struct target {
  virtual ~target() = default;
  int value = 0;
  int touch() { return ++value; }
};

// Times batches of the handle's operation and of the shared_ptr's, one after
// the other in every iteration, so both see the same machine.
template <class HandleOperation, class SharedOperation>
void side_by_side(benchmark::State& state, HandleOperation handle_operation,
                  SharedOperation shared_operation) {
  using clock_type = std::chrono::steady_clock;
  constexpr int kBatch = 1024;
  clock_type::duration handle_time{}, shared_time{};
  for (auto _ : state) {
    const auto start = clock_type::now();
    for (int i = 0; i < kBatch; ++i) handle_operation();
    const auto middle = clock_type::now();
    for (int i = 0; i < kBatch; ++i) shared_operation();
    shared_time += clock_type::now() - middle;
    handle_time += middle - start;
  }
  const double operations = static_cast<double>(state.iterations()) * kBatch;
  const double handle_ns = std::chrono::duration<double, std::nano>(handle_time).count() / operations;
  const double shared_ns = std::chrono::duration<double, std::nano>(shared_time).count() / operations;
  state.counters["handle_ns"] = benchmark::Counter(handle_ns, benchmark::Counter::kAvgThreads);
  state.counters["shared_ptr_ns"] = benchmark::Counter(shared_ns, benchmark::Counter::kAvgThreads);
  state.counters["ratio_to_shared_ptr"] =
      benchmark::Counter(shared_ns > 0 ? handle_ns / shared_ns : 0, benchmark::Counter::kAvgThreads);
}

void BM_MemberCall(benchmark::State& state) {
  vora::object<target> handle(new target);
  auto shared = std::make_shared<target>();
  side_by_side(
      state, [&] { benchmark::DoNotOptimize(handle->touch()); },
      [&] { benchmark::DoNotOptimize(shared->touch()); });
}
BENCHMARK(BM_MemberCall);

void BM_CopyRelease(benchmark::State& state) {
  vora::object<target> handle(new target);
  auto shared = std::make_shared<target>();
  side_by_side(
      state,
      [&] {
        vora::object<target> copy(handle);
        benchmark::DoNotOptimize(copy);
      },
      [&] {
        std::shared_ptr<target> copy(shared);
        benchmark::DoNotOptimize(copy);
      });
}
BENCHMARK(BM_CopyRelease);

// Every thread copies and drops handles of the one object, or calls through
// the one handle: the counter's cache line moves between cores (a call holds
// a reference for its length; a shared_ptr's call touches no counter).
void BM_CopyReleaseThreads(benchmark::State& state) {
  static vora::object<target> handle(new target);
  static auto shared = std::make_shared<target>();
  side_by_side(
      state,
      [] {
        vora::object<target> copy(handle);
        benchmark::DoNotOptimize(copy);
      },
      [] {
        std::shared_ptr<target> copy(shared);
        benchmark::DoNotOptimize(copy);
      });
}
BENCHMARK(BM_CopyReleaseThreads)->Threads(1)->Threads(4);

struct constant_target {
  virtual ~constant_target() = default;
  int value = 7;
  int read() const { return value; }
};

void BM_MemberCallThreads(benchmark::State& state) {
  static vora::object<constant_target> handle(new constant_target);
  static auto shared = std::make_shared<constant_target>();
  side_by_side(
      state, [] { benchmark::DoNotOptimize(handle->read()); },
      [] { benchmark::DoNotOptimize(shared->read()); });
}
BENCHMARK(BM_MemberCallThreads)->Threads(1)->Threads(4);

void BM_AdoptRawPointerAgain(benchmark::State& state) {
  target* raw = new target;
  vora::object<target> owner(raw);
  for (auto _ : state) {
    vora::object<target> again(raw);
    benchmark::DoNotOptimize(again);
  }
}
BENCHMARK(BM_AdoptRawPointerAgain);

// Creation and deletion with a registry of `range` other live blocks.
void BM_NewHandleWithLiveBlocks(benchmark::State& state) {
  std::vector<vora::object<target>> live;
  for (int64_t i = 0; i < state.range(0); ++i) live.emplace_back(new target);
  for (auto _ : state) {
    vora::object<target> fresh(new target);
    benchmark::DoNotOptimize(fresh);
  }
}
BENCHMARK(BM_NewHandleWithLiveBlocks)->Arg(0)->Arg(1000)->Arg(100000);

}  // namespace
