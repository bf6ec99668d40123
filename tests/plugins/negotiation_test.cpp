// Negotiation of one host against a scripted peer: the test plays the other
// side's texts on channel -1 and reads what the host sent back.
#include "client/plugins/plugin-negotiation.h"
#include "tests/plugins/support/plugin_fixture.h"
#include "vora-rpt/core/vora-packetize.h"

#include <gmock/gmock.h>

#include <tuple>

namespace orx::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using request_list = std::vector<std::tuple<std::string, int32_t>>;
using accept_list = std::vector<std::tuple<std::string, int32_t, bool>>;
using channel_map = std::map<std::string, int32_t>;

// Encodes one value the way a message body carries it, so a test can append it to the message word
// and its space.
template <class T>
std::string packed(const T& value) {
  std::string text;
  vora::packet_push(text, value);
  return text;
}

// Holds one negotiation over the fixture's host. Tests feed it the peer's messages as text and
// then look at three things: the control channel, the calls the plugin recorded, and the host's
// routes.
class Negotiation : public plugin_fixture {
 protected:
  void SetUp() override {
    plugin_fixture::SetUp();
    talk = std::make_unique<plugins::plugin_negotiation>(*host, ids);
  }
  // The negotiation refers to the host, so it must go before the base class takes the host down.
  void TearDown() override {
    talk.reset();
    plugin_fixture::TearDown();
  }

  // The plugin's package is ready and wanted; the peer is there.
  void join(const std::string& variant, const std::string& name) {
    add_entry(variant, name);
    host->wanted_plugins()[name] = true;
    talk->on_plugin_message("module_plugin_load");
  }
  // What the host said on the control channel, in order.
  std::vector<std::string> control_texts() {
    // Texts pile up over the whole test, across sessions too, because the site outlives the host.
    // Compare the last one, or count from an earlier size.
    std::vector<std::string> texts;
    for (const auto& [channel, bytes] : site.sent_data())
      if (channel == -1) texts.push_back(bytes);
    return texts;
  }
  bool started(const std::string& name) {
    auto pin = host->loaded_plugin(name);
    return !pin.empty() && pin->started();
  }
  int32_t route(const std::string& name) { return host->router().channel_of(name.c_str()); }
  // Ends the session and begins another with the same site and id counter. The old host is
  // destroyed before the new one is built; assigning directly would build the new one while the
  // old still lived.
  void new_session() {
    talk.reset();
    host->unload_pin("");
    host.reset();
    host = std::make_unique<plugins::plugin_host>(site);
    talk = std::make_unique<plugins::plugin_negotiation>(*host, ids);
  }

  // Declared apart from the negotiation, which gets it by reference, so that numbering carries on
  // when new_session replaces the negotiation.
  plugins::channel_id_counter ids;
  std::unique_ptr<plugins::plugin_negotiation> talk;
};

// Plays the asking side through request, accept, channels and confirmation, twice per role. The
// client hands out odd ids and the desk even ones, so the two sides cannot pick the same number.
TEST_F(Negotiation, RequestingSideHandsOutItsIdsAndContinuesThemInTheNextSession) {
  struct side_case {
    bool client;
    int32_t first, second;
  };
  for (const side_case& side : {side_case{true, 103, 105}, side_case{false, 102, 104}}) {
    SCOPED_TRACE(side.client ? "client" : "desk");
    // A fresh counter makes the desk start at 102 instead of following on from the client's ids.
    ids = {};
    site.client = side.client;
    for (int32_t expected : {side.first, side.second}) {
      // Without this, the "connect 1" of the previous session would still be in the record and
      // break the check that none has come yet.
      std::filesystem::remove(record);
      const size_t said = control_texts().size();
      join("good", "good");
      ASSERT_EQ(control_texts().size(), said + 1);
      // The request carries the plugin's own number, 3, and no channel id; the id follows after
      // the peer has accepted.
      EXPECT_EQ(control_texts().back(), "module_plugin_req " + packed(request_list{{"good", 3}}));
      // The peer runs it too and accepts.
      talk->on_plugin_message("module_plugin_accept " + packed(accept_list{{"good", 3, true}}));
      EXPECT_EQ(control_texts().back(), "module_plugin_channels " + packed(channel_map{{"good", expected}}));
      EXPECT_TRUE(started("good"));
      EXPECT_EQ(route("good"), expected);
      // The plugin is started and routed by now, but it is told of the connection after the peer
      // confirms.
      EXPECT_THAT(lines(), Not(Contains("connect 1")));
      talk->on_plugin_message("module_plugin_init_ok " + packed(channel_map{{"good", expected}}));
      EXPECT_THAT(lines(), Contains("connect 1"));
      // Data on the channel reaches the plugin, which echoes it back on it.
      host->channel_data(expected, "ping");
      EXPECT_EQ(site.sent_data().back(), std::make_pair(expected, std::string("ping")));
      // A repeated confirmation connects nothing again.
      talk->on_plugin_message("module_plugin_init_ok " + packed(channel_map{{"good", expected}}));
      const std::vector<std::string> calls = lines();
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "connect 1"), 1);
      new_session();
      // Each join adds an entry, so the list is emptied to leave the next round with just its own.
      host->plugin_list().clear();
    }
  }
}

// The other role: the peer asks and picks the id. Here the plugin is connected as soon as the
// channels message arrives, since this side sends the confirmation instead of waiting for one.
TEST_F(Negotiation, AnsweringSideTakesThePeersIdAndConfirms) {
  site.client = false;
  add_entry("good", "good");
  talk->on_plugin_message("module_plugin_req " + packed(request_list{{"good", 5}}));
  // The plugin is asked about the peer's number, 5, while the answer below carries this side's own
  // 3.
  EXPECT_THAT(lines(), Contains("accepts 5"));
  EXPECT_EQ(control_texts().back(), "module_plugin_accept " + packed(accept_list{{"good", 3, true}}));
  // 103 is from the client's odd sequence, as a client peer would choose it. The same bytes go
  // back in the confirmation.
  const std::string channels = packed(channel_map{{"good", 103}});
  talk->on_plugin_message("module_plugin_channels " + channels);
  EXPECT_TRUE(started("good"));
  EXPECT_EQ(route("good"), 103);
  EXPECT_THAT(lines(), Contains("connect 1"));
  EXPECT_EQ(control_texts().back(), "module_plugin_init_ok " + channels);
  EXPECT_THAT(site.notes(), Contains("layout"));
}

TEST_F(Negotiation, ARefusedPluginGetsNoChannel) {
  // This side asks; the peer's copy and this one refuse each other.
  join("refuser", "refuser");
  talk->on_plugin_message("module_plugin_accept " + packed(accept_list{{"refuser", 3, false}}));
  // A refused plugin is still listed in the channels message, with -1 in place of an id, so the
  // peer learns the outcome.
  EXPECT_EQ(control_texts().back(), "module_plugin_channels " + packed(channel_map{{"refuser", -1}}));
  EXPECT_FALSE(started("refuser"));
  EXPECT_EQ(route("refuser"), -1);
  // The confirmation of a refusal is skipped: no connect here.
  talk->on_plugin_message("module_plugin_init_ok " + packed(channel_map{{"refuser", -1}}));
  EXPECT_THAT(lines(), Not(Contains(::testing::StartsWith("connect"))));

  // The peer asks; this side answers "no" and the peer gives it no channel.
  new_session();
  add_entry("refuser", "refuser");
  talk->on_plugin_message("module_plugin_req " + packed(request_list{{"refuser", 3}}));
  EXPECT_EQ(control_texts().back(), "module_plugin_accept " + packed(accept_list{{"refuser", 3, false}}));
  talk->on_plugin_message("module_plugin_channels " + packed(channel_map{{"refuser", -1}}));
  // On the answering side the plugin is told with a 0 that it has no channel, whereas the asking
  // side above made no connect call.
  EXPECT_THAT(lines(), Contains("connect 0"));
  EXPECT_FALSE(started("refuser"));
}

// No message is exchanged here: update_plugins alone starts the wanted plugin and passes it -1 as
// its channel.
TEST_F(Negotiation, APeerBelowTwoThreeGetsThePluginStartedWithoutAChannel) {
  site.peer = "2.2";
  add_entry("good", "good");
  host->wanted_plugins()["good"] = true;
  host->update_plugins();
  EXPECT_TRUE(started("good"));
  EXPECT_THAT(lines(), Contains("connect -1"));
  // Its data goes on the control channel.
  plugins::host_functions().host_send_data("good", "abc", 3);
  EXPECT_EQ(site.sent_data().back(), std::make_pair(-1, std::string("abc")));
}

// Sends refused, malformed and unknown messages to a desk with one running plugin and one still
// waiting. After each of them the waiting plugin must be unstarted and unrouted, the running one
// must keep 107, and the registry must not have grown.
TEST_F(Negotiation, AHostilePeerChangesNothing) {
  // "threaded" runs on 107; "good" is in the session, waiting.
  site.client = false;
  add_entry("threaded", "threaded");
  talk->on_plugin_message("module_plugin_req " + packed(request_list{{"threaded", 3}}));
  talk->on_plugin_message("module_plugin_channels " + packed(channel_map{{"threaded", 107}}));
  ASSERT_EQ(route("threaded"), 107);
  join("good", "good");
  // Taken after both plugins are loaded, so a later difference means that a message registered a
  // library.
  const auto libraries = plugins::library_registry::instance().entries().size();
  std::filesystem::remove(record);

  // The address of a table that really is loaded, so the first row cannot fail merely because the
  // pointer is bad. Such a command is for plugins in this process and must have no effect when it
  // comes from the peer.
  std::string table_address;
  vora::packet_push(table_address, int64_t{0},
                    static_cast<int64_t>(reinterpret_cast<intptr_t>(
                        plugins::library_registry::instance().find("good_1.0")->table())));
  struct hostile_case {
    std::string text;
    bool connect_zero;  // the plugin is told it has no channel
  };
  // The rows cover a refusal, ids too low to use, an id held by another plugin, a confirmation of
  // an id never handed out, bodies that do not decode, a valid map with one byte too many, a list
  // lacking its bool, and unknown or empty words. A body that does not decode completely is
  // dropped whole, so 109 is not taken from the row with the trailing "x".
  const hostile_case cases[] = {
      {"module_plugin_load-plugin " + table_address, false},
      {"module_plugin_channels " + packed(channel_map{{"good", -1}}), true},
      {"module_plugin_channels " + packed(channel_map{{"good", 0}}), true},
      {"module_plugin_channels " + packed(channel_map{{"good", 1}}), true},
      {"module_plugin_channels " + packed(channel_map{{"good", 2}}), true},
      {"module_plugin_channels " + packed(channel_map{{"good", 107}}), true},
      {"module_plugin_init_ok " + packed(channel_map{{"good", 104}}), false},
      {"module_plugin_channels \xff\xff\x7f", false},
      {"module_plugin_channels " + packed(channel_map{{"good", 109}}) + "x", false},
      {"module_plugin_req \x05", false},
      {"module_plugin_accept " + packed(request_list{{"good", 3}}), false},
      {"module_plugin_check " + std::string("\xff\xff\xff\x7f\x04", 5), false},
      {"module_plugin_down \x01\x02", false},
      {"module_plugin_download x", false},
      {"module_plugin_whatever " + packed(channel_map{{"good", 111}}), false},
      {"module_plugin_", false},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing the record keeps a "connect 0" from an earlier row from counting for this one.
    std::filesystem::remove(record);
    talk->on_plugin_message(c.text);
    EXPECT_FALSE(started("good"));
    EXPECT_EQ(route("good"), -1);
    EXPECT_EQ(route("threaded"), 107);
    EXPECT_EQ(host->router().plugin_on(107), "threaded");
    EXPECT_EQ(plugins::library_registry::instance().entries().size(), libraries);
    std::vector<std::string> calls = lines();
    EXPECT_THAT(calls, Not(Contains("connect 1")));
    if (c.connect_zero) {
      EXPECT_THAT(calls, Contains("connect 0"));
    } else {
      EXPECT_THAT(calls, Not(Contains(::testing::StartsWith("connect"))));
    }
  }
  // The refused ids went back to the peer as refusals.
  EXPECT_THAT(control_texts(), Contains("module_plugin_init_ok " + packed(channel_map{{"good", -1}})));
  // Echoing 107 would tell the peer that "good" had been given the channel "threaded" is using.
  EXPECT_THAT(control_texts(), Not(Contains("module_plugin_init_ok " + packed(channel_map{{"good", 107}}))));
}

TEST_F(Negotiation, OwnIdsSkipOnesThePeerAlreadyUses) {
  site.client = false;
  add_entry("threaded", "threaded");
  talk->on_plugin_message("module_plugin_req " + packed(request_list{{"threaded", 3}}));
  // A peer that put a plugin on an even id, the desk's own sequence.
  talk->on_plugin_message("module_plugin_channels " + packed(channel_map{{"threaded", 102}}));
  join("good", "good");
  talk->on_plugin_message("module_plugin_accept " + packed(accept_list{{"good", 3, true}}));
  // The desk's sequence would begin at 102, but that id is in use, so the next even one is taken.
  EXPECT_EQ(route("good"), 104);
  EXPECT_EQ(route("threaded"), 102);
}

TEST_F(Negotiation, CheckDownAndProgressMessagesReachTheirPlaces) {
  add_entry("good", "good");
  add_entry("threaded", "threaded");
  // The message lists the names that may stay. "threaded" is missing from it, so its entry fails
  // and its button is disabled.
  talk->on_plugin_message("module_plugin_check " + packed(std::set<std::string>{"good"}));
  EXPECT_EQ(host->plugin_list()[1].state(), plugins::state_failed);
  EXPECT_NE(host->plugin_list()[0].state(), plugins::state_failed);
  EXPECT_THAT(site.notes(), Contains("disable button threaded"));

  host->wanted_plugins()["good"] = true;
  talk->on_plugin_message("module_plugin_load");
  ASSERT_FALSE(host->loaded_plugin("good").empty());
  // A plugin the peer takes down also loses its wanted mark; otherwise the next update_plugins
  // would add it again.
  talk->on_plugin_message("module_plugin_down " + packed(channel_map{{"good", 103}}));
  EXPECT_TRUE(host->loaded_plugin("good").empty());
  EXPECT_FALSE(host->wanted_plugins()["good"]);

  std::string progress;
  vora::packet_push(progress, int32_t{40}, int32_t{100});
  talk->on_plugin_message("module_plugin_download " + progress);
  // The note speaks of a byte count, not of 40 out of 100: the site is handed the body still
  // packed.
  EXPECT_THAT(site.notes(), Contains("progress of 4 bytes"));
}

}  // namespace
}  // namespace orx::test
