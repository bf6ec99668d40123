// The UDP endpoint of reliable UDP on loopback: batches of datagrams sent in
// few system calls still arrive as the same datagrams, whether the receiver
// takes them one by one or joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "tests/net/support/udp_checksum.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-socket.h"
#include "vora-rpt/net/vora-udp-handler.h"

namespace {

using vora::object;

// Sends batches of UDP datagrams over loopback and checks that the receiver ends up with the same
// strings in the same order. A table of size lists is turned into filled datagrams, which go
// through an endpoint's batch send or a socket's segmented send and come back through a plain
// socket, a joining socket or a collecting sink. Endpoint calls that change state are made under
// the global lock, and the lock is released before a test waits for arrivals.
constexpr uint32_t loopback = 0x7F000001;

// Every datagram that reaches an endpoint, in order.
class collecting_sink : public vora::udp_handler_sink {
 public:
  void on_packet(const vora::iaddr& sender, std::string datagram) override {
    senders.push_back(sender);
    datagrams.push_back(std::move(datagram));
  }
  // Takes the global lock itself, so a test can poll it while datagrams are still coming in. Code
  // that reads the two vectors directly has to hold the lock first.
  size_t count() const {
    vora::global_guard guard;
    return datagrams.size();
  }
  std::vector<vora::iaddr> senders;
  std::vector<std::string> datagrams;
};

// The datagrams of a batch: sizes as given, each filled with its own byte.
std::vector<std::string> batch_of(const std::vector<size_t>& sizes) {
  std::vector<std::string> batch;
  // Neighbours differ in their fill byte: index 0 gives 'A', 1 gives 'B', and 50 starts again at
  // 'A'. Swapped or merged datagrams of equal size therefore show up in the comparison. A size of
  // 0 gives an empty datagram.
  for (size_t i = 0; i < sizes.size(); ++i) batch.emplace_back(sizes[i], static_cast<char>('A' + i % 50));
  return batch;
}

// The endpoint's view of a batch.
std::vector<const std::string*> pointers(const std::vector<std::string>& batch) {
  std::vector<const std::string*> view;
  // The view points into the batch, so the batch must stay alive and unchanged until the send
  // returns.
  for (const std::string& datagram : batch) view.push_back(&datagram);
  return view;
}

std::vector<size_t> repeated(size_t size, size_t count) { return std::vector<size_t>(count, size); }

std::vector<size_t> joined(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The name labels failures through SCOPED_TRACE, and batch_of turns the sizes into datagrams.
struct batch_case {
  const char* name;
  std::vector<size_t> sizes;
};

// Runs that may go in one call and every way a run has to end.
const std::vector<batch_case> batch_cases = {
    {"one", {1200}},
    {"equal run", repeated(1200, 10)},
    {"first differs", joined({1248}, repeated(1200, 20))},
    {"last shorter", joined(repeated(1200, 5), {37})},
    {"shorter in the middle", joined(joined(repeated(1200, 4), {600}), repeated(1200, 4))},
    {"longer after shorter", {600, 600, 1200, 1200}},
    {"empty in the middle", {1200, 1200, 0, 1200}},
    {"more than one call carries", repeated(1200, 150)},
    {"more bytes than one call carries", repeated(9000, 20)},
};

class UdpHandler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nettest::start_library(); }

  // An endpoint on loopback, registered with the poller.
  static object<vora::udp_handler> started_endpoint() {
    vora::global_guard guard;
    // Port 0 lets the system pick a free port, so tests have to ask the endpoint for its address
    // afterwards.
    object<vora::udp_handler> endpoint(new vora::udp_handler(vora::iaddr(loopback, 0)));
    endpoint->start();
    return endpoint;
  }
  // One that collects what arrives.
  static object<vora::udp_handler> receiving_endpoint(const object<collecting_sink>& sink) {
    object<vora::udp_handler> endpoint = started_endpoint();
    endpoint->set_sink(sink);
    return endpoint;
  }
};

TEST_F(UdpHandler, BatchesArriveAsTheSameDatagramsAtAPlainSocket) {
  object<vora::udp_handler> sender = started_endpoint();
  object<vora::socket> plain(new vora::socket(vora::socket::udp, vora::iaddr(loopback, 0), true));
  plain->listen(128);
  // Asks for 8 MiB of receive buffer, because a whole batch is sent before this thread reads
  // anything. The largest cases carry 180,000 bytes (150 x 1200 and 20 x 9000).
  const int size = 8 << 20;
  ::setsockopt(plain->descriptor(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  const vora::iaddr to(loopback, nettest::bound_port(*plain.get()));
  for (const batch_case& test : batch_cases) {
    SCOPED_TRACE(test.name);
    const std::vector<std::string> sent = batch_of(test.sizes);
    {
      // The lock covers the send alone and is gone before the receives below, which may block.
      vora::global_guard guard;
      EXPECT_TRUE(sender->send_datagrams(to, pointers(sent)));
    }
    std::vector<std::string> got;
    std::string datagram;
    // A lost datagram ends the loop by time-out and then fails the comparison. The loop goes by
    // the return value, not by the content, so an empty datagram counts as an arrival.
    while (got.size() < sent.size() && plain->receive_with_timeout(5, datagram, nullptr, 65536))
      got.push_back(datagram);
    EXPECT_EQ(got, sent);
  }
  vora::global_guard guard;
  sender->close();
}

TEST_F(UdpHandler, JoinedArrivalsReachTheSinkOneByOne) {
  object<collecting_sink> sink(new collecting_sink);
  object<vora::udp_handler> receiver = receiving_endpoint(sink);
  object<vora::udp_handler> sender = started_endpoint();
  std::vector<std::string> sent;
  for (const batch_case& test : batch_cases) {
    std::vector<std::string> batch = batch_of(test.sizes);
    sent.insert(sent.end(), batch.begin(), batch.end());
    vora::global_guard guard;
    sender->send_datagrams(receiver->local_address(), pointers(batch));
  }
  // All 225 datagrams of the table go to one receiver before this wait, so batches may still be
  // queued behind each other. The lock must not be held here, since count takes it.
  ASSERT_TRUE(nettest::wait_until([&] { return sink->count() >= sent.size(); }));
  vora::global_guard guard;
  EXPECT_EQ(sink->datagrams, sent);
  for (const vora::iaddr& from : sink->senders) EXPECT_EQ(from.port, sender->local_address().port);
  sender->close();
  receiver->close();
}

TEST_F(UdpHandler, ASocketReceivesADatagramRunJoined) {
  object<vora::socket> sender(new vora::socket(vora::socket::udp, vora::iaddr(loopback, 0), true));
  object<vora::socket> receiver(new vora::socket(vora::socket::udp, vora::iaddr(loopback, 0), true));
  sender->listen(128);
  receiver->listen(128);
  // Lets the polling below get an answer at once when nothing has arrived yet, instead of blocking
  // inside the receive.
  receiver->set_nonblocking(true);
  if (!receiver->allow_joined_receive()) GTEST_SKIP() << "this system cannot join datagrams";
  const std::vector<std::string> run = batch_of(joined(repeated(1000, 9), {10}));
  ASSERT_TRUE(sender->sendto_segmented(loopback, nettest::bound_port(*receiver.get()), pointers(run)));
  std::vector<std::string> got;
  // Waiting stops at the first successful receive. Had the run been delivered in pieces, got would
  // hold fewer than the ten datagrams and the comparison would fail.
  ASSERT_TRUE(nettest::wait_until([&] { return receiver->receive_datagrams(got, nullptr, 65536); }));
  // One receive: on loopback the run stays one piece to a joining socket.
  EXPECT_EQ(got, run);
}

TEST_F(UdpHandler, SegmentedSendsRefusedFallBackToOneByOne) {
  object<collecting_sink> sink(new collecting_sink);
  object<vora::udp_handler> receiver = receiving_endpoint(sink);
  object<vora::udp_handler> sender = started_endpoint();
  const int descriptor = nettest::udp_descriptor_on(sender->local_address().port);
  ASSERT_GE(descriptor, 0);
  // With checksums off on the endpoint's own descriptor, the system refuses segmented sends, so
  // the batch has to get through another way.
  nettest::send_without_checksums(descriptor);
  std::vector<std::string> sent;
  // The first round meets the refusal, and the second shows that batches still get through after
  // it. Each round sends 31 datagrams, the last of 5 bytes.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> batch = batch_of(joined(repeated(1200, 30), {5}));
    sent.insert(sent.end(), batch.begin(), batch.end());
    vora::global_guard guard;
    EXPECT_TRUE(sender->send_datagrams(receiver->local_address(), pointers(batch)));
  }
  ASSERT_TRUE(nettest::wait_until([&] { return sink->count() >= sent.size(); }));
  vora::global_guard guard;
  EXPECT_EQ(sink->datagrams, sent);
  sender->close();
  receiver->close();
}

// A segmented run needs equal sizes, with only the last allowed to be shorter. Here 1001 after
// 1000 breaks the rule at the end, and 900 before 1000 breaks it at the start.
TEST_F(UdpHandler, UnequalRunsAreRefusedBySegmentedSend) {
  object<vora::socket> sender(new vora::socket(vora::socket::udp, vora::iaddr(loopback, 0), true));
  sender->listen(128);
  const std::vector<std::string> longer_last = batch_of({1000, 1000, 1001});
  const std::vector<std::string> short_first = batch_of({900, 1000});
  for (const auto* run : {&longer_last, &short_first}) {
    try {
      sender->sendto_segmented(loopback, 9, pointers(*run));
      ADD_FAILURE() << "an unequal run was sent";
    } catch (const vora::exception& error) {
      EXPECT_EQ(error.code(), 20004);
    }
  }
}

}  // namespace
