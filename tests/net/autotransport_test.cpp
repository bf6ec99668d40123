/*
 * Checks how a relay selection turns an option map into an ordered list of connection attempts and
 * then works through that list. One group of tests uses a fixed resolver and proxy hook and
 * compares the attempts as text, so DNS and the machine's settings have no say in the result. The
 * other calls get_next against loopback listeners, refused ports and a full backlog, and compares
 * socket and poller counts with those taken beforehand. The last-success string links the two: a
 * selection reads it when built and get_next rewrites or empties it, so the string has to outlive
 * the selection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "tests/net/support/selection_support.h"
#include "tests/net/support/tls_support.h"
#include "vora-rpt/conn/vora-autotransport.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"

namespace {

using options_map = std::map<std::string, std::string>;

// Names of the table's relay machines; everything else does not resolve.
int table_resolver(const std::string& name, uint32_t& address) {
  static const std::map<std::string, uint32_t> names = {
      {"relay.test", 0x0A000001}, {"second.test", 0x0A000002}, {"third.test", 0x0A000003},
      {"fourth.test", 0x0A000004}, {"127.0.0.1", 0x7F000001}};
  auto found = names.find(name);
  // An unknown name fails without touching address. Tests rely on this to show which kinds of
  // attempt can do without a resolved address.
  if (found == names.end()) return -1;
  address = found->second;
  return 0;
}

const vora::iaddr table_proxy(0x0A090909, 3128);

vora::autotransport_hooks table_hooks(bool with_proxy) {
  vora::autotransport_hooks hooks;
  hooks.resolve = table_resolver;
  // The flag is captured by value because the hook runs after table_hooks has returned. Without a
  // proxy both output addresses stay as they were passed in, and the selection then builds no
  // proxy attempts.
  hooks.find_proxies = [with_proxy](vora::iaddr& http, vora::iaddr& https, const std::string&, const std::string&) {
    if (!with_proxy) return;
    http = table_proxy;
    https = table_proxy;
  };
  return hooks;
}

// Renders the list in the order in which it is tried. The number in parentheses that ends a text
// is the attempt's priority, so comparing these texts checks kind, address, order and priority
// together.
std::vector<std::string> descriptions(const vora::AutoTransport& selection) {
  std::vector<std::string> texts;
  for (const auto& attempt : selection.attempts()) texts.push_back(vora::AutoTransport::describe(attempt.descriptor));
  return texts;
}

// Gives the byte form in which a successful attempt is remembered. Tests feed it to a new
// selection as the stored last success, and also compare it with what get_next wrote.
std::string packed(const procid& descriptor) {
  std::string text;
  vora_packet<procid>::push(text, descriptor);
  return text;
}

struct table_case {
  const char* name;
  options_map options;
  bool with_proxy;
  std::vector<std::string> expected;
};

class AttemptList : public ::testing::TestWithParam<table_case> {};

TEST_P(AttemptList, OptionsGiveTheseAttemptsInThisOrder) {
  const table_case& c = GetParam();
  // Left empty, so no remembered attempt is put ahead of those that come from the options.
  std::string last_success;
  vora::AutoTransport selection(c.options, &last_success, table_hooks(c.with_proxy));
  EXPECT_EQ(descriptions(selection), c.expected);
}

// Priorities fall by one from 1000 along each expected list. In "8080->80" the tunnel is reached
// on 8080 and leads to relay port 80. WinINet and proxy attempts carry the relay's name, the
// others its resolved address, which is why the unresolvable host keeps just the first two sorts.
// In the last case 65979 would wrap to 443 and 65616 to 80; the expected port 0, with no tunnel
// beside it, shows that neither value is cut down to 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptList,
    ::testing::Values(
        table_case{"Port443WithHttps",
                   {{"connect", "relay.test:443"}, {"https", ""}},
                   false,
                   {"HTTPS connection to 10.0.0.1:443 (1000)", "WININET HTTPS tunnel to relay.test:443->443 (999)"}},
        table_case{"Port443WithoutHttpsGivesNothingDirect", {{"connect", "relay.test:443"}}, false, {}},
        table_case{"Port80WithoutHttpIsOnlyTheTunnelPort",
                   {{"connect", "relay.test:80"}, {"httpt_port", "8080"}},
                   false,
                   {"HTTP tunnel to 10.0.0.1:8080->80 (1000)"}},
        table_case{"Port80WithHttp",
                   {{"connect", "relay.test:80"}, {"httpt_port", "8080"}, {"http", ""}},
                   false,
                   {"WININET HTTP tunnel to relay.test:80->80 (1000)", "HTTP tunnel to 10.0.0.1:80->80 (999)",
                    "HTTP tunnel to 10.0.0.1:8080->80 (998)"}},
        table_case{"EveryDirectKindOnOnePort",
                   {{"connect", "relay.test:7615"}, {"httpt_port", "8080"}, {"udp_port", "7615"}, {"rudp", ""}},
                   true,
                   {"RUDP connection to 10.0.0.1:7615 (1000)", "TCP connection to 10.0.0.1:7615 (999)",
                    "HTTP tunnel to relay.test:8080->7615 through web proxy 10.9.9.9:3128 (998)",
                    "HTTP tunnel to 10.0.0.1:8080->7615 (997)"}},
        table_case{"NodirectKeepsTheTunnels",
                   {{"connect", "relay.test:7615"},
                    {"httpt_port", "8080"},
                    {"udp_port", "7615"},
                    {"rudp", ""},
                    {"nodirect", ""}},
                   true,
                   {"HTTP tunnel to relay.test:8080->7615 through web proxy 10.9.9.9:3128 (1000)",
                    "HTTP tunnel to 10.0.0.1:8080->7615 (999)"}},
        table_case{"HttpsKindsThroughTheProxy",
                   {{"connect", "relay.test:7615, 8080"}, {"httpt_port", "8080"}, {"https", ""}, {"nodirect", ""}},
                   true,
                   {"WININET HTTPS tunnel to relay.test:443->7615 (1000)",
                    "HTTP tunnel to relay.test:443->7615 through HTTPS connection on web proxy 10.9.9.9:3128 (999)",
                    "HTTP tunnel to relay.test:8080->7615 through web proxy 10.9.9.9:3128 (998)",
                    "HTTP tunnel to 10.0.0.1:8080->7615 (997)",
                    "WININET HTTPS tunnel to relay.test:443->8080 (996)",
                    "HTTPS connection to relay.test:443 through web proxy 10.9.9.9:3128 (995)",
                    "HTTPS connection to 10.0.0.1:443 (994)",
                    "HTTP tunnel to relay.test:8080->8080 through web proxy 10.9.9.9:3128 (993)",
                    "HTTP tunnel to 10.0.0.1:8080->8080 (992)"}},
        table_case{"AnUnresolvableHostKeepsWininetAndProxies",
                   {{"connect", "nowhere.test:443"}, {"httpt_port", "8080"}, {"https", ""}, {"http", ""}},
                   true,
                   {"WININET HTTPS tunnel to nowhere.test:443->443 (1000)",
                    "WININET HTTP tunnel to nowhere.test:80->443 (999)",
                    "HTTPS connection to nowhere.test:443 through web proxy 10.9.9.9:3128 (998)",
                    "HTTP tunnel to nowhere.test:80->443 through web proxy 10.9.9.9:3128 (997)",
                    "HTTP tunnel to nowhere.test:8080->443 through web proxy 10.9.9.9:3128 (996)"}},
        table_case{"APortAbove65535IsPortZeroNotAWrappedPort",
                   {{"connect", "relay.test:65979"}, {"httpt_port", "65616"}},
                   false,
                   {"TCP connection to 10.0.0.1:0 (1000)"}}),
    [](const ::testing::TestParamInfo<table_case>& info) { return std::string(info.param.name); });

// Each host's k-th attempt lands next to the (k-1)-th of the following host.
TEST(AttemptListHosts, ThreeHostsInterleaveAndOnlyTwoAdditionalOnesAreUsed) {
  // Gathers the additional hosts seen over all rounds. One round uses two of the three, so a
  // single round could not show that each of them gets its turn; with an even choice, a given host
  // would be missing from all 40 rounds with a chance of one in 3 to the 40th.
  std::set<std::string> chosen;
  for (int round = 0; round < 40; ++round) {
    std::string last_success;
    vora::AutoTransport selection({{"connect", "relay.test:7615"},
                                   {"httpt_port", "8080"},
                                   {"additional", "second.test;third.test,\r\nfourth.test"}},
                                  &last_success, table_hooks(false));
    const auto& attempts = selection.attempts();
    ASSERT_EQ(attempts.size(), 6u);
    const std::vector<std::string> kinds{"direct", "httpt-direct", "direct", "httpt-direct", "direct", "httpt-direct"};
    // The priority is 1000 minus the host's place minus the attempt's place within that host. The
    // second host's TCP attempt (1000 - 1 - 0) ties with the first host's tunnel (1000 - 0 - 1) at
    // 999, and the tie goes to the earlier host.
    const std::vector<int> priorities{1000, 999, 999, 998, 998, 997};
    for (size_t i = 0; i < attempts.size(); ++i) {
      EXPECT_EQ(attempts[i].descriptor.method, kinds[i]) << i;
      EXPECT_EQ(attempts[i].descriptor.priority, priorities[i]) << i;
    }
    // The host from the connect option keeps the first place in every round; the random choice
    // concerns just the two hosts after it.
    EXPECT_EQ(attempts[0].relay_host, "relay.test");
    EXPECT_EQ(attempts[1].relay_host, "relay.test");
    EXPECT_EQ(attempts[2].relay_host, attempts[3].relay_host);
    EXPECT_EQ(attempts[4].relay_host, attempts[5].relay_host);
    EXPECT_NE(attempts[2].relay_host, attempts[4].relay_host);
    EXPECT_NE(attempts[2].relay_host, "relay.test");
    chosen.insert(attempts[2].relay_host);
    chosen.insert(attempts[4].relay_host);
  }
  // The additional hosts are taken in random order.
  EXPECT_EQ(chosen, (std::set<std::string>{"second.test", "third.test", "fourth.test"}));
}

// Pieces are judged whole: second.test and third.test would both resolve here, yet neither is
// rescued from the piece it stands in. The tab is therefore no separator, unlike the semicolon,
// comma and line break used in the test before.
TEST(AttemptListHosts, AdditionalPiecesThatAreNoHostNameAreDropped) {
  std::string last_success;
  vora::AutoTransport selection(
      {{"connect", "relay.test:7615"}, {"additional", "evil/path;a:b@second.test;\"x\"\tthird.test"}}, &last_success,
      table_hooks(false));
  EXPECT_EQ(descriptions(selection), (std::vector<std::string>{"TCP connection to 10.0.0.1:7615 (1000)"}));
}

TEST(AttemptListHosts, TheHostIsRewrittenForTheRelaysDnsBalancer) {
  std::string last_success;
  vora::AutoTransport selection({{"connect", "127.0.0.1:443"}, {"original", "geo*.relay.test"}, {"https", ""}},
                                &last_success, table_hooks(false));
  ASSERT_FALSE(selection.attempts().empty());
  // The rewritten name no longer resolves here, so only the WinINet attempt stays.
  EXPECT_EQ(descriptions(selection),
            (std::vector<std::string>{"WININET HTTPS tunnel to orxbeam-127-0-0-1.randip.relay.test:443->443 (1000)"}));
}

// A connect value needs a host and at least one port that can be read. Both a missing colon and a
// port list made of blanks and commas end the constructor with get_procid_e, so no selection with
// an empty list comes out of them.
TEST(AttemptListHosts, AnUnreadableConnectValueThrows) {
  std::string last_success;
  EXPECT_THROW(vora::AutoTransport({{"connect", "relay.test"}}, &last_success, table_hooks(false)), get_procid_e);
  EXPECT_THROW(vora::AutoTransport({{"connect", "relay.test: ,"}}, &last_success, table_hooks(false)), get_procid_e);
}

class LastSuccess : public ::testing::Test {
 protected:
  // Without a remembered attempt these options give TCP at 1000 and the tunnel at 999. The tests
  // below measure the effect of a stored value against that list.
  const options_map options{{"connect", "relay.test:7615"}, {"httpt_port", "8080"}};
  std::vector<std::string> without_stored() {
    // A separate empty string keeps the reference list free of whatever the calling test has
    // stored.
    std::string none;
    return descriptions(vora::AutoTransport(options, &none, table_hooks(false)));
  }
};

TEST_F(LastSuccess, AMatchingOneMovesToTheTopWithoutADuplicate) {
  std::string stored;
  {
    std::string none;
    vora::AutoTransport built(options, &none, table_hooks(false));
    // Taking the second attempt matters: the first one is on top already, so moving it would not
    // show a change of order.
    stored = packed(built.attempts().at(1).descriptor);  // the tunnel
  }
  vora::AutoTransport selection(options, &stored, table_hooks(false));
  EXPECT_EQ(descriptions(selection), (std::vector<std::string>{"HTTP tunnel to 10.0.0.1:8080->7615 (9999)",
                                                               "TCP connection to 10.0.0.1:7615 (1000)"}));
  // It keeps the relay host it was built for.
  EXPECT_EQ(selection.attempts()[0].relay_host, "relay.test");
}

// A remembered attempt need not come from the current options. It goes on top with 9999 and the
// ordinary list follows with its priorities unchanged; as no configured host produced it, its
// relay_host is empty.
TEST_F(LastSuccess, OneThatMatchesNoneIsStillTriedFirst) {
  procid elsewhere;
  elsewhere.method = "direct";
  elsewhere.addresses = {vora::iaddr(0x0A050505, 7615)};
  std::string stored = packed(elsewhere);
  vora::AutoTransport selection(options, &stored, table_hooks(false));
  std::vector<std::string> expected{"TCP connection to 10.5.5.5:7615 (9999)"};
  for (const std::string& text : without_stored()) expected.push_back(text);
  EXPECT_EQ(descriptions(selection), expected);
  EXPECT_EQ(selection.attempts()[0].relay_host, "");
}

TEST_F(LastSuccess, ACorruptOneIsDroppedAndForgotten) {
  // This descriptor packs and unpacks without trouble but names a host with a line break in it, so
  // it has to be refused by the check of its contents rather than by the unpacking.
  procid bad_host;
  bad_host.method = "wininet-https";
  bad_host.arguments = {"relay.test\r\nX-Injected: 1", "", "0"};
  bad_host.ports = {443, 7615};
  // A tunnel needs ports as well as an address. This one has the address and leaves ports empty,
  // so it is incomplete although its bytes are well formed.
  procid short_of_ports;
  short_of_ports.method = "httpt-direct";
  short_of_ports.arguments = {""};
  short_of_ports.addresses = {vora::iaddr(0x0A000001, 8080)};
  std::string too_many = packed(bad_host);
  too_many.back() = '\x7f';  // a count the bytes left cannot hold
  // The last text is a packed descriptor with one byte left over, which must also count as
  // corrupt. In all five cases the list equals the one built with nothing stored, and the caller's
  // string is emptied so that the bad value does not come back next time.
  for (const std::string& text :
       {std::string("garbage"), too_many, packed(bad_host), packed(short_of_ports), packed(bad_host) + "x"}) {
    std::string stored = text;
    vora::AutoTransport selection(options, &stored, table_hooks(false));
    EXPECT_EQ(descriptions(selection), without_stored());
    EXPECT_TRUE(stored.empty());
  }
}

// Zero serves as the answer for anything that is no usable port: text, an empty string, a negative
// number, or a number too large even for 32 bits such as 99999999999. 65535 is the last value
// passed through.
TEST(ReadPort, ValuesOutsideThePortRangeAreZero) {
  EXPECT_EQ(read_port("443"), 443);
  EXPECT_EQ(read_port("65535"), 65535);
  EXPECT_EQ(read_port("65536"), 0);
  EXPECT_EQ(read_port("70000"), 0);
  EXPECT_EQ(read_port("99999999999"), 0);
  EXPECT_EQ(read_port("-1"), 0);
  EXPECT_EQ(read_port("http"), 0);
  EXPECT_EQ(read_port(""), 0);
}

// Empty labels are refused wherever they stand, at the start, in the middle or after a final dot.
// A label may have 63 characters, the DNS limit, so 63 letters pass and 64 fail.
TEST(HostNameSyntax, LettersDigitsDashesAndStarsInLabels) {
  for (const char* good : {"relay.test", "geo*.relay.test", "orxbeam-10-1-2-3.randip.x", "10.1.2.3", "a", "x_y.z"})
    EXPECT_TRUE(is_host_name(good)) << good;
  for (const char* bad : {"", ".relay", "relay..test", "relay.", "re lay", "relay\r\nX: 1", "relay/x", "a:b", "a@b",
                          "\"x\""})
    EXPECT_FALSE(is_host_name(bad)) << bad;
  EXPECT_FALSE(is_host_name(std::string(64, 'a')));
  EXPECT_TRUE(is_host_name(std::string(63, 'a')));
  EXPECT_TRUE(is_host_and_port("relay.test:443"));
  // The port must be digits to the end and lie in 1 to 65535: "44x" is not read as 44, and port 0,
  // which read_port uses for unreadable input, is refused here too.
  for (const char* bad : {"relay.test", "relay.test:", "relay.test:0", "relay.test:65536", "relay.test:44x", ":443"})
    EXPECT_FALSE(is_host_and_port(bad)) << bad;
}

// Has the plain function signature that set_progress_callback takes, so the vector to fill travels
// through user_data and must live as long as the selection may report.
void record_description(void* user_data, const std::string& text) {
  static_cast<std::vector<std::string>*>(user_data)->push_back(text);
}

// With the test option get_next hands out no transport. It passes each description to the callback
// in list order and ends in the exception, leaving the last-success string empty, so an empty sink
// is enough here.
TEST(GetNextTestMode, ReportsEveryAttemptAndThenThrows) {
  options_map options{{"connect", "relay.test:7615"}, {"httpt_port", "8080"}, {"test", ""}};
  std::string none;
  vora::AutoTransport selection(options, &none, table_hooks(false));
  std::vector<std::string> seen;
  selection.set_progress_callback(record_description, &seen);
  EXPECT_THROW(selection.get_next({}, false, 1), vora::find_transport_e);
  EXPECT_EQ(seen, descriptions(selection));
  EXPECT_TRUE(none.empty());
  // Used up: the next call throws at once.
  seen.clear();
  try {
    selection.get_next({}, false, 1);
    ADD_FAILURE() << "no exception";
  } catch (const vora::find_transport_e& error) {
    EXPECT_EQ(error.code(), 20006);
    EXPECT_NE(error.message().find("Could not find any working transport"), std::string::npos) << error.message();
    EXPECT_NE(error.message().find("find_transport_e"), std::string::npos) << error.message();
  }
  EXPECT_TRUE(seen.empty());
}

// The system resolver on loopback addresses, and no web proxy whatever the
// machine's settings say.
vora::autotransport_hooks loopback_hooks() {
  vora::autotransport_hooks hooks;
  hooks.find_proxies = [](vora::iaddr&, vora::iaddr&, const std::string&, const std::string&) {};
  return hooks;
}

std::string loopback(std::initializer_list<uint16_t> ports) {
  std::string text = "127.0.0.1:";
  for (uint16_t port : ports) text += std::to_string(port) + ",";
  return text;
}

size_t registered_sockets() { return rpt_module->registered_count(); }

// A listener that never accepts, its queue filled: connects to it hang.
struct full_backlog {
  // Binds to port 0 so that the system picks a free port, then reads the chosen number back with
  // getsockname. Clients connect one after another until one fails to get through within its limit
  // of 1, which shows that the queue is full; if all eight connect, the test is marked as failed.
  full_backlog() {
    listener = vora::object<vora::socket>(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, 0), true));
    listener->listen(0);
    sockaddr_in a{};
    int length = sizeof a;
    getsockname(listener->descriptor(), reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 8; ++i) {
      vora::object<vora::socket> f(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, port), true));
      if (nettest::code_of([&] { f->connect_with_timeout(1); }) != 0) return;
      fillers.push_back(f);
    }
    ADD_FAILURE() << "the backlog never filled";
  }
  uint16_t port = 0;
  vora::object<vora::socket> listener;
  // Holds the connected clients open for as long as the struct lives, because the attempt under
  // test must find the queue still full.
  std::vector<vora::object<vora::socket>> fillers;
};

class GetNextLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_library();
    sockets_before = vora::socket_count;
    registered_before = registered_sockets();
  }
  // Nothing of the failed attempts is left: no socket object, no poller slot.
  void expect_only(int32_t sockets, size_t registered) {
    // Both counts are read under the global lock, so they belong to the same moment. The check is
    // repeated until they match, which allows for a release that finishes slightly later on
    // another thread. The arguments are differences from the values taken in SetUp, so sockets of
    // other tests do not matter.
    EXPECT_TRUE(nettest::wait_until([&] {
      vora::global_guard hold;
      return vora::socket_count == sockets_before + sockets && registered_sockets() == registered_before + registered;
    })) << vora::socket_count - sockets_before << " sockets, "
        << registered_sockets() - registered_before << " registered";
  }
  // Dropping the caller's reference is part of closing: while it is held, the transport's socket
  // object can stay alive and would still be counted by expect_only.
  void close(vora::object<rptTransport>& transport) {
    vora::global_guard hold;
    transport->close();
    transport.reset();
  }
  int32_t sockets_before = 0;
  size_t registered_before = 0;
  vora::object<nettest::recording_sink> sink{new nettest::recording_sink};
};

TEST_F(GetNextLoopback, FallsThroughARefusedPortToAWorkingOneAndRemembersIt) {
  uint16_t working = 0;
  auto listener = nettest::listening_socket(working);
  const uint16_t refused = nettest::free_port();
  // Not a valid packed descriptor, so it adds no attempt, and the list has just the two ports.
  // After the success it has been replaced by the working attempt's bytes.
  std::string none = "stale";
  vora::AutoTransport selection({{"connect", loopback({refused, working})}}, &none, loopback_hooks());
  ASSERT_EQ(selection.attempts().size(), 2u);
  std::vector<std::string> seen;
  selection.set_progress_callback(record_description, &seen);
  vora::object<rptTransport> transport = selection.get_next(sink, false, 5);
  ASSERT_FALSE(transport.empty());
  EXPECT_EQ(seen, descriptions(selection));
  EXPECT_EQ(none, packed(selection.attempts()[1].descriptor));

  auto server = nettest::accept_socket(*listener.get());
  {
    vora::global_guard hold;
    transport->send("over the chosen road");
  }
  std::string got;
  // TCP may deliver the text in several pieces, so they are joined until its 20 bytes are there.
  while (got.size() < 20) {
    std::string piece;
    ASSERT_TRUE(server->receive_with_timeout(5, piece, nullptr, 100));
    ASSERT_FALSE(piece.empty());
    got += piece;
  }
  EXPECT_EQ(got, "over the chosen road");
  server->send("back");
  EXPECT_TRUE(nettest::wait_until([&] { return sink->data() == "back"; }));
  // The listener, the accepted socket and the transport's own; only the
  // transport's is registered.
  expect_only(3, 1);

  // The list is used up after the working attempt.
  EXPECT_THROW(selection.get_next(sink, false, 1), vora::find_transport_e);
  // Running out of attempts empties the remembered value, even though the earlier transport is
  // still open. The test therefore packs the descriptor again below.
  EXPECT_TRUE(none.empty());
  close(transport);
  expect_only(2, 0);

  // Next time the remembered attempt is the first one.
  std::string remembered = packed(selection.attempts()[1].descriptor);
  vora::AutoTransport again({{"connect", loopback({refused, working})}}, &remembered, loopback_hooks());
  EXPECT_EQ(again.attempts()[0].descriptor.priority, 9999);
  EXPECT_EQ(again.attempts()[0].descriptor.addresses[0].port, working);
}

TEST_F(GetNextLoopback, SingleAttemptReturnsEmptyAndTheNextCallGoesOn) {
  uint16_t working = 0;
  auto listener = nettest::listening_socket(working);
  const uint16_t refused = nettest::free_port();
  std::string last_success;
  // The refused port is listed twice on purpose. Each listing stays an attempt of its own, so two
  // calls come back empty before the third connects; with single_attempt set to true, a failure
  // ends the call but not the list.
  vora::AutoTransport selection({{"connect", loopback({refused, refused, working})}}, &last_success, loopback_hooks());
  EXPECT_TRUE(selection.get_next(sink, true, 5).empty());
  expect_only(1, 0);
  EXPECT_TRUE(selection.get_next(sink, true, 5).empty());
  vora::object<rptTransport> transport = selection.get_next(sink, true, 5);
  ASSERT_FALSE(transport.empty());
  EXPECT_FALSE(last_success.empty());
  close(transport);
  expect_only(1, 0);
}

TEST_F(GetNextLoopback, EveryFailedKindIsClosedAndTheListEndsInTheException) {
  // Refused TCP and tunnel attempts and an unanswered reliable-UDP one: none
  // of them leaves a socket or a poller slot, or tells the sink anything.
  const uint16_t refused = nettest::free_port();
  procid rudp;
  rudp.method = "rudp";
  rudp.addresses = {vora::iaddr(0x7f000001u, refused)};
  // The options hold no UDP port, so the reliable-UDP attempt can come just from this remembered
  // value. The other three kinds come from the connect, httpt_port and http_proxy options.
  std::string last_success = packed(rudp);
  vora::AutoTransport selection({{"connect", loopback({refused})},
                                 {"httpt_port", std::to_string(refused)},
                                 {"http_proxy", "127.0.0.1:" + std::to_string(refused)}},
                                &last_success, nettest::configured_proxies_only());
  std::vector<std::string> kinds;
  for (const auto& attempt : selection.attempts()) kinds.push_back(attempt.descriptor.method);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "rudp"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "direct"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "httpt-direct"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "httpt-proxy"), 1);
  // One call is made per listed attempt, with the counts checked after each, so a leftover socket
  // is pinned to the kind that caused it.
  for (const std::string& kind : kinds) {
    EXPECT_TRUE(selection.get_next(sink, true, 1).empty()) << kind;
    expect_only(0, 0);
  }
  EXPECT_THROW(selection.get_next(sink, true, 1), vora::find_transport_e);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(GetNextLoopback, TheTimeLimitEndsAnAttemptOnAFullBacklog) {
  full_backlog queue;
  std::string last_success;
  vora::AutoTransport selection({{"connect", loopback({queue.port})}}, &last_success, loopback_hooks());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(selection.get_next(sink, false, 1), vora::find_transport_e);
  const auto took = std::chrono::steady_clock::now() - start;
  // The limit is 1 second and the list holds one attempt. The lower bound leaves 100 ms for timer
  // rounding and proves that the connect really waited instead of being refused; the upper bound
  // proves that the limit cut it short.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(last_success.empty());
}

}  // namespace
