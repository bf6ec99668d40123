// Two reliable channels, desk and client, each over its own TCP connection
// to the Python test relay, through the multiplexer and the session request.
// The relay drops a side now and then (also inside a frame); each time the
// sides rebuild their road and reconnect, and nothing may be lost, doubled
// or reordered.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/conn/support/conn_support.h"
#include "tests/conn/support/recording_safe_sink.h"
#include "tests/conn/support/relay_road.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/conn/vora-safechannel.h"
#include "vora-rpt/net/vora-init.h"

namespace {

using conntest::recording_safe_sink;
using conntest::relay_road_factory;
using vora::object;

void start_library() {
  static vora::init library;
  (void)library;
}

struct side {
  object<recording_safe_sink> sink{new recording_safe_sink};
  object<vora::rptSafeChannel> channel{new vora::rptSafeChannel(-2, sink)};
  std::map<int32_t, std::vector<std::string>> sent;  // what the other side must receive
  size_t sent_count = 0;
  int reconnects = 0;

  void send(int32_t number, const std::string& packet) {
    channel->send(number, packet);
    sent[number].push_back(packet);
    ++sent_count;
  }
  int failures() const {
    return sink->count_of("broken") + sink->count_of("connect_failed") + sink->count_of("connect_cancelled");
  }
  // As the application does: every failure reported is answered by a reconnect.
  void keep_connected() {
    while (reconnects < failures()) {
      ++reconnects;
      channel->reconnect();
    }
  }
};

size_t paired_connections(orx_test::relay_process& relay) {
  const std::string list = relay.command("connections");
  size_t count = 0;
  for (size_t at = list.find("\"paired\":true"); at != std::string::npos; at = list.find("\"paired\":true", at + 1)) ++count;
  return count;
}

TEST(SoakThroughTheRelay, EveryPacketOnceAndInOrderAcrossRandomDrops) {
  start_library();
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--seed", "16", "--keepalive", "2"});
  side desk, client;
  const std::string version = "version 3.0.4";
  desk.sent[-1].push_back(version);
  client.sent[-1].push_back(version);
  desk.sent_count = client.sent_count = 1;
  // Typed while the desk is not there yet: queued before any peer said it joins pieces.
  client.send(5, std::string(2000, 'e'));

  auto road = [&] {
    return object<vora::rptChannelFactory>(new relay_road_factory(relay.mux_port(), "1:20002", "soak"));
  };
  desk.channel->start(road(), false, -1, version);
  client.channel->start(road(), true, -1, version);

  std::mt19937 random(16);
  const std::vector<int32_t> channels = {-1, 2, 5, 7};
  const int packets_per_side = 1500;
  const int drops_wanted = 10;
  int drops = 0;
  for (int index = 0; index < packets_per_side; ++index) {
    for (side* from : {&client, &desk}) {
      const int32_t number = channels[std::uniform_int_distribution<size_t>(0, channels.size() - 1)(random)];
      const size_t size = std::uniform_int_distribution<size_t>(0, 5000)(random);
      from->send(number, conntest::numbered_packet(number, index, size));
    }
    const int between = packets_per_side / (drops_wanted + 1);
    if (index % between == between - 1 && drops < drops_wanted) {
      // Both sides paired on the relay again, then one of them cut off. A side
      // can still act on the previous drop's late "broken" and reconnect on its
      // own, which takes both connections down; then there is nothing to drop
      // and the pair is awaited again.
      bool dropped = false;
      for (int attempt = 0; attempt < 20 && !dropped; ++attempt) {
        ASSERT_TRUE(conntest::wait_until([&] {
          desk.keep_connected();
          client.keep_connected();
          return desk.channel->state() == vora::rptSafeChannel::attached &&
                 client.channel->state() == vora::rptSafeChannel::attached && paired_connections(relay) == 2;
        }, std::chrono::milliseconds(30000)));
        const int failures_before = desk.failures() + client.failures();
        try {
          relay.command(drops % 2 == 0 ? "drop random mid" : "drop random");
        } catch (const std::exception& refused) {
          if (std::string(refused.what()).find("no connection") == std::string::npos) throw;
          continue;
        }
        dropped = true;
        ++drops;
        ASSERT_TRUE(conntest::wait_until([&] { return desk.failures() + client.failures() > failures_before; }));
      }
      ASSERT_TRUE(dropped);
    }
  }
  const auto all_in = [](const side& to, const side& from) { return to.sink->packet_count() >= from.sent_count; };
  ASSERT_TRUE(conntest::wait_until([&] {
    desk.keep_connected();
    client.keep_connected();
    return all_in(desk, client) && all_in(client, desk);
  },
                                   std::chrono::milliseconds(60000)))
      << desk.sink->packet_count() << "/" << client.sent_count << " " << client.sink->packet_count() << "/"
      << desk.sent_count;
  EXPECT_TRUE(desk.sink->packets() == client.sent);
  EXPECT_TRUE(client.sink->packets() == desk.sent);
  relay.command("wait dropped_mid_frame " + std::to_string(drops_wanted / 2) + " 1");

  desk.channel->stop(0);
  client.channel->stop(0);
  EXPECT_TRUE(conntest::wait_until([&] { return desk.sink->count_of("stopped") == 1; }));
  EXPECT_TRUE(conntest::wait_until([&] { return client.sink->count_of("stopped") == 1; }));
}

}  // namespace
