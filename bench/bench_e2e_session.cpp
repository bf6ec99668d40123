// A whole session of the two programs through the Python test relay: the
// connect time of each role (its process start to the peer's greeting,
// "version 3.0.4", arriving) and the chat round trip (a line typed on the
// desk shown in the client's pane, and the answer typed there shown in the
// desk's), against a raw echo of one small session frame by two plain
// sockets through the same relay in the same run (ratio_to_raw). The chat
// pane draws queued lines on its 250 ms timer, which bounds the round trip
// from below at about two timer periods.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <string>

#include "bench/support/raw_session_copy.h"
#include "tests/e2e/support/session_ground.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int chat_rounds = 5;
constexpr int raw_rounds = 50;
const std::string greeting = "new request :version 3.0.4";

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void connect_and_chat(benchmark::State& state) {
  double desk_connect = 0, client_connect = 0, chat_round_trip = 0, raw_round_trip = 0;
  int runs = 0;
  try {
    e2e::session_ground ground({"--keepalive", "5"});
    raw_round_trip = bench::raw_session_round_trip_seconds(ground.relay().mux_port(), "raw-echo", raw_rounds, 64);
    e2e::instance_options quiet;
    quiet.host_events = false;
    for (auto _ : state) {
      const auto desk_start = clock_type::now();
      e2e::program_instance desk(e2e::role::desk, [&] {
        e2e::instance_options options = quiet;
        options.settings = ground.relay_settings();
        options.arguments = {"--get-code", "--output-file", "code.txt"};
        return options;
      }());
      const std::string code = e2e::wait_for_code_file(desk.work_file("code.txt"), 60s);
      if (code.empty()) throw std::runtime_error("the desk wrote no code");
      const auto client_start = clock_type::now();
      e2e::program_instance client(e2e::role::client, [&] {
        e2e::instance_options options = quiet;
        options.settings = ground.relay_settings();
        options.arguments = {"--connect", code};
        return options;
      }());
      if (!client.wait_for_log(greeting, 60s)) throw std::runtime_error("the client did not connect");
      client_connect += seconds_since(client_start);
      if (!desk.wait_for_log(greeting, 60s)) throw std::runtime_error("the desk did not connect");
      desk_connect += seconds_since(desk_start);

      for (int round = 0; round < chat_rounds; ++round) {
        const std::string question = "question-" + std::to_string(runs) + "-" + std::to_string(round);
        const std::string answer = "answer-" + std::to_string(runs) + "-" + std::to_string(round);
        const auto asked = clock_type::now();
        desk.send_chat(question);
        if (!client.wait_for_control_text(e2e::control::chat_pane, question, 20s))
          throw std::runtime_error("the question did not arrive");
        client.send_chat(answer);
        if (!desk.wait_for_control_text(e2e::control::chat_pane, answer, 20s))
          throw std::runtime_error("the answer did not arrive");
        chat_round_trip += seconds_since(asked);
      }
      ++runs;
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  if (runs == 0) return;
  state.counters["desk_connect_s"] = desk_connect / runs;
  state.counters["client_connect_s"] = client_connect / runs;
  state.counters["chat_round_trip_s"] = chat_round_trip / (runs * chat_rounds);
  state.counters["raw_round_trip_s"] = raw_round_trip;
  state.counters["ratio_to_raw"] = chat_round_trip / (runs * chat_rounds) / raw_round_trip;
}

BENCHMARK(connect_and_chat)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
