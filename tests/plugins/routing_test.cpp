/*
 * Checks how data from session channels reaches plugins. Data for a channel without a route is
 * held in a capped backlog; setting a route hands the backlog over first and then passes new data
 * on directly, or through a queue when the plugin's dispatcher has a thread. The tests join a
 * plugin to the host, feed channel_data and read back what the plugin recorded. Some feed data
 * from a second thread, which must be joined before the record is read.
 */
#include "client/plugins/plugin-routing.h"
#include "tests/plugins/support/plugin_fixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace orx::test {
namespace {

using ::testing::ElementsAre;

// The data lines a plugin recorded, without their thread numbers.
std::vector<std::string> data_lines(const std::vector<std::string>& lines) {
  // In "data one thread 12" the text begins at 5 and " thread " at 8, so 8 - 5 = 3 characters are
  // kept: "one".
  std::vector<std::string> data;
  for (const std::string& line : lines)
    if (line.rfind("data ", 0) == 0) data.push_back(line.substr(5, line.find(" thread ") - 5));
  return data;
}

class Routing : public plugin_fixture {
 protected:
  // A started plugin of the variant in the session.
  vora::object<plugins::plugin> join(const std::string& variant, const std::string& name) {
    int index = add_entry(variant, name);
    host->load_pin(index, false);
    auto pin = host->load_pin(index, true);
    host->add_pin(pin);
    // Needed for delivery: data for a plugin that is not started is dropped, as a test below
    // shows.
    pin->set_started(true);
    return pin;
  }
};

TEST_F(Routing, BacklogIsDeliveredInOrderOnceTheChannelIsRouted) {
  join("good", "good");
  for (const char* message : {"one", "two", "three"}) host->channel_data(104, message);
  EXPECT_EQ(host->router().backlog_messages(104), 3u);
  EXPECT_TRUE(data_lines(lines()).empty());
  // Without a route yet and without create, nothing changes.
  EXPECT_FALSE(host->route_plugin("good", 104, false));
  EXPECT_FALSE(host->route_plugin("absent", 104, true));
  // The hand-over is complete when this returns: the backlog is empty, and "four" can follow
  // without overtaking the older messages.
  ASSERT_TRUE(host->route_plugin("good", 104, true));
  EXPECT_EQ(host->router().backlog_messages(104), 0u);
  host->channel_data(104, "four");
  EXPECT_THAT(data_lines(lines()), ElementsAre("one", "two", "three", "four"));
  // Each message was echoed on the plugin's channel.
  EXPECT_EQ(site.sent_data().back(), std::make_pair(104, std::string("four")));
}

TEST_F(Routing, ReroutingSendsTheOldChannelToTheBacklog) {
  join("good", "good");
  host->route_plugin("good", 103, true);
  // No create flag is needed here, because the plugin already has a route that can be moved.
  // Channel 103 is then without a plugin, and its data is held again.
  EXPECT_TRUE(host->route_plugin("good", 107, false));
  host->channel_data(103, "late");
  host->channel_data(107, "new");
  EXPECT_EQ(host->router().backlog_messages(103), 1u);
  EXPECT_THAT(data_lines(lines()), ElementsAre("new"));
}

TEST_F(Routing, BacklogCapsDropNewDataPerChannelAndInTotal) {
  // The old host goes first, so two hosts never share the site. The new limits are 10 bytes and 3
  // messages per channel, and 16 bytes over all channels.
  host.reset();
  host = std::make_unique<plugins::plugin_host>(site, plugins::backlog_limits{10, 3, 16});
  join("good", "good");
  for (const char* message : {"a", "b", "c", "d"}) host->channel_data(110, message);  // count cap 3
  EXPECT_EQ(host->router().backlog_messages(110), 3u);
  // Eleven bytes against a limit of ten: the message is refused whole, not cut to fit.
  host->channel_data(111, "0123456789x");  // over the channel's 10 bytes
  EXPECT_EQ(host->router().backlog_messages(111), 0u);
  host->channel_data(111, "0123456789");  // 3 + 10 bytes of 16
  // 13 bytes are held already, and 13 + 4 = 17 is over 16, though channel 112 itself is empty.
  host->channel_data(112, "0123");        // would pass the total
  EXPECT_EQ(host->router().backlog_messages(112), 0u);
  EXPECT_EQ(host->router().backlog_bytes(), 13u);
  host->route_plugin("good", 110, true);
  EXPECT_THAT(data_lines(lines()), ElementsAre("a", "b", "c"));
  // Delivering channel 110 gives its 3 bytes back to the total and leaves the 10 of channel 111.
  EXPECT_EQ(host->router().backlog_bytes(), 10u);
}

TEST_F(Routing, UnstartedPluginsLoseTheirDataAndAThrowingDataLosesOneMessage) {
  auto pin = join("good", "good");
  host->route_plugin("good", 104, true);
  pin->set_started(false);
  host->channel_data(104, "dropped");
  pin->set_started(true);
  // The plugin records the text before it throws, so "throw" is in the record. The exception must
  // not end the route, or "kept" would be missing.
  host->channel_data(104, "throw");
  host->channel_data(104, "kept");
  EXPECT_THAT(data_lines(lines()), ElementsAre("throw", "kept"));
}

TEST_F(Routing, QueueThreadDeliversInArrivalOrderOffTheCallersThread) {
  join("threaded", "threaded");
  host->channel_data(120, "early");
  host->route_plugin("threaded", 120, true);
  // Data keeps coming from another thread while the route is set.
  std::thread receiver([&] {
    for (int i = 0; i < 200; ++i) host->channel_data(120, "m" + std::to_string(i));
  });
  // All 200 messages have been handed in before the route is taken away; one arriving later would
  // not reach this dispatcher.
  receiver.join();
  // Releasing the dispatcher lets the thread finish what was queued, then joins it.
  vora::object<plugins::plugin_dispatcher> dispatcher;
  host->router().remove("threaded", dispatcher);
  ASSERT_TRUE(dispatcher->has_thread());
  dispatcher.reset();
  // Read only after the dispatcher is gone, since its thread may be writing the record until then.
  auto recorded = lines();
  auto data = data_lines(recorded);
  ASSERT_EQ(data.size(), 201u);
  EXPECT_EQ(data.front(), "early");
  for (int i = 0; i < 200; ++i) EXPECT_EQ(data[static_cast<size_t>(i) + 1], "m" + std::to_string(i));
  // The ending a line would carry if the plugin had been called on this thread; no data line may
  // have it.
  std::string own = " thread " + std::to_string(static_cast<long>(gettid()));
  for (const std::string& line : recorded) {
    if (line.rfind("data ", 0) == 0) {
      EXPECT_EQ(line.find(own), std::string::npos) << line;
    }
  }
  // The line's own thread ending is added to the expected text, so only "data m199" is really
  // compared.
  EXPECT_EQ(recorded.back(), "data m199" + recorded.back().substr(recorded.back().find(" thread ")));
}

TEST_F(Routing, BacklogKeepsItsOrderWhileDataArrivesDuringTheHandOver) {
  join("good", "good");
  for (int i = 0; i < 500; ++i) host->channel_data(130, "b" + std::to_string(i));
  std::thread receiver([&] {
    for (int i = 0; i < 500; ++i) host->channel_data(130, "n" + std::to_string(i));
  });
  // Runs against the receiver, so how many new messages meet the hand-over differs from run to
  // run. The checks below hold for any split.
  host->route_plugin("good", 130, true);
  receiver.join();
  auto data = data_lines(lines());
  // 500 held and 500 new messages: none lost and none delivered twice.
  ASSERT_EQ(data.size(), 1000u);
  // The whole backlog has to come before the first new message.
  std::vector<std::string> kept(data.begin(), data.begin() + 500);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(kept[static_cast<size_t>(i)], "b" + std::to_string(i));
  // The new messages keep their own order wherever they fall.
  int next = 0;
  for (const std::string& message : data) {
    if (message[0] == 'n') {
      EXPECT_EQ(message, "n" + std::to_string(next++));
    }
  }
}

TEST(PluginQueue, FirstPopOnAnEmptyQueueWaitsForAPush) {
  kstd::que<std::string> queue;
  std::string popped = "unset";
  // The reader may call pop before or after the push. In the first case pop has to wait, and
  // either way it returns "x". The result is read only after the join.
  std::thread reader([&] { popped = queue.pop(); });
  queue.push("x");
  reader.join();
  EXPECT_EQ(popped, "x");
  queue.push("a");
  queue.push("b");
  EXPECT_EQ(queue.pop(), "a");
  EXPECT_EQ(queue.pop(), "b");
}

}  // namespace
}  // namespace orx::test
