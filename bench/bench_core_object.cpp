// Handle copy and release, adoption of a raw pointer, and a member call
// through a handle, in ns per operation.
#include <benchmark/benchmark.h>

#include "vora-rpt/core/vora-object.h"

#include <vector>

namespace {

struct target {
  virtual ~target() = default;
  int value = 0;
  int touch() { return ++value; }
};

void BM_HandleCopyRelease(benchmark::State& state) {
  vora::object<target> handle(new target);
  for (auto _ : state) {
    vora::object<target> copy(handle);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_HandleCopyRelease);

void BM_HandleCopyReleaseThreads(benchmark::State& state) {
  static vora::object<target> shared(new target);
  for (auto _ : state) {
    vora::object<target> copy(shared);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_HandleCopyReleaseThreads)->Threads(4);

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

void BM_MemberCallThroughHandle(benchmark::State& state) {
  vora::object<target> handle(new target);
  for (auto _ : state) benchmark::DoNotOptimize(handle->touch());
}
BENCHMARK(BM_MemberCallThroughHandle);

}  // namespace
