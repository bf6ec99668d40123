// Packet push and pop costs: one iteration is one operation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "vora-rpt/core/vora-packetize.h"

namespace {

// Times vora_packet's push and pop for strings, integers and a map of a thousand entries. The push
// loops clear one packet and refill it, which keeps its capacity, so allocation hardly counts
// after the first round. The pop loops restore the packet from an encoded copy made beforehand,
// and that assignment is part of the measured time.
void BM_PushString(benchmark::State& state) {
  std::string value(static_cast<size_t>(state.range(0)), 's');
  std::string packet;
  for (auto _ : state) {
    packet.clear();
    vora_packet<std::string>::push(packet, value);
    benchmark::DoNotOptimize(packet.data());
  }
}
BENCHMARK(BM_PushString)->Arg(16)->Arg(1024);

void BM_PopString(benchmark::State& state) {
  std::string encoded;
  vora_packet<std::string>::push(encoded, std::string(static_cast<size_t>(state.range(0)), 's'));
  std::string packet;
  std::string value;
  for (auto _ : state) {
    packet = encoded;
    vora_packet<std::string>::pop(packet, value);
    benchmark::DoNotOptimize(value.data());
  }
}
BENCHMARK(BM_PopString)->Arg(16)->Arg(1024);

template <class T>
void BM_PushPopInteger(benchmark::State& state) {
  const T value = static_cast<T>(state.range(0));
  std::string packet;
  packet.reserve(16);
  T out{};
  for (auto _ : state) {
    // The packet is never cleared here, so the loop relies on pop taking off what push added;
    // otherwise it would grow with each round.
    vora_packet<T>::push(packet, value);
    vora_packet<T>::pop(packet, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_TEMPLATE(BM_PushPopInteger, int32_t)->Arg(0)->Arg(300)->Arg(-2000000000);
// Benchmark arguments are int64_t, so this is the largest value one can carry.
BENCHMARK_TEMPLATE(BM_PushPopInteger, uint64_t)->Arg(INT64_MAX);

std::map<std::string, std::string> thousand_entries() {
  std::map<std::string, std::string> entries;
  // The map sorts keys as text, so "key-10" comes before "key-2" when it is walked.
  for (int i = 0; i < 1000; ++i) entries["key-" + std::to_string(i)] = "value " + std::to_string(i);
  return entries;
}

void BM_PushMap1000(benchmark::State& state) {
  const auto entries = thousand_entries();
  std::string packet;
  for (auto _ : state) {
    packet.clear();
    vora_packet<std::map<std::string, std::string>>::push(packet, entries);
    benchmark::DoNotOptimize(packet.data());
  }
}
BENCHMARK(BM_PushMap1000);

void BM_PopMap1000(benchmark::State& state) {
  std::string encoded;
  vora_packet<std::map<std::string, std::string>>::push(encoded, thousand_entries());
  std::string packet;
  std::map<std::string, std::string> entries;
  for (auto _ : state) {
    packet = encoded;
    // The map lives outside the loop, so later rounds pass it in as the previous pop left it.
    vora_packet<std::map<std::string, std::string>>::pop(packet, entries);
    benchmark::DoNotOptimize(entries.size());
  }
}
BENCHMARK(BM_PopMap1000);

}  // namespace
