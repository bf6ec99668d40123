/*
 * Tests rpcWrapper between a recording transport and a scripted sink, with the test playing the
 * peer by passing text to received. A call blocks until its result arrives, so calls expecting an
 * answer run on std::async threads while the test waits for the sent text, reads the id from it or
 * knows it, and feeds the result back. Results are matched to waiting calls by id; the other tests
 * check what happens to that match after a break, a time-out or a failed send, and how calls made
 * by the peer are answered.
 */
#include "vora-rpt/conn/rpcwrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/conn/support/conn_support.h"

namespace {

using conntest::recording_transport;
using conntest::relay_vector;
using vora::object;

// The counters are atomic so that they can be read whichever thread the wrapper calls from. fail
// is a plain bool and has to be set before any message is received.
class scripted_sink : public vora::rpcWrapperSink {
 public:
  std::atomic<int> unmatched{0}, closed_count{0}, replies{0};
  bool fail = false;
  std::string call(const std::string& text) override {
    // Not a vora::exception, so the wrapper has to cope with a handler that throws some other
    // standard exception.
    if (fail) throw std::runtime_error("handler fails");
    return "echo " + text;
  }
  void closed() override { ++closed_count; }
  void unmatched_result() override { ++unmatched; }
  void reply_received() override { ++replies; }
};

// The wrapper is built from the two members above it and must stay declared last.
struct wrapper_fixture {
  object<recording_transport> transport{new recording_transport};
  object<scripted_sink> sink{new scripted_sink};
  object<vora::rpcWrapper> wrapper{new vora::rpcWrapper(transport, sink)};
};

// Gives the code of the vora::exception the action throws, or 0 if it returns normally. Other
// exceptions pass through and fail the test.
int exception_code(const std::function<void()>& action) {
  try {
    action();
  } catch (const vora::exception& error) {
    return error.code();
  }
  return 0;
}

TEST(RpcWrapper, CallTextMatchesTheRelayCodec) {
  wrapper_fixture f;
  // Written on the calling thread and read here only after reply.get(), which makes the write
  // visible.
  int32_t id = 0;
  auto reply = std::async(std::launch::async, [&] { return f.wrapper->call("hello", &id); });
  ASSERT_TRUE(conntest::wait_until([&] { return f.transport->sends().size() == 1; }));
  EXPECT_EQ(f.transport->sends()[0], relay_vector({"call.1.hello"}));
  f.wrapper->received(relay_vector({"result.1.ok"}));
  EXPECT_EQ(reply.get(), "ok");
  EXPECT_EQ(id, 1);
  // A ping is sent as a result for id 0, which needs no waiting caller and no answer.
  f.wrapper->ping();
  EXPECT_EQ(f.transport->sends()[1], relay_vector({"result.0"}));
}

TEST(RpcWrapper, ConcurrentCallsWithRepliesOutOfOrder) {
  wrapper_fixture f;
  constexpr int callers = 8;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < callers; ++i) {
    replies.push_back(std::async(std::launch::async, [&f, i] { return f.wrapper->call("call " + std::to_string(i)); }));
  }
  // All calls must be waiting before the first answer, or the replies wouldn't be out of order.
  ASSERT_TRUE(conntest::wait_until([&] { return f.transport->sends().size() == callers; }));
  // Answer in reverse order of sending, each reply naming the call's own text.
  std::vector<std::string> sends = f.transport->sends();
  for (auto sent = sends.rbegin(); sent != sends.rend(); ++sent) {
    // A sent call is its id, a line feed and the text. "3\ncall 5" is answered with "result
    // 3\nreply to call 5\nsecond line". The threads may start in any order, so ids say nothing
    // about i; the echoed text shows whether a caller got its own reply.
    const size_t line_end = sent->find('\n');
    f.wrapper->received("result " + sent->substr(0, line_end) + "\nreply to " + sent->substr(line_end + 1) + "\nsecond line");
  }
  for (int i = 0; i < callers; ++i) {
    EXPECT_EQ(replies[static_cast<size_t>(i)].get(), "reply to call " + std::to_string(i) + "\nsecond line");
  }
  EXPECT_EQ(f.sink->unmatched, 0);
}

TEST(RpcWrapper, PeerCallsTable) {
  struct peer_case {
    std::string message;
    bool default_sink;
    bool handler_fails;
    std::string reply;  // empty: none sent and the transport closed
  };
  // Blank lines before the id and text after it on the same line are skipped, so the second row is
  // call 12 with two lines of text. A bare "9" is a call with empty text. A handler that throws,
  // or a message without an id, gets no reply and closes the transport.
  const std::vector<peer_case> cases = {
      {"5\nwhat", true, false, "result 5\nerror function not implemented"},
      {"\n\n 12 extra\nline one\nline two", false, false, "result 12\necho line one\nline two"},
      {"9", false, false, "result 9\necho "},
      {"7\nboom", false, true, ""},
      {"", false, false, ""},
      {"\n\n   \nx", false, false, ""},
  };
  for (const peer_case& c : cases) {
    object<recording_transport> transport(new recording_transport);
    object<scripted_sink> sink(new scripted_sink);
    sink->fail = c.handler_fails;
    object<vora::rpcWrapper> wrapper(
        new vora::rpcWrapper(transport, c.default_sink ? object<vora::rpcWrapperSink>() : object<vora::rpcWrapperSink>(sink)));
    wrapper->received(c.message);
    if (c.reply.empty()) {
      EXPECT_TRUE(transport->sends().empty()) << c.message;
      EXPECT_EQ(transport->close_count(), 1) << c.message;
    } else {
      EXPECT_EQ(transport->sends(), std::vector<std::string>{c.reply}) << c.message;
      EXPECT_EQ(transport->close_count(), 0);
    }
  }
}

TEST(RpcWrapper, RepliesToOurCallsShowActivity) {
  wrapper_fixture f;
  auto reply = std::async(std::launch::async, [&] { return f.wrapper->call("x"); });
  ASSERT_TRUE(conntest::wait_until([&] { return f.transport->sends().size() == 1; }));
  f.wrapper->received(relay_vector({"result.1.ok"}));
  EXPECT_EQ(reply.get(), "ok");
  // Counted only for a result that finds its waiting call; the test below has the opposite case.
  EXPECT_EQ(f.sink->replies, 1);
  EXPECT_EQ(f.sink->unmatched, 0);
}

// Id 7 was never given out and id 0 is a peer's ping. Both count as unmatched, and nothing is sent
// back for either.
TEST(RpcWrapper, UnmatchedResultGoesToTheSinkOnly) {
  wrapper_fixture f;
  f.wrapper->received("result 7\nlate");
  f.wrapper->received(relay_vector({"result.0"}));
  EXPECT_EQ(f.sink->unmatched, 2);
  EXPECT_EQ(f.sink->replies, 0);
  EXPECT_TRUE(f.transport->sends().empty());
}

TEST(RpcWrapper, BrokenWakesEveryCallerWith22015) {
  wrapper_fixture f;
  auto first = std::async(std::launch::async, [&] { return exception_code([&] { f.wrapper->call("a"); }); });
  auto second = std::async(std::launch::async, [&] { return exception_code([&] { f.wrapper->call("b"); }); });
  // Both calls have to be sent before the break; one that started later would be refused instead
  // of woken.
  ASSERT_TRUE(conntest::wait_until([&] { return f.transport->sends().size() == 2; }));
  f.wrapper->broken();
  EXPECT_EQ(first.get(), 22015);
  EXPECT_EQ(second.get(), 22015);
  EXPECT_EQ(f.sink->closed_count, 1);
  // Once broken, new pings and calls fail with the same code as the woken callers, without
  // waiting.
  EXPECT_EQ(exception_code([&] { f.wrapper->ping(); }), 22015);
  EXPECT_EQ(exception_code([&] { f.wrapper->call("c"); }), 22015);
  // A call from the peer after broken gets no answer.
  f.wrapper->received("3\nx");
  // Still the two calls from the start: the refused ping and call never reached the transport.
  EXPECT_EQ(f.transport->sends().size(), 2u);
}

TEST(RpcWrapper, TimeOutForgetsTheCall) {
  wrapper_fixture f;
  int32_t id = 0;
  // The id is filled in even though the call fails, which lets the test send the late result for
  // exactly that call.
  EXPECT_EQ(exception_code([&] { f.wrapper->call("slow", &id, 1); }), 20005);
  f.wrapper->received("result " + std::to_string(id) + "\ntoo late");
  EXPECT_EQ(f.sink->unmatched, 1);
}

// The failed send throws to the caller at once. The result for id 1, the first id given out, then
// finds no waiting call, so the entry was removed along with the failure.
TEST(RpcWrapper, FailedSendForgetsTheCall) {
  wrapper_fixture f;
  f.transport->fail_sends = true;
  EXPECT_EQ(exception_code([&] { f.wrapper->call("x"); }), 20005);
  f.wrapper->received("result 1\nx");
  EXPECT_EQ(f.sink->unmatched, 1);
}

}  // namespace
