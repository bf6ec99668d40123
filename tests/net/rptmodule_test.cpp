/*
 * Checks how the poller keeps its table of descriptors and how it calls the sink registered for
 * each. The table tests build an rptModule of their own and read it back with state_of,
 * is_registered and registered_count. The dispatch tests use the shared rpt_module with connected
 * socket pairs, where sinks are called while the test thread waits, so results are awaited with
 * wait_until instead of being read at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/net/support/net_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"

using vora::object;

namespace {

using nettest::code_of;

class counting_sink : public rptModuleSink {
 public:
  void event(SOCKET) override { ++events; }
  // Atomic because the sink is called from the poller while the test thread reads the count.
  std::atomic<int> events{0};
};

class throwing_sink : public rptModuleSink {
 public:
  void event(SOCKET) override {
    // Counted before the throw, so the test can see that the call took place although it ended in
    // an exception.
    ++events;
    throw vora::exception("throwing_sink::event", 22015, nullptr);
  }
  std::atomic<int> events{0};
};

class Poller : public ::testing::Test {
 protected:
  void SetUp() override { nettest::start_library(); }
};

TEST_F(Poller, InterestOfStates) {
  struct {
    // States -1 and 4 wait for nothing, 0 and 1 for reading and exceptions, 2 and 3 for writing as
    // well.
    int32_t state;
    bool read, write, except;
  } table[] = {{-1, false, false, false}, {0, true, false, true}, {1, true, false, true},
               {2, true, true, true},     {3, true, true, true},  {4, false, false, false}};
  for (const auto& row : table) {
    rptModule::interest i = rptModule::interest_mask(row.state);
    EXPECT_EQ(i.read, row.read) << row.state;
    EXPECT_EQ(i.write, row.write) << row.state;
    EXPECT_EQ(i.except, row.except) << row.state;
  }
}

TEST_F(Poller, HoldsAtMost1024AndRefusesMisuse) {
  rptModule poller;
  object<rptModuleSink> sink(new counting_sink);
  // Numbers that are no descriptors, in a state that is never waited for.
  const SOCKET base = 1000000;
  for (SOCKET i = 0; i < rptModule::max_sockets; ++i) poller.add_sink(base + i, sink, -1);
  // The table is full, so one more number is refused and must leave no trace in the count or in
  // is_registered.
  EXPECT_EQ(code_of([&] { poller.add_sink(base + 5000, sink, -1); }), 20005);
  EXPECT_EQ(poller.registered_count(), rptModule::max_sockets) << "the 1024 registrations stay";
  EXPECT_FALSE(poller.is_registered(base + 5000));
  for (SOCKET i = 0; i < rptModule::max_sockets; ++i) poller.remove(base + i);

  poller.add_sink(base, sink, -1);
  EXPECT_EQ(code_of([&] { poller.add_sink(base, sink, 0); }), 20005) << "duplicate";
  int32_t state = 9;
  ASSERT_TRUE(poller.state_of(base, state));
  EXPECT_EQ(state, -1) << "the duplicate left the entry alone";
  EXPECT_EQ(code_of([&] { poller.change(base + 1, 0); }), 20005);
  EXPECT_EQ(code_of([&] { poller.remove(base + 1); }), 20005);
  poller.change(base, 4);
  ASSERT_TRUE(poller.state_of(base, state));
  EXPECT_EQ(state, 4);
  poller.remove(base);
  EXPECT_EQ(poller.registered_count(), 0u);
}

TEST_F(Poller, ErrorMessageNamesTheOperation) {
  rptModule poller;
  try {
    poller.remove(12345678);
    FAIL();
  } catch (const vora::exception& e) {
    EXPECT_NE(e.message().find("rptModule::remove"), std::string::npos);
  }
}

TEST_F(Poller, AThrowingOwnerDoesNotStopThePoller) {
  nettest::socket_pair bad = nettest::connected_pair();
  nettest::socket_pair good = nettest::connected_pair();
  auto* thrower = new throwing_sink;
  object<rptModuleSink> thrower_handle(thrower);
  auto* counter = new counting_sink;
  object<rptModuleSink> counter_handle(counter);
  // Both sockets are writable at once, so both owners are called.
  rpt_module->add_sink(bad.client->descriptor(), thrower_handle, 3);
  // The throw is awaited before the second sink is registered; counts on that sink then prove that
  // polling went on after the exception.
  ASSERT_TRUE(nettest::wait_until([&] { return thrower->events > 0; }));
  rpt_module->add_sink(good.client->descriptor(), counter_handle, 3);
  // An idle connected socket stays writable, so in state 3 the count keeps rising without any
  // traffic.
  EXPECT_TRUE(nettest::wait_until([&] { return counter->events > 2; }));
  rpt_module->remove(bad.client->descriptor());
  rpt_module->remove(good.client->descriptor());
}

TEST_F(Poller, RemovedDescriptorIsNotDispatched) {
  nettest::socket_pair pair = nettest::connected_pair();
  auto* counter = new counting_sink;
  object<rptModuleSink> handle(counter);
  SOCKET fd = pair.client->descriptor();
  {
    // One hold of the lock covers all three calls, so the writable socket is not to be served
    // between add_sink and remove. The direct dispatch_event plays a readiness result that arrives
    // after the removal.
    vora::global_guard hold;
    rpt_module->add_sink(fd, handle, 3);
    rpt_module->remove(fd);
    rpt_module->dispatch_event(fd);
  }
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(counter->events, 0);
}

TEST_F(Poller, ClosingARegisteredSocketUnregistersItFirst) {
  nettest::socket_pair pair = nettest::connected_pair();
  object<rptModuleSink> handle(new counting_sink);
  SOCKET fd = pair.client->descriptor();
  rpt_module->add_sink(fd, handle, 0);
  pair.client->close();
  EXPECT_FALSE(rpt_module->is_registered(fd));
}

TEST_F(Poller, SendOrWaitSetsTheState) {
  nettest::socket_pair pair = nettest::connected_pair();
  nettest::set_receive_buffer(pair.server->descriptor(), 65536);
  // A fixed small send buffer: the kernel's own may grow to hold the 4 MB below.
  const int small = 4096;
  setsockopt(pair.client->descriptor(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  pair.client->set_nonblocking(true);
  rptModule poller;  // its owner only counts events
  object<rptModuleSink> handle(new counting_sink);
  SOCKET fd = pair.client->descriptor();
  poller.add_sink(fd, handle, -1);
  EXPECT_TRUE(rptModule::send_or_wait(pair.client, "small", &poller));
  int32_t state = -1;
  ASSERT_TRUE(poller.state_of(fd, state));
  EXPECT_EQ(state, 0);
  // 4194304 bytes cannot fit the fixed buffers and the server never reads, so a rest stays
  // pending, the call returns false and the state goes from 0 to 3.
  EXPECT_FALSE(rptModule::send_or_wait(pair.client, nettest::pattern_bytes(4 << 20, 1), &poller));
  ASSERT_TRUE(poller.state_of(fd, state));
  EXPECT_EQ(state, 3);
  poller.remove(fd);
}

}  // namespace
