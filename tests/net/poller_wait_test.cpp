// The poller's wait: sockets handed to the kernel once, interest changes
// seen by a wait in progress, no time-out when idle, and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/net/support/net_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"

using vora::object;

namespace {

// Counts its events and runs what the test gives it, on the poller thread
// under the global lock. An event after `removed` was set (under the global
// lock, with the remove) is a fault.
class test_sink : public rptModuleSink {
 public:
  explicit test_sink(std::function<void(SOCKET)> action = {}) : action_(std::move(action)) {}
  void event(SOCKET descriptor) override {
    if (removed) ++late_events;
    ++events;
    if (action_) action_(descriptor);
  }
  std::atomic<int> events{0};
  std::atomic<int> late_events{0};
  bool removed = false;

 private:
  std::function<void(SOCKET)> action_;
};

struct registered_socket {
  nettest::socket_pair pair;
  test_sink* sink = nullptr;
  object<rptModuleSink> handle;

  SOCKET descriptor() const { return pair.client->descriptor(); }
};

registered_socket make_registered(std::function<void(SOCKET)> action = {}) {
  registered_socket r;
  r.pair = nettest::connected_pair();
  r.sink = new test_sink(std::move(action));
  r.handle = object<rptModuleSink>(r.sink);
  return r;
}

void remove_marked(rptModule& poller, registered_socket& r) {
  vora::global_guard hold;
  poller.remove(r.descriptor());
  r.sink->removed = true;
}

class PollerWait : public ::testing::Test {
 protected:
  void SetUp() override { nettest::start_library(); }
};

TEST_F(PollerWait, ANewBacklogIsWrittenOutWhileThePollerWaits) {
  registered_socket r = make_registered();
  nettest::set_receive_buffer(r.pair.server->descriptor(), 65536);
  const int small = 4096;
  setsockopt(r.descriptor(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  r.pair.client->set_nonblocking(true);
  object<vora::socket> client = r.pair.client;
  // The owner writes its backlog out, as a transport does.
  r.sink = new test_sink([client](SOCKET) { rptModule::send_or_wait(client, std::string(), rpt_module); });
  r.handle = object<rptModuleSink>(r.sink);
  // State 0 on an idle connection: the poller waits without a time-out.
  rpt_module->add_sink(r.descriptor(), r.handle, 0);
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  ASSERT_EQ(r.sink->events, 0);

  const std::string bytes = nettest::pattern_bytes(4 << 20, 7);
  {
    vora::global_guard hold;
    ASSERT_FALSE(rptModule::send_or_wait(client, bytes, rpt_module)) << "the send buffer holds 4 MB";
  }
  std::string received, piece;
  while (received.size() < bytes.size()) {
    // Throws (and fails the test) when the poller leaves the backlog alone.
    ASSERT_TRUE(r.pair.server->receive_with_timeout(10, piece, nullptr, 1 << 16));
    ASSERT_FALSE(piece.empty());
    received += piece;
  }
  EXPECT_EQ(nettest::sha256_hex(received), nettest::sha256_hex(bytes));
  int32_t state = -1;
  EXPECT_TRUE(nettest::wait_until([&] { return rpt_module->state_of(r.descriptor(), state) && state == 0; }))
      << "drained: back to waiting for data";
  remove_marked(*rpt_module, r);
}

TEST_F(PollerWait, DeliversWhatTheStateAsksFor) {
  enum class peer { sends, closes };
  struct {
    int32_t state;
    peer does;
    bool called;
  } table[] = {{0, peer::sends, true},   {0, peer::closes, true},   {1, peer::closes, true},
               {-1, peer::sends, false}, {-1, peer::closes, false}, {4, peer::sends, false}};
  for (const auto& row : table) {
    SCOPED_TRACE(::testing::Message() << "state " << row.state << (row.does == peer::sends ? " sends" : " closes"));
    // The owner reads what came (or the end) and leaves.
    registered_socket r = make_registered();
    object<vora::socket> client = r.pair.client;
    std::string seen;
    test_sink* sink = new test_sink([client, &seen](SOCKET descriptor) {
      client->receive(seen, nullptr, 1024);
      rpt_module->remove(descriptor);
    });
    r.sink = sink;
    r.handle = object<rptModuleSink>(sink);
    rpt_module->add_sink(r.descriptor(), r.handle, row.state);
    if (row.does == peer::sends) {
      ASSERT_TRUE(r.pair.server->send("hello"));
    } else {
      r.pair.server->close();
    }
    if (row.called) {
      // Its remove is the owner's last step: the global lock orders what it saw before this.
      ASSERT_TRUE(nettest::wait_until([&] { return !rpt_module->is_registered(r.descriptor()); }));
      vora::global_guard hold;
      EXPECT_EQ(sink->events, 1);
      EXPECT_EQ(seen, row.does == peer::sends ? "hello" : "");
    } else {
      ASSERT_TRUE(nettest::wait_for_poller_rounds());
      EXPECT_EQ(sink->events, 0);
      rpt_module->remove(r.descriptor());
    }
  }
}

TEST_F(PollerWait, InterestChangesStartAndStopDispatch) {
  // Data stays unread: while the state asks for reading, every cycle reports it.
  std::atomic<bool> quiet{false};
  registered_socket r = make_registered([&](SOCKET descriptor) {
    if (quiet) rpt_module->change(descriptor, -1);
  });
  ASSERT_TRUE(r.pair.server->send("unread"));
  rpt_module->add_sink(r.descriptor(), r.handle, 0);
  ASSERT_TRUE(nettest::wait_until([&] { return r.sink->events > 3; })) << "reported on every cycle";
  quiet = true;
  int32_t state = 0;
  ASSERT_TRUE(nettest::wait_until([&] { return rpt_module->state_of(r.descriptor(), state) && state == -1; }));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  const int after_quiet = r.sink->events;
  ASSERT_TRUE(nettest::wait_for_poller_rounds(4));
  EXPECT_EQ(r.sink->events, after_quiet) << "no interest: not reported any more";

  quiet = false;
  for (int32_t again : {3, 1}) {
    const int before = r.sink->events;
    rpt_module->change(r.descriptor(), again);
    EXPECT_TRUE(nettest::wait_until([&] { return r.sink->events > before + 1; })) << "state " << again;
  }
  remove_marked(*rpt_module, r);
}

TEST_F(PollerWait, ManySocketsComeAndGoWhileOthersAreBusy) {
  // Always writable: the poller keeps dispatching these throughout.
  std::vector<registered_socket> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(make_registered());
    rpt_module->add_sink(busy.back().descriptor(), busy.back().handle, 3);
  }
  const size_t registered_before = rpt_module->registered_count();
  constexpr int threads = 3, sockets_per_thread = 40, rounds = 15;
  std::atomic<int> late{0}, unserved{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<registered_socket> mine;
      for (int i = 0; i < sockets_per_thread; ++i) mine.push_back(make_registered());
      for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < mine.size(); ++i) {
          mine[i].sink = new test_sink;
          mine[i].handle = object<rptModuleSink>(mine[i].sink);
          rpt_module->add_sink(mine[i].descriptor(), mine[i].handle, ((i + round + t) % 2 != 0) ? 3 : 0);
        }
        // Narrow some, widen others, then go.
        for (size_t i = 0; i < mine.size(); i += 3) rpt_module->change(mine[i].descriptor(), -1);
        for (size_t i = 1; i < mine.size(); i += 3) rpt_module->change(mine[i].descriptor(), 3);
        if (!nettest::wait_until([&] { return mine[1].sink->events > 0; }, std::chrono::seconds(10))) ++unserved;
        for (registered_socket& r : mine) {
          remove_marked(*rpt_module, r);
          late += r.sink->late_events;
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(unserved, 0) << "a widened interest was served in every round";
  EXPECT_EQ(rpt_module->registered_count(), registered_before);
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  for (registered_socket& r : busy) {
    EXPECT_GT(r.sink->events, 0);
    remove_marked(*rpt_module, r);
  }
  EXPECT_EQ(late, 0) << "no owner is called after its remove";
}

TEST_F(PollerWait, ASocketClosedDuringDispatchIsNotCalledAgain) {
  // Both writable in the same cycle; whichever goes first closes both.
  registered_socket a, b;
  std::atomic<int> closings{0};
  auto close_both = [&](SOCKET) {
    ++closings;
    a.pair.client->close();
    b.pair.client->close();
  };
  a = make_registered(close_both);
  b = make_registered(close_both);
  const SOCKET numbers[] = {a.descriptor(), b.descriptor()};
  {
    vora::global_guard hold;
    rpt_module->add_sink(numbers[0], a.handle, 3);
    rpt_module->add_sink(numbers[1], b.handle, 3);
  }
  ASSERT_TRUE(nettest::wait_until([&] { return closings > 0; }));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(closings, 1) << "the other one was closed before its turn";
  EXPECT_EQ(a.sink->events + b.sink->events, 1);
  EXPECT_FALSE(rpt_module->is_registered(numbers[0]));
  EXPECT_FALSE(rpt_module->is_registered(numbers[1]));

  // The numbers come back for new sockets, which are watched afresh.
  std::vector<registered_socket> fresh;
  for (int i = 0; i < 2; ++i) {
    fresh.push_back(make_registered());
    rpt_module->add_sink(fresh.back().descriptor(), fresh.back().handle, 3);
  }
  for (registered_socket& r : fresh) {
    EXPECT_TRUE(nettest::wait_until([&] { return r.sink->events > 0; }));
    remove_marked(*rpt_module, r);
  }
}

TEST_F(PollerWait, WakesOfAnIdlePollerDispatchNothingAndLoseNothing) {
  std::vector<registered_socket> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(make_registered());
    rpt_module->add_sink(idle.back().descriptor(), idle.back().handle, 0);
  }
  // Interest comes and goes, sockets join and leave: none of them is ready.
  std::vector<std::thread> churn;
  for (int t = 0; t < 2; ++t) {
    churn.emplace_back([&, t] {
      registered_socket extra = make_registered();
      for (int i = 0; i < 200; ++i) {
        SOCKET d = idle[static_cast<size_t>(t * 10 + i % 10)].descriptor();
        for (int32_t state : {1, -1, 4, 0}) rpt_module->change(d, state);
        rpt_module->add_sink(extra.descriptor(), extra.handle, i % 2 ? 0 : -1);
        rpt_module->remove(extra.descriptor());
      }
      EXPECT_EQ(extra.sink->events, 0);
    });
  }
  for (std::thread& c : churn) c.join();
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  for (const registered_socket& r : idle) EXPECT_EQ(r.sink->events, 0);

  // A number the kernel cannot watch is served as select serves it (ready
  // at once); its owner finds out from its own calls and leaves.
  const SOCKET not_a_descriptor = 3000000;
  test_sink* leaver = new test_sink([](SOCKET descriptor) { rpt_module->remove(descriptor); });
  const object<rptModuleSink> leaver_handle(leaver);
  rpt_module->add_sink(not_a_descriptor, leaver_handle, 0);
  EXPECT_TRUE(nettest::wait_until([&] { return leaver->events > 0; }));
  EXPECT_FALSE(rpt_module->is_registered(not_a_descriptor));

  // Still waiting on all of them.
  ASSERT_TRUE(idle[13].pair.server->send("x"));
  EXPECT_TRUE(nettest::wait_until([&] { return idle[13].sink->events > 0; }));
  for (registered_socket& r : idle) remove_marked(*rpt_module, r);
}

TEST_F(PollerWait, StopWaitsUntilTheLastSocketIsRemoved) {
  auto* poller = new rptModule;
  registered_socket r = make_registered([&](SOCKET) {
    std::string bytes;
    r.pair.client->receive(bytes, nullptr, 1024);
  });
  poller->add_sink(r.descriptor(), r.handle, 0);
  std::atomic<bool> stopping{false}, stopped{false};
  std::thread stopper([&] {
    stopping = true;
    delete poller;
    stopped = true;
  });
  ASSERT_TRUE(nettest::wait_until([&] { return stopping.load(); }));
  // The stopping poller still serves what is registered.
  ASSERT_TRUE(r.pair.server->send("late"));
  EXPECT_TRUE(nettest::wait_until([&] { return r.sink->events > 0; }));
  EXPECT_FALSE(stopped);
  remove_marked(*poller, r);
  const bool ended = nettest::wait_until([&] { return stopped.load(); }, std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "the last remove ends the stopping poller's wait";
  if (ended) {
    stopper.join();
  } else {
    stopper.detach();
  }
}

}  // namespace
