/*
 * Drives vora::rudp by hand and checks its protocol rules without real sockets or waiting.
 * Datagrams built by helpers such as syn, data and rst go in through on_packet and time goes in
 * through on_timer. What the engine sends lands in the capturing endpoint's sent list, and what it
 * reports upward lands in the sink's events list. Both lists grow until they are cleared, so tests
 * clear them before the step they examine. accept sets up a connection from the peer's side, and
 * the handle it returns can send.
 */
#include "vora-rpt/net/vora-rudp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-packetize.h"
#include "tests/net/support/rudp_support.h"

namespace {

using namespace vora::rudp_wire;
using namespace rudptest;
using vora::iaddr;
using vora::object;

const iaddr peer_a(0x7F000001, 4000);
const iaddr peer_b(0x7F000002, 4001);
const iaddr stranger(0x7F000009, 4009);
const iaddr our_outer(0x0A000001, 5000);

// Each call becomes one string with the id and any payload, so a single vector comparison checks
// kind, order and content.
class recording_sink : public vora::rudp_sink {
 public:
  void on_accept(const object<vora::rudp_client>& connection) override {
    events.push_back("accept " + std::to_string(connection.get()->id));
  }
  void on_connect(const object<vora::rudp_client>& connection) override {
    events.push_back("connect " + std::to_string(connection.get()->id));
  }
  void on_data(const object<vora::rudp_client>& connection, const std::string& payload) override {
    events.push_back("data " + std::to_string(connection.get()->id) + " " + payload);
    // The event is recorded before the hook runs, so it stays visible when the hook throws or
    // closes the connection.
    if (on_data_hook) on_data_hook(connection, payload);
  }
  void on_close(const object<vora::rudp_client>& connection) override {
    events.push_back("close " + std::to_string(connection.get()->id));
  }
  void on_writable(const object<vora::rudp_client>& connection) override {
    events.push_back("writable " + std::to_string(connection.get()->id));
  }

  std::vector<std::string> events;
  std::function<void(const object<vora::rudp_client>&, const std::string&)> on_data_hook;
};

class fake_attempt : public vora::rudp_attempt {
 public:
  explicit fake_attempt(iaddr to) : to_(to) {}
  iaddr target() const override { return to_; }
  void on_refused(int64_t id) override { events.push_back("refused " + std::to_string(id)); }
  void on_accepted(int64_t id) override { events.push_back("accepted " + std::to_string(id)); }
  void end() override { events.push_back("end"); }

  std::vector<std::string> events;

 private:
  iaddr to_;
};

class RudpEngine : public ::testing::Test {
 protected:
  RudpEngine()
      : endpoint_(new capturing_endpoint), sink_(new recording_sink), engine(new vora::rudp(endpoint_, sink_)) {}
  ~RudpEngine() override { engine.get()->shutdown(); }

  capturing_endpoint& endpoint() { return *endpoint_.get(); }
  std::vector<std::string>& events() { return sink_.get()->events; }
  recording_sink& sink() { return *sink_.get(); }

  // The peer connects with this id; the handshake's datagrams are cleared.
  object<vora::rudp_client> accept(int64_t id, const iaddr& from = peer_a) {
    // The SYN comes from the peer, so the connection exists as soon as on_packet returns; its
    // SYN+ACK and accept event are cleared to leave both lists empty.
    engine.get()->on_packet(from, syn(id, our_outer));
    EXPECT_NE(engine.get()->find(id), nullptr);
    object<vora::rudp_client> connection = engine.get()->find(id)->handle;
    endpoint().sent.clear();
    events().clear();
    return connection;
  }

  // What the next datagram we send carries.
  decoded next_sent_by(object<vora::rudp_client>& connection) {
    endpoint().sent.clear();
    // The probe is real data: it uses up a sequence number and carries whatever acknowledgements
    // and loss reports are due.
    connection.get()->send("probe");
    EXPECT_EQ(endpoint().sent.size(), 1u);
    return decode(endpoint().sent.at(0).bytes);
  }

  std::vector<int64_t> resent_seqs() {
    std::vector<int64_t> seqs;
    // Reads the whole sent list, so it must be cleared first or earlier sends count as resends.
    for (const auto& datagram : endpoint().sent) seqs.push_back(decode(datagram.bytes).data.seq);
    return seqs;
  }

  object<capturing_endpoint> endpoint_;
  object<recording_sink> sink_;
  object<vora::rudp> engine;
};

TEST_F(RudpEngine, SynIsAcceptedWithSynAckNamingThePeersAddress) {
  engine.get()->on_packet(peer_a, syn(7, our_outer));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  EXPECT_EQ(endpoint().sent[0].to, peer_a);
  const decoded reply = decode(endpoint().sent[0].bytes);
  EXPECT_EQ(reply.flags, flags_syn_ack);
  EXPECT_EQ(reply.id, 7);
  // Each side tells the other the address it sees: the SYN names ours, kept as outer, and the
  // reply names the peer's.
  EXPECT_EQ(reply.address, peer_a);
  EXPECT_EQ(events(), (std::vector<std::string>{"accept 7"}));
  ASSERT_NE(engine.get()->find(7), nullptr);
  EXPECT_EQ(engine.get()->find(7)->outer, our_outer);
}

TEST_F(RudpEngine, SynWithAnIdInUseIsRefusedAndCreatesNothing) {
  accept(7);
  engine.get()->on_packet(peer_b, syn(7, our_outer));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  EXPECT_EQ(endpoint().sent[0].to, peer_b);
  EXPECT_EQ(endpoint().sent[0].bytes, syn_rst(7));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(engine.get()->find(7)->peer, peer_a);
}

// A newly seen loss is reported at once, on its own (the next datagram this
// side sends), so a slow stream need not wait for the next regular report.
TEST_F(RudpEngine, AGapIsReportedMissingOnceAndWhatIsHeldIsAcknowledgedAgain) {
  object<vora::rudp_client> connection = accept(1);
  // Number 3 arrives while 0 is expected: 3 is held, 0 to 2 are missing. The report that goes out
  // has a negative seq, so it uses up no sequence number; the probe below still gets 0.
  engine.get()->on_packet(peer_a, data(1, 3, "three"));
  EXPECT_TRUE(events().empty());
  ASSERT_EQ(endpoint().sent.size(), 1u);
  const decoded first = decode(endpoint().sent[0].bytes);
  EXPECT_LT(first.data.seq, 0);
  EXPECT_EQ(first.data.acks, (std::vector<range>{{3, 3}}));
  EXPECT_EQ(first.data.nacks, (std::vector<range>{{0, 2}}));
  EXPECT_EQ(first.payload, "");
  // What was reported is taken off both sets, yet held numbers are acknowledged again in later
  // datagrams while the gap is open.
  EXPECT_TRUE(engine.get()->find(1)->ack_ranges.empty());
  EXPECT_TRUE(engine.get()->find(1)->nack_ranges.empty());
  // Behind the same gap an arrival shows nothing new: no report of its own.
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, data(1, 4, "four"));
  EXPECT_TRUE(endpoint().sent.empty());
  // A lost report must not leave the peer waiting: what we hold goes again.
  const decoded second = next_sent_by(connection);
  EXPECT_EQ(second.data.seq, 0);
  EXPECT_EQ(second.data.acks, (std::vector<range>{{3, 4}}));
  EXPECT_EQ(second.data.nacks, (std::vector<range>{{0, 3}}));  // marked from expected on, held or not
  EXPECT_EQ(second.payload, "probe");
  const decoded third = next_sent_by(connection);
  EXPECT_EQ(third.data.acks, (std::vector<range>{{3, 4}}));
  EXPECT_TRUE(third.data.nacks.empty());
  // A further loss is news again.
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, data(1, 6, "six"));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  EXPECT_EQ(decode(endpoint().sent[0].bytes).data.acks, (std::vector<range>{{3, 4}, {6, 6}}));
}

TEST_F(RudpEngine, AFarGapMarksOnlyTwentyNumbersMissing) {
  accept(1);
  // 0 to 99 are missing, yet only the first 20, 0 to 19, are named, so a single number far ahead
  // does not ask for a flood of resends.
  engine.get()->on_packet(peer_a, data(1, 100, "x"));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  const decoded sent = decode(endpoint().sent[0].bytes);
  EXPECT_EQ(sent.data.acks, (std::vector<range>{{100, 100}}));
  EXPECT_EQ(sent.data.nacks, (std::vector<range>{{0, 19}}));
}

TEST_F(RudpEngine, DataAheadIsDeliveredInOrderOnceTheGapFills) {
  accept(1);
  engine.get()->on_packet(peer_a, data(1, 2, "two"));
  engine.get()->on_packet(peer_a, data(1, 1, "one"));
  // The first copy held wins: the payload delivered later is "two", not "two again".
  engine.get()->on_packet(peer_a, data(1, 2, "two again"));
  EXPECT_TRUE(events().empty());
  // Number 0 closes the gap, so one call delivers 0, then the held 1 and 2, and moves expected to
  // 3.
  engine.get()->on_packet(peer_a, data(1, 0, "zero"));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 1 zero", "data 1 one", "data 1 two"}));
  engine.get()->on_packet(peer_a, data(1, 1, "old"));
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(engine.get()->find(1)->expected, 3);
  EXPECT_TRUE(engine.get()->find(1)->out_of_order.empty());
  EXPECT_EQ(engine.get()->find(1)->out_of_order_bytes, 0u);
}

TEST_F(RudpEngine, AnEmptyPayloadIsSequencedAndAcknowledgedButNotDelivered) {
  object<vora::rudp_client> connection = accept(1);
  // If an empty payload did not count, number 1 would wait behind 0 for good.
  engine.get()->on_packet(peer_a, data(1, 0, ""));
  engine.get()->on_packet(peer_a, data(1, 1, "a"));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 1 a"}));
  EXPECT_EQ(next_sent_by(connection).data.acks, (std::vector<range>{{0, 1}}));
}

TEST_F(RudpEngine, AcknowledgementsRemoveAndReportsOfLossResend) {
  object<vora::rudp_client> connection = accept(1);
  for (int i = 0; i < 6; ++i) connection.get()->send("p" + std::to_string(i));
  endpoint().sent.clear();

  // 1 is acknowledged in the same datagram that reports it missing.
  engine.get()->on_packet(peer_a, data(1, -1, "", {{1, 1}, {5, 5}}, {{0, 2}, {4, 9}}));
  // Six were sent, 0 to 5. With 1 and 5 acknowledged, 0, 2, 3 and 4 remain; the reports name 0 to
  // 2 and 4 to 9, so 0, 2 and 4 go again. 3 is not named, and 6 to 9 were never sent.
  EXPECT_EQ(resent_seqs(), (std::vector<int64_t>{0, 2, 4}));
  EXPECT_EQ(decode(endpoint().sent[2].bytes).payload, "p4");
  EXPECT_EQ(endpoint().sent[0].to, peer_a);
  EXPECT_EQ(engine.get()->find(1)->unacked.size(), 4u);

  endpoint().sent.clear();
  // The range runs far beyond what was sent, so it must be applied to the unacked entries and not
  // walked number by number.
  engine.get()->on_packet(peer_a, data(1, -1, "", {{0, INT64_MAX}}));
  EXPECT_TRUE(engine.get()->find(1)->unacked.empty());
  EXPECT_TRUE(endpoint().sent.empty());
  // One writable for each datagram that freed something, however many entries it freed.
  EXPECT_EQ(events(), (std::vector<std::string>{"writable 1", "writable 1"}));
}

TEST_F(RudpEngine, ANumberNamedTwiceInOneNackListIsNeverResentTwice) {
  object<vora::rudp_client> connection = accept(1);
  for (int i = 0; i < 3; ++i) connection.get()->send("p");
  endpoint().sent.clear();
  // 0 is acknowledged in the same datagram; 1 is named by both ranges.
  engine.get()->on_packet(peer_a, data(1, 0, "d", {{0, 0}}, {{0, 1}, {1, 2}}));
  // Acknowledgements apply before loss reports, so 0 is not resent, and 1 goes once although both
  // ranges hold it.
  EXPECT_EQ(resent_seqs(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(engine.get()->find(1)->unacked.size(), 2u);
  EXPECT_EQ(engine.get()->find(1)->expected, 1);
}

TEST_F(RudpEngine, ResendsPerReceivedDatagramAreBounded) {
  object<vora::rudp_client> connection = accept(1);
  for (int i = 0; i < 200; ++i) connection.get()->send("p");
  endpoint().sent.clear();
  // A range over all 64-bit numbers matches all 200 unacked entries; the cap limits how much one
  // small datagram can make this side send. A resend does not remove an entry, so 200 remain.
  engine.get()->on_packet(peer_a, data(1, -1, "", {}, {{INT64_MIN, INT64_MAX}}));
  EXPECT_EQ(endpoint().sent.size(), vora::rudp::max_resent_per_datagram);
  EXPECT_EQ(engine.get()->find(1)->unacked.size(), 200u);
}

TEST_F(RudpEngine, DataFromAnotherAddressGetsRstAndLeavesTheConnection) {
  accept(1);
  // Taken as genuine, this datagram would deliver number 0; the real number 0 accepted afterwards
  // shows that expected had not moved.
  engine.get()->on_packet(stranger, data(1, 0, "forged", {{0, 0}}));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  EXPECT_EQ(endpoint().sent[0].to, stranger);
  EXPECT_EQ(endpoint().sent[0].bytes, rst(1));
  EXPECT_TRUE(events().empty());
  engine.get()->on_packet(peer_a, data(1, 0, "real"));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 1 real"}));
}

TEST_F(RudpEngine, RstClosesOnlyFromThePeer) {
  accept(1);
  // An RST gets no answer, even for an unknown id, or two ends could go on resetting each other.
  engine.get()->on_packet(stranger, rst(1));
  engine.get()->on_packet(peer_a, rst(2));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(endpoint().sent.empty());
  engine.get()->on_packet(peer_a, rst(1));
  EXPECT_EQ(events(), (std::vector<std::string>{"close 1"}));
  EXPECT_EQ(engine.get()->find(1), nullptr);
}

TEST_F(RudpEngine, StrayDatagramsGetRstUnlessTheyCarryOne) {
  engine.get()->on_packet(peer_a, data(9, 0, "x"));
  std::string odd;
  // An unknown id is answered with RST for data and for this odd flags value alike; the third
  // datagram counts as carrying RST and gets silence.
  vora::packet_push(odd, int64_t{9}, int32_t{2}, int32_t{0});
  engine.get()->on_packet(peer_a, odd);
  std::string odd_rst;
  vora::packet_push(odd_rst, int64_t{9}, int32_t{6}, int32_t{0});
  engine.get()->on_packet(peer_a, odd_rst);
  ASSERT_EQ(endpoint().sent.size(), 2u);
  EXPECT_EQ(endpoint().sent[0].bytes, rst(9));
  EXPECT_EQ(endpoint().sent[1].bytes, rst(9));
}

TEST_F(RudpEngine, MalformedDatagramsAreDroppedAndChangeNothing) {
  object<vora::rudp_client> connection = accept(1);
  connection.get()->send("keep");
  endpoint().sent.clear();
  std::string no_lists;
  vora::packet_push(no_lists, int64_t{0}, int64_t{1}, int32_t{0}, int32_t{0});
  std::string huge_count;
  // Claims 4294967295 entries that are not there; reading must stop at the end of the data and not
  // rely on the count.
  vora::packet_push(huge_count, uint32_t{0xFFFFFFFF}, int64_t{0}, int64_t{1}, int32_t{0}, int32_t{0});
  const std::vector<std::string> bad = {
      "",
      std::string("\x01", 1),
      no_lists,
      huge_count,
      syn(5, our_outer).substr(2),  // a SYN whose address is cut short
  };
  for (const std::string& datagram : bad) engine.get()->on_packet(peer_a, datagram);
  EXPECT_TRUE(endpoint().sent.empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(engine.get()->find(1)->unacked.size(), 1u);
  EXPECT_EQ(engine.get()->find(1)->expected, 0);
  EXPECT_EQ(engine.get()->find(5), nullptr);

  // Random bytes: nothing escapes on_packet, and the connection still works.
  std::mt19937 random(11);
  // The fixed seed repeats the same 2000 datagrams of 0 to 39 bytes on each run, so a failure can
  // be reproduced.
  for (int i = 0; i < 2000; ++i) {
    std::string noise(random() % 40, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    engine.get()->on_packet(peer_b, noise);
  }
  engine.get()->on_packet(peer_a, data(1, 0, "still here"));
  EXPECT_EQ(events().back(), "data 1 still here");
}

TEST_F(RudpEngine, OutOfOrderDataIsBoundedByDistanceAndBytes) {
  object<vora::rudp_client> connection = accept(1);
  // Distance is counted from expected, here 0: max_ahead itself is held, one more is dropped.
  // INT64_MAX checks that the comparison does not overflow.
  engine.get()->on_packet(peer_a, data(1, vora::rudp::max_ahead + 1, "too far"));
  engine.get()->on_packet(peer_a, data(1, INT64_MAX, "far too far"));
  engine.get()->on_packet(peer_a, data(1, vora::rudp::max_ahead, "just in reach"));
  EXPECT_EQ(next_sent_by(connection).data.acks, (std::vector<range>{{vora::rudp::max_ahead, vora::rudp::max_ahead}}));

  accept(2);
  const std::string mebibyte(1024 * 1024, 'm');
  // 17 payloads of 1 MiB arrive behind the missing 0. Sixteen reach the byte limit exactly and are
  // held; the seventeenth would exceed it and is dropped.
  for (int64_t seq = 1; seq <= 17; ++seq) engine.get()->on_packet(peer_a, data(2, seq, mebibyte));
  EXPECT_EQ(engine.get()->find(2)->out_of_order.size(), 16u);
  EXPECT_EQ(engine.get()->find(2)->out_of_order_bytes, vora::rudp::max_out_of_order_bytes);
  // The dropped 17 was not acknowledged, so the peer will send it again.
  EXPECT_EQ(engine.get()->find(2)->held.runs(), (std::vector<range>{{1, 16}}));
  // 0 is delivered together with the 16 held, making 17 events, and the byte count returns to 0,
  // so 17 is accepted when sent again.
  engine.get()->on_packet(peer_a, data(2, 0, "z"));
  EXPECT_EQ(events().size(), 17u);
  EXPECT_EQ(engine.get()->find(2)->out_of_order_bytes, 0u);
  engine.get()->on_packet(peer_a, data(2, 17, "seventeen"));
  EXPECT_EQ(events().back(), "data 2 seventeen");
}

TEST_F(RudpEngine, AFailingHandlerClosesOnlyItsConnection) {
  accept(1, peer_a);
  accept(2, peer_b);
  sink().on_data_hook = [](const object<vora::rudp_client>& connection, const std::string&) {
    if (connection.get()->id == 1) throw std::runtime_error("layer above failed");
  };
  // Held behind the gap; were delivery to go on after the exception, it would appear as a second
  // data event.
  engine.get()->on_packet(peer_a, data(1, 1, "later"));
  endpoint().sent.clear();  // the report of the gap
  engine.get()->on_packet(peer_a, data(1, 0, "boom"));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 1 boom", "close 1"}));
  EXPECT_EQ(engine.get()->find(1), nullptr);
  ASSERT_EQ(endpoint().sent.size(), 1u);
  EXPECT_EQ(endpoint().sent[0].bytes, rst(1));
  engine.get()->on_packet(peer_b, data(2, 0, "fine"));
  EXPECT_EQ(events().back(), "data 2 fine");
}

TEST_F(RudpEngine, AHandlerThatClosesTheConnectionEndsDelivery) {
  accept(1);
  sink().on_data_hook = [](const object<vora::rudp_client>& connection, const std::string&) {
    // Closes while the engine is still in the middle of delivering, so delivery of held data has
    // to notice that the connection is gone before it hands out "never".
    connection.get()->close();
  };
  engine.get()->on_packet(peer_a, data(1, 1, "never"));
  engine.get()->on_packet(peer_a, data(1, 0, "first"));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 1 first", "close 1"}));
  EXPECT_EQ(engine.get()->find(1), nullptr);
}

TEST_F(RudpEngine, AnswersAreMatchedToPendingAttempts) {
  fake_attempt attempt(peer_a);
  engine.get()->add_attempt(20, &attempt);
  engine.get()->add_attempt(21, &attempt);
  engine.get()->add_attempt(22, &attempt);

  // From the wrong address, or not pending: RST for SYN+ACK, nothing for SYN+RST.
  engine.get()->on_packet(peer_b, syn_ack(20, our_outer));
  engine.get()->on_packet(peer_a, syn_rst(99));
  // An id that a pending attempt uses counts as taken, so the peer's own SYN with 21 is refused
  // and the attempt carries on.
  engine.get()->on_packet(peer_a, syn(21, our_outer));
  ASSERT_EQ(endpoint().sent.size(), 2u);
  EXPECT_EQ(endpoint().sent[0].bytes, rst(20));
  EXPECT_EQ(endpoint().sent[1].bytes, syn_rst(21));
  EXPECT_TRUE(attempt.events.empty());

  // A refusal frees id 20; the acceptance turns 21 from an attempt into a connection and tells
  // both the attempt and the sink.
  engine.get()->on_packet(peer_a, syn_rst(20));
  engine.get()->on_packet(peer_a, syn_ack(21, our_outer));
  EXPECT_EQ(attempt.events, (std::vector<std::string>{"refused 20", "accepted 21"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"connect 21"}));
  ASSERT_NE(engine.get()->find(21), nullptr);
  EXPECT_EQ(engine.get()->find(21)->outer, our_outer);
  EXPECT_FALSE(engine.get()->id_in_use(20));

  // A second SYN+ACK to the connected id is no attempt any more.
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, syn_ack(21, our_outer));
  EXPECT_EQ(endpoint().sent.at(0).bytes, rst(21));

  engine.get()->shutdown();
  EXPECT_EQ(attempt.events.back(), "end");
  EXPECT_FALSE(engine.get()->id_in_use(22));
}

TEST_F(RudpEngine, ShutdownResetsEveryConnectionAndClosesTheEndpoint) {
  object<vora::rudp_client> first = accept(1, peer_a);
  accept(2, peer_b);
  engine.get()->shutdown();
  EXPECT_EQ(events(), (std::vector<std::string>{"close 1", "close 2"}));
  ASSERT_EQ(endpoint().sent.size(), 2u);
  EXPECT_EQ(endpoint().sent[0].to, peer_a);
  EXPECT_EQ(endpoint().sent[0].bytes, rst(1));
  EXPECT_EQ(endpoint().sent[1].bytes, rst(2));
  EXPECT_TRUE(endpoint().closed);
  // The client has let go of its engine; from then on close sends and reports nothing, while send
  // throws 20005.
  EXPECT_TRUE(first.get()->engine.empty());

  first.get()->close();
  // A shut engine ignores even a valid SYN, so the count of sent datagrams stays at 2.
  engine.get()->on_packet(peer_a, syn(3, our_outer));
  EXPECT_EQ(endpoint().sent.size(), 2u);
  try {
    first.get()->send("late");
    FAIL() << "send after shutdown";
  } catch (const vora::exception& error) {
    EXPECT_EQ(error.code(), 20005);
    EXPECT_EQ(error.where(), "vora::rudp_client::send");
  }
}

TEST_F(RudpEngine, WhatArrivedIsAcknowledgedOnItsOwnAfterTheDelay) {
  accept(1);
  engine.get()->on_packet(peer_a, data(1, 0, "a"));
  engine.get()->on_packet(peer_a, data(1, 2, "c"));
  endpoint().sent.clear();  // the loss of 1, reported at once
  engine.get()->on_packet(peer_a, data(1, 3, "d"));
  engine.get()->on_timer(10000);  // the first tick that sees it starts the wait
  // One millisecond short of the delay counted from 10000 sends nothing; at the full delay the
  // report goes. Since on_timer takes the time as an argument, the test does not have to sleep.
  engine.get()->on_timer(10000 + vora::rudp::ack_delay - 1);
  EXPECT_TRUE(endpoint().sent.empty());
  engine.get()->on_timer(10000 + vora::rudp::ack_delay);
  ASSERT_EQ(endpoint().sent.size(), 1u);
  const decoded report = decode(endpoint().sent[0].bytes);
  EXPECT_LT(report.data.seq, 0);
  EXPECT_EQ(report.payload, "");
  EXPECT_EQ(report.data.acks, (std::vector<range>{{0, 0}, {2, 3}}));
  EXPECT_EQ(report.data.nacks, (std::vector<range>{{1, 2}}));  // marked from expected on, held or not

  // The gap closes (reported at once). Nothing new and no gap: nothing more.
  // A replay means our report was lost: it goes again.
  engine.get()->on_packet(peer_a, data(1, 1, "b"));
  endpoint().sent.clear();
  engine.get()->on_timer(20000);
  engine.get()->on_timer(30000);
  EXPECT_TRUE(endpoint().sent.empty());
  // The replay is not delivered again, but it makes a report due: all of 0 to 3 in one run.
  engine.get()->on_packet(peer_a, data(1, 0, "a"));
  engine.get()->on_timer(40000);
  engine.get()->on_timer(40000 + vora::rudp::ack_delay);
  ASSERT_EQ(endpoint().sent.size(), 1u);
  EXPECT_EQ(decode(endpoint().sent[0].bytes).data.acks, (std::vector<range>{{0, 3}}));
  EXPECT_EQ(events(), (std::vector<std::string>{"data 1 a", "data 1 b", "data 1 c", "data 1 d"}));
}

TEST_F(RudpEngine, AReportRepeatsAfterTheDelayWhileAGapStaysOpen) {
  accept(1);
  engine.get()->on_packet(peer_a, data(1, 1, "b"));
  ASSERT_EQ(endpoint().sent.size(), 1u);  // the loss of 0, reported at once (and lost)
  endpoint().sent.clear();
  // Three ticks, at 10000 and one and two delays later, bring one report and not one per tick.
  for (int64_t now = 10000; now <= 10000 + 2 * vora::rudp::ack_delay; now += vora::rudp::ack_delay)
    engine.get()->on_timer(now);
  ASSERT_EQ(endpoint().sent.size(), 1u);
  const decoded report = decode(endpoint().sent[0].bytes);
  EXPECT_LT(report.data.seq, 0);
  EXPECT_EQ(report.data.acks, (std::vector<range>{{1, 1}}));
  // 0 is named missing again although the first report had already gone out, because the gap is
  // still open.
  EXPECT_EQ(report.data.nacks, (std::vector<range>{{0, 0}}));
  // Once the gap has closed (reported at once), the timer sends nothing more.
  engine.get()->on_packet(peer_a, data(1, 0, "a"));
  endpoint().sent.clear();
  for (int64_t now = 20000; now <= 20000 + 4 * vora::rudp::ack_delay; now += vora::rudp::ack_delay)
    engine.get()->on_timer(now);
  EXPECT_TRUE(endpoint().sent.empty());
}

TEST_F(RudpEngine, ABurstIsAcknowledgedWithoutWaitingForTheTimer) {
  accept(1);
  // The report goes out with the last of the ack_every datagrams, before any on_timer call;
  // numbering starts at 0, so the run ends at ack_every - 1.
  for (int seq = 0; seq < vora::rudp::ack_every; ++seq) engine.get()->on_packet(peer_a, data(1, seq, "x"));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  const decoded report = decode(endpoint().sent[0].bytes);
  EXPECT_LT(report.data.seq, 0);
  EXPECT_EQ(report.data.acks, (std::vector<range>{{0, vora::rudp::ack_every - 1}}));
}

TEST_F(RudpEngine, AClosedGapIsReportedAtOnce) {
  accept(1);
  engine.get()->on_packet(peer_a, data(1, 1, "b"));
  EXPECT_EQ(endpoint().sent.size(), 1u);  // the loss of 0
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, data(1, 2, "c"));
  EXPECT_TRUE(endpoint().sent.empty());
  engine.get()->on_packet(peer_a, data(1, 0, "a"));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  const decoded report = decode(endpoint().sent[0].bytes);
  EXPECT_LT(report.data.seq, 0);
  EXPECT_EQ(report.data.acks, (std::vector<range>{{0, 2}}));
  // In order without a gap: the report waits as before.
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, data(1, 3, "d"));
  EXPECT_TRUE(endpoint().sent.empty());
}

// The peer names only the first numbers of a gap missing and acknowledges
// only its lowest held runs: a datagram it has overtaken by three is resent
// without a NACK, and again only once something sent after that resend is
// acknowledged too.
TEST_F(RudpEngine, ADatagramThePeerHasOvertakenIsResentOncePerRound) {
  object<vora::rudp_client> connection = accept(1);
  for (int i = 0; i < 8; ++i) connection.get()->send("p" + std::to_string(i));
  endpoint().sent.clear();
  // 4 is overtaken by 5 and 6 only (reordering, perhaps); 1 by 5 or more.
  engine.get()->on_packet(peer_a, data(1, -1, "", {{0, 0}, {2, 3}, {5, 6}}));
  // Four numbers above 1 are acknowledged (2, 3, 5, 6) but just two above 4, so 1 goes again and 4
  // has to wait.
  EXPECT_EQ(resent_seqs(), (std::vector<int64_t>{1}));
  EXPECT_EQ(decode(endpoint().sent[0].bytes).payload, "p1");
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, data(1, -1, "", {{0, 0}, {2, 3}, {5, 7}}));
  // 7 is the third number past 4, so 4 goes now. 1 stays quiet, since the newest number at its
  // resend was 7 and nothing later has been sent.
  EXPECT_EQ(resent_seqs(), (std::vector<int64_t>{4}));
  // Nothing sent after those resends has been acknowledged yet.
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, data(1, -1, "", {{0, 0}, {2, 3}, {5, 7}}));
  EXPECT_TRUE(endpoint().sent.empty());
  for (int i = 8; i < 11; ++i) connection.get()->send("p" + std::to_string(i));
  endpoint().sent.clear();
  // 8 to 10 were sent after both resends; their acknowledgement shows that the resent 1 and 4 were
  // overtaken once more, so both go again.
  engine.get()->on_packet(peer_a, data(1, -1, "", {{0, 0}, {2, 3}, {5, 10}}));
  EXPECT_EQ(resent_seqs(), (std::vector<int64_t>{1, 4}));
}

TEST_F(RudpEngine, TheListsOfOneDatagramAreBounded) {
  object<vora::rudp_client> connection = accept(1);
  // Every other number held: five runs.
  for (int64_t seq = 2; seq <= 10; seq += 2) engine.get()->on_packet(peer_a, data(1, seq, "x"));
  engine.get()->on_packet(peer_a, data(1, 0, "zero"));
  // Set directly through a reference, so there are exactly six missing runs, 100-101 up to
  // 150-151, whatever the arrivals above had marked.
  vora::rudp_wire::range_set& missing = engine.get()->find(1)->nack_ranges;
  missing.clear();
  for (int64_t run = 0; run < 6; ++run) missing.add(100 + 10 * run, 101 + 10 * run);
  const decoded first = next_sent_by(connection);
  // Four runs go into the list, lowest first, although six are held: 0, 2, 4, 6, 8 and 10.
  EXPECT_EQ(first.data.acks, (std::vector<range>{{0, 0}, {2, 2}, {4, 4}, {6, 6}}));
  EXPECT_EQ(first.data.nacks, (std::vector<range>{{100, 101}, {110, 111}, {120, 121}, {130, 131}}));
  // The NACK runs left over go with the next datagram, not lost.
  EXPECT_EQ(next_sent_by(connection).data.nacks, (std::vector<range>{{140, 141}, {150, 151}}));
}

TEST_F(RudpEngine, UnacknowledgedDataIsResentWithBackOffUntilTheConnectionGivesUp) {
  object<vora::rudp_client> connection = accept(1);
  for (int i = 0; i < 20; ++i) connection.get()->send("p" + std::to_string(i));
  endpoint().sent.clear();
  const int64_t start = 5000;
  // The data was sent without a time, so the first tick starts the wait; a resend before
  // first_resend has passed from there is too early.
  engine.get()->on_timer(start);
  engine.get()->on_timer(start + vora::rudp::first_resend - 1);
  EXPECT_TRUE(endpoint().sent.empty());

  // Resends (oldest first, a bounded number) at 1, 3, 7, 15, 23 s, then the end at 30 s.
  std::vector<int64_t> resend_times;
  for (int64_t t = start; t < start + vora::rudp::give_up; t += 100) {
    endpoint().sent.clear();
    engine.get()->on_timer(t);
    if (endpoint().sent.empty()) continue;
    resend_times.push_back(t - start);
    const std::vector<int64_t> seqs = resent_seqs();
    ASSERT_EQ(seqs.size(), vora::rudp::max_resent_per_timer);
    EXPECT_EQ(seqs.front(), 0);
    EXPECT_EQ(seqs.back(), static_cast<int64_t>(vora::rudp::max_resent_per_timer) - 1);
  }
  // The waits are 1, 2, 4, 8 and 8 seconds: doubled each time up to 8. A sixth resend would fall
  // at 31 s, after the end at 30 s.
  EXPECT_EQ(resend_times, (std::vector<int64_t>{1000, 3000, 7000, 15000, 23000}));
  EXPECT_TRUE(events().empty());
  endpoint().sent.clear();
  engine.get()->on_timer(start + vora::rudp::give_up);
  EXPECT_EQ(events(), (std::vector<std::string>{"close 1"}));
  ASSERT_EQ(endpoint().sent.size(), 1u);
  EXPECT_EQ(endpoint().sent[0].bytes, rst(1));
  EXPECT_EQ(engine.get()->find(1), nullptr);
}

TEST_F(RudpEngine, AnAcknowledgementRestartsTheResendTimerAndReportsRoom) {
  object<vora::rudp_client> connection = accept(1);
  for (int i = 0; i < 3; ++i) connection.get()->send("p");
  engine.get()->on_timer(0);
  engine.get()->on_timer(vora::rudp::first_resend);  // resends, the next wait doubles
  endpoint().sent.clear();
  engine.get()->on_packet(peer_a, data(1, -1, "", {{0, 0}}));
  EXPECT_EQ(events(), (std::vector<std::string>{"writable 1"}));
  // An acknowledgement of nothing new frees no room.
  engine.get()->on_packet(peer_a, data(1, -1, "", {{0, 0}}));
  EXPECT_EQ(events().size(), 1u);

  // The acknowledgement has set the wait back to its first length. Ticks from 1500 thus resend at
  // 2500, where the doubled wait running from 1000 would have given 3000.
  engine.get()->on_timer(1500);
  engine.get()->on_timer(1500 + vora::rudp::first_resend - 1);
  EXPECT_TRUE(endpoint().sent.empty());
  engine.get()->on_timer(1500 + vora::rudp::first_resend);
  EXPECT_EQ(resent_seqs(), (std::vector<int64_t>{1, 2}));
  // Still alive after the give-up time counted from the first send.
  engine.get()->on_timer(vora::rudp::give_up + 1);
  // 30001 is past 30 s from the first tick but not from the new start at 1500, so the connection
  // lives.
  EXPECT_NE(engine.get()->find(1), nullptr);
}

TEST_F(RudpEngine, DrainedEndpointReportsRoomOnEveryConnection) {
  accept(1, peer_a);
  accept(2, peer_b);
  engine.get()->on_drained();
  EXPECT_EQ(events(), (std::vector<std::string>{"writable 1", "writable 2"}));
}

TEST_F(RudpEngine, UnknownIdsAreErrors) {
  accept(1);
  // Returns the place named by the exception, or "no error" when the call went through, so a
  // missing throw shows up as a plain mismatch.
  const auto where_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const vora::exception& error) {
      EXPECT_EQ(error.code(), 20005);
      return error.where();
    }
    return std::string("no error");
  };
  std::string payload;
  // 1 is taken, while 2 does not exist: creating and looking up fail with the same code.
  EXPECT_EQ(where_of([&] { engine.get()->make_client(1, peer_a, our_outer); }), "vora::rudp::make_client");
  EXPECT_EQ(where_of([&] { engine.get()->stream_data(payload, 2, 0); }), "vora::rudp::stream_data");
  EXPECT_EQ(where_of([&] { engine.get()->remove_client(2); }), "vora::rudp::remove_client");
}

}  // namespace

namespace {

TEST(RudpEngineLifetime, ShutdownFreesTheEngineAndItsConnections) {
  const size_t baseline = vora::live_object_count();
  {
    object<capturing_endpoint> endpoint(new capturing_endpoint);
    object<vora::rudp> engine(new vora::rudp(endpoint, object<vora::rudp_sink>()));
    engine.get()->on_packet(peer_a, syn(1, our_outer));
    engine.get()->on_packet(peer_b, syn(2, our_outer));
    const object<vora::rudp_client> kept = engine.get()->find(1)->handle;
    kept.get()->send("unacknowledged");
    // With 4 held out of order and an unacknowledged send on the other connection, shutdown has
    // both kinds of stored data to free. kept still refers to a connection, so engine and
    // connection must not go on holding each other after shutdown.
    engine.get()->on_packet(peer_b, data(2, 4, "held out of order"));
    engine.get()->shutdown();
  }
  EXPECT_EQ(vora::live_object_count(), baseline);
}

}  // namespace
