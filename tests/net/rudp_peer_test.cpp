// The reliable-UDP transport against the test relay's UDP front, a peer
// written in Python from the datagram layouts alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "tests/net/support/rudp_relay.h"
#include "tests/net/support/rudp_session.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-rudp-transport.h"
#include "vora-rpt/net/vora-rudp-wire.h"

namespace {

using namespace rudptest;
using vora::object;
using clock_type = std::chrono::steady_clock;

// The IPv4 loopback address as a number, with its first octet in the top byte.
constexpr uint32_t loopback = 0x7F000001;

// Reads the steady clock, so a change of the system time during a test can't bend the measured
// span.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Turns a failing call into the place its exception names, so that one EXPECT_EQ checks both that
// the call failed and where. The code check doesn't end the function, so the place is compared
// even when the code is wrong. A call that succeeds gives "no error", which matches no expected
// place; exceptions of other types pass through to the test framework.
std::string where_of_failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const vora::exception& error) {
    EXPECT_EQ(error.code(), 20005);
    return error.where();
  }
  return "no error";
}

// The fixture holds a relay of its own for each test, so ignore and refuse orders and the log
// start fresh. Log entries can therefore be counted exactly and indexed from zero.
class RudpPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nettest::start_library(); }

  RudpPeer() : relay(ORX_SOURCE_DIR, {"--udp-port", "0", "--keepalive", "10", "--seed", "5"}) {}

  // Blocks until the relay accepts or the timeout, in seconds, runs out, in which case it throws.
  // The side gets the transport's reports, and the caller closes the returned transport.
  object<vora::rptRUDP> connect(const object<session_side>& side, int64_t timeout = 5) {
    object<vora::rptRUDP> transport = vora::rptRUDP::make(side);
    transport->connect(timeout, loopback, relay.udp_port());
    return transport;
  }

  std::string log() { return relay.command("log"); }

  // Waits until the relay logged a control datagram of that kind and flags
  // with the id.
  bool logged(const std::string& kind, const std::string& flags, int64_t id) {
    // The log is fetched anew on each try, since the datagram may reach the relay only after the
    // call that caused it has returned.
    return nettest::wait_until([&] {
      const std::vector<int64_t> ids = logged_ids(log(), kind, flags);
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    });
  }

  orx_test::relay_process relay;
};

TEST_F(RudpPeer, HandshakeCarriesTheMultiplexerAndAnIncomingSynIsRefused) {
  object<session_side> side(new session_side);
  object<vora::rptRUDP> transport = connect(side);
  // Just one SYN+ACK means that a single attempt was accepted. Its id is kept because the RST sent
  // by close at the end must carry the same one.
  const std::vector<int64_t> accepted = logged_ids(log(), "udp_out", "SYN+ACK");
  ASSERT_EQ(accepted.size(), 1u);
  transport->send(session_side::handshake());
  ASSERT_TRUE(nettest::wait_until([&] { return side->handshake_done(); }));
  EXPECT_NE(relay.command("wait connected 1 5").find("\"front\":\"udp\""), std::string::npos);
  EXPECT_GE(side->writable_count(), 1);

  // The engine accepts the relay's own SYN; the transport takes no incoming
  // connections and resets it.
  const int64_t probe = std::stoll(relay.command("udp syn " + std::to_string(transport->local_address().port)));
  // Both answers carry the id of the relay's SYN, which tells them apart from datagrams of the
  // test's own connection.
  EXPECT_TRUE(logged("udp_in", "SYN+ACK", probe));
  EXPECT_TRUE(logged("udp_in", "RST", probe));
  // Refusing the incoming connection must leave the established one alone.
  EXPECT_EQ(side->broken_count(), 0);

  transport->close();
  // Checked without waiting: close reports broken before it returns, even when the local side
  // asked for it.
  EXPECT_EQ(side->broken_count(), 1);
  EXPECT_TRUE(logged("udp_in", "RST", accepted[0]));
}

TEST_F(RudpPeer, AnAnswerToTheSecondSynConnectsAndTheFirstIdIsRevoked) {
  // With the first SYN left unanswered, connect can succeed only through the SYN of the next
  // periodic run, about a second later. The bound of 0.8 s leaves room for timer slack.
  relay.command("udp ignore 1");
  object<session_side> side(new session_side);
  const auto start = clock_type::now();
  object<vora::rptRUDP> transport = connect(side);
  EXPECT_GT(seconds_since(start), 0.8);
  const std::vector<int64_t> syns = logged_ids(log(), "udp_in", "SYN");
  ASSERT_EQ(syns.size(), 2u);
  EXPECT_NE(syns[0], syns[1]);
  EXPECT_EQ(logged_ids(log(), "udp_out", "SYN+ACK"), (std::vector<int64_t>{syns[1]}));
  // The abandoned attempt is reset under its own id, while the connection goes on under syns[1].
  EXPECT_TRUE(logged("udp_in", "RST", syns[0]));
  transport->close();
}

TEST_F(RudpPeer, ElevenRefusalsGiveTenImmediateSynsThenTheNextSecondsSyn) {
  // Eleven refusals are needed to see the limit: the first SYN and its ten immediate successors
  // are all refused, and the twelfth has to wait for the periodic run. With ten, the eleventh SYN
  // would be accepted at once.
  relay.command("udp refuse 11");
  object<session_side> side(new session_side);
  object<vora::rptRUDP> transport = connect(side);
  // One copy of the log serves the times and the ids, so index 11 means the same SYN in both
  // lists.
  const std::string entries = log();
  const std::vector<double> times = logged_times(entries, "udp_in", "SYN");
  ASSERT_EQ(times.size(), 12u);
  EXPECT_EQ(logged_ids(entries, "udp_out", "SYN+RST").size(), 11u);
  EXPECT_LT(times[10] - times[0], 0.5);  // the first and its ten immediate successors
  EXPECT_GT(times[11] - times[0], 0.8);  // the periodic run
  EXPECT_EQ(logged_ids(entries, "udp_out", "SYN+ACK"), (std::vector<int64_t>{logged_ids(entries, "udp_in", "SYN")[11]}));
  const std::vector<int64_t> ids = logged_ids(entries, "udp_in", "SYN");
  // A refused id isn't used again: twelve SYNs give twelve different ids.
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 12u);
  transport->close();
}

TEST_F(RudpPeer, AnRstFromTheRelayReportsBrokenOnce) {
  object<session_side> side(new session_side);
  object<vora::rptRUDP> transport = connect(side);
  transport->send(session_side::handshake());
  ASSERT_TRUE(nettest::wait_until([&] { return side->handshake_done(); }));
  relay.command("drop c1");
  ASSERT_TRUE(nettest::wait_until([&] { return side->broken_count() == 1; }));
  // The connection is already broken here, so this close must not add a second report.
  transport->close();
  // Gives the poller thread time to deliver a second report, if there were one, before the count
  // is checked again.
  EXPECT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(side->broken_count(), 1);
  EXPECT_EQ(where_of_failure([&] { transport->send("late"); }), "vora::rptRUDP::send");
}

TEST_F(RudpPeer, SmallDatagramsCarryTheSameBytesToATcpSide) {
  // The tuning values are read under the global lock (by the poller thread too).
  const auto set_max_send_size = [](int32_t value) {
    // Swaps the value and hands back the old one under a single lock, so the poller can't read it
    // halfway through the change.
    vora::global_guard guard;
    const int32_t before = vora::max_send_size;
    vora::max_send_size = value;
    return before;
  };
  const int32_t saved = set_max_send_size(100);  // far below the datagram floor of 576
  object<session_side> udp_side(new session_side);
  object<session_side> tcp_side(new session_side);
  object<vora::rptRUDP> udp = connect(udp_side);
  object<vora::rptSocket> tcp = tcp_transport(relay.mux_port(), tcp_side);
  ASSERT_TRUE(open_session(*udp.get(), *udp_side.get(), "small"));
  ASSERT_TRUE(open_session(*tcp.get(), *tcp_side.get(), "small"));
  size_t limit = 0;
  {
    // The limit is derived from the tuning values, so it is read under the same lock.
    vora::global_guard guard;
    limit = vora::rptRUDP::payload_limit();
  }
  // The setting of 100 is raised to the datagram floor. What remains for payload is that floor
  // less the largest trailer, with both range lists full, so a full payload and its
  // acknowledgements still fit in one datagram.
  EXPECT_EQ(limit, vora::min_datagram_limit - vora::rudp_wire::max_trailer_size(vora::rudp::max_ranges_per_list,
                                                                           vora::rudp::max_ranges_per_list));
  // The two directions use different patterns, so bytes that end up in the wrong stream show as a
  // mismatch.
  const std::string up = pattern(300 * 1024, 1);
  const std::string down = pattern(300 * 1024, 2);
  // More than the window: the later pieces wait for acknowledgements, and
  // writable comes once they have all gone out, after the last send too
  // (whether that send found the window full or not depends on the speed
  // of the two sides).
  const size_t last_send = up.size() - up.size() % 5000;
  // 307200 bytes in pieces of 5000 make 61 full pieces, so last_send is 305000 and the final send
  // carries 2200 bytes.
  send_session(*udp.get(), up.substr(0, last_send), 5000);
  // Taken before the final send, so that a writable report from an earlier piece can't satisfy the
  // wait below.
  const int writable_before_last_send = udp_side->writable_count();
  send_session(*udp.get(), up.substr(last_send), 5000);
  send_session(*tcp.get(), down);
  EXPECT_TRUE(nettest::wait_until(
      [&] { return udp->waiting() == 0 && udp_side->writable_count() > writable_before_last_send; }));
  // Waiting for at least the full size lets surplus bytes end the wait too; the comparison below
  // then catches them.
  EXPECT_TRUE(nettest::wait_until([&] { return tcp_side->session_size() >= up.size(); }));
  EXPECT_TRUE(nettest::wait_until([&] { return udp_side->session_size() >= down.size(); }));
  // Compared inside EXPECT_TRUE so that a failure doesn't print both 300 KiB strings.
  EXPECT_TRUE(tcp_side->session_bytes() == up);
  EXPECT_TRUE(udp_side->session_bytes() == down);
  // The value is shared by the whole process, so later tests would otherwise run with small
  // datagrams.
  set_max_send_size(saved);
  udp->close();
  tcp->close();
}

TEST(RudpTransport, ASilentPortTimesOutAndLeavesNothingBehind) {
  nettest::start_library();
  // A bound socket that answers nothing keeps the port occupied, so the SYNs are neither answered
  // nor rejected by the system. It also queues them for the count at the end.
  object<vora::socket> silent(new vora::socket(vora::socket::udp, vora::iaddr(loopback, 0), true));
  silent->listen(1);
  // Lets the reading loop below stop once the queue is empty instead of blocking.
  silent->set_nonblocking(true);
  const uint16_t port = nettest::bound_port(*silent.get());

  // The baselines are taken after the silent socket exists, so it counts on both sides of the
  // comparison.
  const size_t registered = rpt_module->registered_count();
  const int32_t sockets = vora::socket_count;
  const size_t objects = vora::live_object_count();
  const auto start = clock_type::now();
  {
    object<session_side> side(new session_side);
    object<vora::rptRUDP> transport = vora::rptRUDP::make(side);
    EXPECT_EQ(rpt_module->registered_count(), registered + 1);
    EXPECT_EQ(where_of_failure([&] { transport->connect(2, loopback, port); }), "vora::rptRUDP::connect");
    // A timeout is told to the caller by the exception alone; the sink hears nothing.
    EXPECT_EQ(side->broken_count(), 0);
    // Dropped without close, as transport selection drops a failed attempt.
  }
  const double took = seconds_since(start);
  EXPECT_GT(took, 1.9);
  EXPECT_LT(took, 3.5);
  EXPECT_EQ(rpt_module->registered_count(), registered);
  // Sockets and objects may be let go a little after the transport is dropped, so these counts are
  // polled, under the lock that guards them. The registration, checked just above, must already be
  // gone.
  EXPECT_TRUE(nettest::wait_until([&] {
    vora::global_guard guard;
    return vora::socket_count == sockets && vora::live_object_count() <= objects;
  })) << vora::socket_count << " sockets, " << vora::live_object_count() << " objects";

  // A SYN about every second, each with a new id, each revoked at the end.
  std::vector<int64_t> syns, resets;
  std::string datagram;
  while (silent->receive(datagram, nullptr, 65536)) {
    std::optional<vora::rudp_wire::header> head = vora::rudp_wire::pop_header(datagram);
    ASSERT_TRUE(head);
    (head->flags == vora::rudp_wire::flag_syn ? syns : resets).push_back(head->id);
    // Bounds the loop should datagrams keep arriving.
    if (syns.size() + resets.size() > 100) break;
  }
  // At 0 and 1 s, then at 2 s (just past the deadline, or one run later).
  EXPECT_GE(syns.size(), 3u);
  EXPECT_LE(syns.size(), 4u);
  EXPECT_EQ(std::set<int64_t>(syns.begin(), syns.end()).size(), syns.size());
  // Compared as sets, since neither the order of the resets nor a repeated one matters, only that
  // the same ids were opened and revoked.
  EXPECT_EQ(std::set<int64_t>(resets.begin(), resets.end()), std::set<int64_t>(syns.begin(), syns.end()));
}

TEST(RudpTransport, CloseWithoutAConnectionReportsBrokenAndSendThenFails) {
  nettest::start_library();
  const size_t registered = rpt_module->registered_count();
  object<session_side> side(new session_side);
  object<vora::rptRUDP> transport = vora::rptRUDP::make(side);
  // Neither call works before a connection exists, and neither reports broken: the count after the
  // closes is still one.
  EXPECT_EQ(where_of_failure([&] { transport->set_sink(side); }), "vora::rptRUDP::set_sink");
  EXPECT_EQ(where_of_failure([&] { transport->send("x"); }), "vora::rptRUDP::send");
  transport->close();
  // A second close is allowed and adds no report.
  transport->close();
  EXPECT_EQ(side->broken_count(), 1);
  // Close itself ends the registration; the transport object is still alive here.
  EXPECT_EQ(rpt_module->registered_count(), registered);
  EXPECT_EQ(where_of_failure([&] { transport->send("x"); }), "vora::rptRUDP::send");
  // After close the failure comes from the object handle that connect uses, so the place names the
  // handle's get and not connect, unlike a timeout.
  EXPECT_EQ(where_of_failure([&] { transport->connect(1, loopback, 9); }),
            "vora::object<class vora::rudp>::get");
}

}  // namespace
