// Outgoing reliable-UDP attempts, in process: a capturing endpoint, the
// scheduler on the test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "tests/net/support/rudp_support.h"
#include "tests/support/settle_scheduler.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-rudp-connect.h"
#include "vora-rpt/net/vora-rudp.h"

namespace {

using namespace rudptest;
using vora::object;
namespace test_clock = orx::platform::test_clock;

const iaddr relay(0x7F000001, 7000);
// The address that the answers in these tests carry; it must turn up as the new connection's
// outer.
const iaddr our_outer(0x0A000001, 5000);

class counting_sink : public vora::rudp_sink {
 public:
  void on_accept(const object<vora::rudp_client>&) override {}
  void on_connect(const object<vora::rudp_client>& connection) override { connected.push_back(connection.get()->id); }
  void on_data(const object<vora::rudp_client>&, const std::string&) override {}
  void on_close(const object<vora::rudp_client>&) override {}
  std::vector<int64_t> connected;
};

class RudpAttempt : public ::testing::Test {
 protected:
  // Members are built in the order of declaration, so endpoint_ and sink_ must stay above engine_,
  // which takes both. The stopped clock moves only through advance.
  RudpAttempt() : endpoint_(new capturing_endpoint), sink_(new counting_sink), engine_(new vora::rudp(endpoint_, sink_)) {
    test_clock::stop();
  }
  ~RudpAttempt() override {
    // Shutting down first ends a pending attempt, and settling lets its scheduled work finish
    // while the clock still stands and done_ still exists.
    engine_.get()->shutdown();
    orx_test::settle_scheduler();
    test_clock::resume();
  }

  void start(int64_t timeout_seconds) {
    // The attempt is given the address of done_ and wakes the caller through it, so done_ has to
    // outlive it; being the first member, it is destroyed last.
    engine_.get()->connect(timeout_seconds, relay.address, relay.port, &done_);
    settle();
  }
  void settle() { ASSERT_TRUE(orx_test::settle_scheduler()); }
  void advance(DWORD milliseconds) {
    test_clock::advance(milliseconds);
    settle();
  }

  // What went out since the last call, read back.
  std::vector<decoded> take_sent() {
    vora::global_guard guard;
    std::vector<decoded> sent;
    for (const sent_datagram& datagram : endpoint_.get()->sent) {
      EXPECT_EQ(datagram.to, relay);
      sent.push_back(decode(datagram.bytes));
    }
    endpoint_.get()->sent.clear();
    return sent;
  }
  // Compares the whole flags value, so a SYN filter does not pick up a datagram that has SYN among
  // other flags.
  static std::vector<int64_t> ids_with(const std::vector<decoded>& sent, int32_t flags) {
    std::vector<int64_t> ids;
    for (const decoded& datagram : sent) {
      if (datagram.flags == flags) ids.push_back(datagram.id);
    }
    return ids;
  }
  // Zero milliseconds makes this a poll that does not block.
  bool caller_woken() { return done_.wait_ms(0); }

  vora::semaphore done_{0x7fffffff, 0};
  object<capturing_endpoint> endpoint_;
  object<counting_sink> sink_;
  object<vora::rudp> engine_;
};

TEST_F(RudpAttempt, ASilentPeerGetsASynEverySecondWithNewIdsThenEveryIdIsRevoked) {
  start(5);
  std::vector<int64_t> syns = ids_with(take_sent(), flag_syn);
  ASSERT_EQ(syns.size(), 1u);
  // One SYN went out at the start; these five runs add one each, all within the 5 seconds allowed.
  for (int second = 1; second <= 5; ++second) {
    advance(1000);
    const std::vector<decoded> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u) << "second " << second;
    EXPECT_EQ(sent[0].flags, flag_syn);
    EXPECT_EQ(sent[0].address, relay);
    syns.push_back(sent[0].id);
    EXPECT_FALSE(caller_woken());
  }
  // The first run past the deadline still sends its SYN, then the attempt ends.
  advance(1000);
  const std::vector<decoded> last = take_sent();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last[0].flags, flag_syn);
  syns.push_back(last[0].id);
  // 1 at the start, 5 in the loop and 1 past the deadline make 7 SYNs, each with an id of its own.
  EXPECT_EQ(std::set<int64_t>(syns.begin(), syns.end()).size(), 7u);
  const std::vector<int64_t> revoked = ids_with(last, flag_rst);
  EXPECT_EQ(std::set<int64_t>(revoked.begin(), revoked.end()), std::set<int64_t>(syns.begin(), syns.end()));
  EXPECT_TRUE(caller_woken());
  for (int64_t id : syns) EXPECT_FALSE(engine_.get()->id_in_use(id));
  advance(1000);
  EXPECT_TRUE(take_sent().empty());
}

TEST_F(RudpAttempt, AnAnswerToTheSecondSynConnectsAndRevokesTheFirst) {
  start(5);
  const int64_t first = take_sent().at(0).id;
  advance(1000);
  const int64_t second = take_sent().at(0).id;
  // Answering the second id settles the whole attempt: the first id is revoked with RST, the
  // caller wakes and the SYN of the next second is not sent.
  engine_.get()->on_packet(relay, syn_ack(second, our_outer));
  settle();
  EXPECT_EQ(sink_.get()->connected, (std::vector<int64_t>{second}));
  EXPECT_EQ(engine_.get()->find(second)->outer, our_outer);
  const std::vector<decoded> sent = take_sent();
  EXPECT_EQ(ids_with(sent, flag_rst), (std::vector<int64_t>{first}));
  EXPECT_TRUE(caller_woken());
  advance(1000);
  EXPECT_TRUE(take_sent().empty());
}

TEST_F(RudpAttempt, TenRefusalsAreRetriedAtOnceAndTheEleventhWaitsForTheNextSecond) {
  start(30);
  int64_t current = take_sent().at(0).id;
  for (int answer = 1; answer <= 11; ++answer) {
    engine_.get()->on_packet(relay, syn_rst(current));
    // Taken without settle: a retry has to go out within on_packet itself. After the first SYN,
    // ten refusals bring ten more, each with a new id; the eleventh brings none and frees its id.
    const std::vector<int64_t> syns = ids_with(take_sent(), flag_syn);
    if (answer <= 10) {
      ASSERT_EQ(syns.size(), 1u) << "answer " << answer;
      EXPECT_NE(syns[0], current);
      current = syns[0];
    } else {
      EXPECT_TRUE(syns.empty());
    }
  }
  EXPECT_FALSE(engine_.get()->id_in_use(current));
  // The periodic runs go on.
  advance(1000);
  EXPECT_EQ(ids_with(take_sent(), flag_syn).size(), 1u);
  EXPECT_FALSE(caller_woken());
}

TEST_F(RudpAttempt, ShutdownEndsThePendingAttemptAndWakesTheCaller) {
  start(30);
  const int64_t id = take_sent().at(0).id;
  // Shutdown leaves the same state as a timeout: RST for the open id, the id freed, the caller
  // woken.
  engine_.get()->shutdown();
  settle();
  EXPECT_EQ(ids_with(take_sent(), flag_rst), (std::vector<int64_t>{id}));
  EXPECT_TRUE(caller_woken());
  EXPECT_FALSE(engine_.get()->id_in_use(id));
  // A late answer finds no attempt.
  engine_.get()->on_packet(relay, syn_ack(id, our_outer));
  EXPECT_TRUE(sink_.get()->connected.empty());
}

}  // namespace
