/*
 * Drives three framing layers by hand, with recording sinks above them and recording transports
 * below: rptChannel (numbered binary frames), rptPacket (a decimal length line before the payload)
 * and rptMsg (named messages, raw or framed). Encoded bytes are compared with what relay_vector
 * returns for the same input, and decoders are fed one stream cut in many ways, since a read may
 * end anywhere. rptChannel and rptMsg results are checked right after the call, but rptPacket
 * hands payloads and broken to other threads, so those checks wait first. The remaining tests
 * cover size limits, sends queued before a transport exists, and closing, which must report broken
 * once.
 */
#include "vora-rpt/conn/vora-channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/conn/support/conn_support.h"
#include "vora-rpt/core/vora-packetize.h"

namespace {

using conntest::recording_channel_sink;
using conntest::recording_msg_sink;
using conntest::recording_sink;
using conntest::recording_transport;
using conntest::hex_of;
using conntest::relay_vector;
using vora::object;

// Pieces of a stream cut at every position, and cut at random positions.
std::vector<std::vector<std::string>> splits_of(const std::string& stream) {
  // A stream of n bytes gives n - 1 two-piece splits, one split into single bytes and 50 random
  // ones. Four bytes, for example, are cut 1+3, 2+2 and 3+1; starting at 1 and stopping before
  // size() keeps both pieces non-empty.
  std::vector<std::vector<std::string>> splits;
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    splits.push_back({stream.substr(0, cut), stream.substr(cut)});
  }
  // Single bytes make the decoder stop and resume after each byte of a header, not just at one
  // place in the stream.
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  splits.push_back(bytes);
  // The fixed seed makes a failing split come back on the next run with the same standard library.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < stream.size();) {
      // Pieces of 1 to 9 bytes often end inside a header. The last one may ask for more than is
      // left: substr clips it, and at then passes the end and stops the loop.
      size_t size = std::uniform_int_distribution<size_t>(1, 9)(random);
      pieces.push_back(stream.substr(at, size));
      at += size;
    }
    splits.push_back(pieces);
  }
  return splits;
}

// One frame to encode or decode: the channel number and the bytes carried on it.
struct channel_case {
  int32_t channel;
  std::string data;
};

// Covers negative channels, one that needs more than a byte (300), the smallest int, empty data
// and data longer than a byte can count. Strings with zero bytes pass their length explicitly,
// because a plain literal would end at the first zero.
const std::vector<channel_case> channel_cases = {
    {-1, "version 3.0.4"}, {2, ""}, {5, "hello"}, {300, std::string("\0\0", 2)},
    {INT32_MIN, "x"},      {-2, std::string("T\0init\x04\x01", 8)}, {7, std::string(300, 'z')},
};

// Both sides are compared as hex, so that zero and control bytes stay readable when the test
// fails.
TEST(ChannelFrame, MatchesTheRelayCodec) {
  for (const channel_case& c : channel_cases) {
    EXPECT_EQ(hex_of(vora::rptChannel::frame(c.channel, c.data)),
              hex_of(relay_vector({"channel_frame", std::to_string(c.channel), hex_of(c.data)})))
        << c.channel;
  }
}

// Members are initialised in the order they are declared, so sink must stay above channel, whose
// constructor takes it. Tests of sends made before a transport is attached can't use this fixture,
// since its constructor attaches one.
struct channel_fixture {
  object<recording_channel_sink> sink{new recording_channel_sink};
  object<recording_transport> transport{new recording_transport};
  object<vora::rptChannel> channel{new vora::rptChannel(sink)};
  channel_fixture() { channel->set_transport(transport); }
};

// All cases are joined into one stream, so a cut may also fall exactly between two frames or leave
// the end of one frame and the start of the next in the same piece.
TEST(ChannelReceive, EverySplitDeliversTheSameFrames) {
  std::string stream;
  std::vector<std::pair<int32_t, std::string>> expected;
  for (const channel_case& c : channel_cases) {
    stream += relay_vector({"channel_frame", std::to_string(c.channel), hex_of(c.data)});
    // The smallest int has no magnitude bytes and reads back as 0.
    expected.emplace_back(c.channel == INT32_MIN ? 0 : c.channel, c.data);
  }
  for (const std::vector<std::string>& pieces : splits_of(stream)) {
    // A new channel for each split, as half-read bytes and the chosen mode would otherwise carry
    // over into the next one.
    channel_fixture f;
    for (const std::string& piece : pieces) f.channel->received(piece);
    ASSERT_EQ(f.sink->frames(), expected);
    EXPECT_EQ(f.channel->mode(), vora::rptChannel::framed);
    EXPECT_EQ(f.sink->broken_count(), 0);
  }
}

// The outer read holds frames 1 and 2 and the first 10 bytes of frame 3. While frame 1 is being
// delivered, the sink feeds in the rest of frame 3 and frame 4. If those nested bytes were parsed
// at once, the middle of frame 3 would be read as a header; they have to be put behind the unread
// rest of the outer read.
TEST(ChannelReceive, DeliveryThatFeedsTheChannelAgainKeepsStreamOrder) {
  // A loopback below may hand the channel more bytes from inside one of its
  // deliveries: what is left of the outer read comes first.
  const std::string third = vora::rptChannel::frame(3, std::string(3000, 'c'));
  channel_fixture f;
  bool fed = false;
  f.sink->on_frame = [&](int32_t channel, const std::string&) {
    if (channel != 1 || fed) return;
    fed = true;
    f.channel->received(third.substr(10) + vora::rptChannel::frame(4, "d"));
  };
  f.channel->received(vora::rptChannel::frame(1, "a") + vora::rptChannel::frame(2, "b") + third.substr(0, 10));
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {1, "a"}, {2, "b"}, {3, std::string(3000, 'c')}, {4, "d"}};
  EXPECT_EQ(f.sink->frames(), expected);
  // One more ordinary read shows that the nested call left the channel able to deliver.
  f.channel->received(vora::rptChannel::frame(5, "e"));
  EXPECT_EQ(f.sink->frames().size(), 5u);
  EXPECT_EQ(f.sink->broken_count(), 0);
}

TEST(ChannelReceive, RfbPeerSwitchesToRawForGood) {
  channel_fixture f;
  // Three letters aren't enough to settle the mode, so the channel holds them back.
  f.channel->received("RFB");
  EXPECT_EQ(f.channel->mode(), vora::rptChannel::undecided);
  f.channel->received(" 003.008\n");
  EXPECT_EQ(f.channel->mode(), vora::rptChannel::raw);
  const std::string frame = vora::rptChannel::frame(5, "hello");
  f.channel->received(frame);
  // The raw bytes start with the "RFB" held while undecided, so nothing is lost by the switch. The
  // valid frame that follows is passed on as plain bytes and doesn't bring framing back.
  EXPECT_EQ(f.sink->raw(), "RFB 003.008\n" + frame);
  EXPECT_TRUE(f.sink->frames().empty());
  // Sends are still framed when asked for.
  f.channel->send(5, "hello");
  f.channel->send_raw("abc");
  EXPECT_EQ(f.transport->sent(), frame + "abc");
}

// The size is four bytes, highest first: 04 00 00 01 is 67108865, one more than 64 MiB. In the
// other case the outer frame is well formed and the fault lies in the channel number inside it.
TEST(ChannelReceive, ProtocolErrorsCloseBothSides) {
  const std::vector<std::string> streams = {
      // channel integer that cannot be read
      vora::packetize(std::string("\x05", 1)),
      // a frame beyond 64 MiB is refused before its bytes are waited for
      std::string("\x04\x00\x00\x01", 4),
  };
  for (const std::string& stream : streams) {
    channel_fixture f;
    f.channel->received(stream);
    EXPECT_EQ(f.sink->broken_count(), 1);
    EXPECT_EQ(f.transport->close_count(), 1);
    // A valid frame that arrives after the close must be dropped and not delivered to a sink
    // already told of the break.
    f.channel->received(vora::rptChannel::frame(1, "late"));
    EXPECT_TRUE(f.sink->frames().empty());
  }
}

// 04 00 00 00 is 67108864, so the limit itself is still allowed. Just the header is sent, which
// keeps the test from needing 64 MiB of data.
TEST(ChannelReceive, FrameOfExactly64MiBIsWaitedFor) {
  channel_fixture f;
  f.channel->received(std::string("\x04\x00\x00\x00", 4));
  EXPECT_EQ(f.sink->broken_count(), 0);
}

// Both frames come in one read. The first is recorded although its handler throws, and the second
// must not be delivered, as the exception ends the channel.
TEST(ChannelReceive, SinkThatThrowsClosesTheChannel) {
  channel_fixture f;
  f.sink->on_frame = [](int32_t, const std::string&) { throw vora::exception("sink", 20005, nullptr, "", 0, ""); };
  f.channel->received(vora::rptChannel::frame(1, "a") + vora::rptChannel::frame(2, "b"));
  EXPECT_EQ(f.sink->frames().size(), 1u);
  EXPECT_EQ(f.sink->broken_count(), 1);
}

// Frames sent without a transport are kept in order and go out joined, as a single send, when one
// is attached.
TEST(Channel, SendsBeforeTransportGoInOnePiece) {
  object<recording_channel_sink> sink(new recording_channel_sink);
  object<vora::rptChannel> channel(new vora::rptChannel(sink));
  channel->send(1, "a");
  channel->send(2, "b");
  object<recording_transport> transport(new recording_transport);
  channel->set_transport(transport);
  ASSERT_EQ(transport->sends().size(), 1u);
  EXPECT_EQ(transport->sends()[0], vora::rptChannel::frame(1, "a") + vora::rptChannel::frame(2, "b"));
}

TEST(Channel, CloseTwiceReportsBrokenOnceAndFreesEverything) {
  // The count is taken before the fixture exists and compared after the inner block has released
  // its references, so an object still held by the closed channel would show up as a leak.
  const size_t baseline = conntest::settled_live_object_count();
  {
    channel_fixture f;
    f.channel->broken();
    f.channel->close();
    EXPECT_EQ(f.sink->broken_count(), 1);
    EXPECT_EQ(f.transport->close_count(), 1);
    // After the close the transport's writable signal is no longer passed up.
    f.channel->writable();
    EXPECT_EQ(f.sink->writable_count(), 0);
  }
  EXPECT_TRUE(conntest::live_objects_back_to(baseline));
}

TEST(Channel, WritableReachesTheSink) {
  channel_fixture f;
  f.channel->writable();
  EXPECT_EQ(f.sink->writable_count(), 1);
}

// ---- length lines

struct packet_fixture {
  // Unlike the channel, the filter gets its sink through a setter, so it can be built first and
  // connected to both sides afterwards.
  object<recording_sink> sink{new recording_sink};
  object<recording_transport> transport{new recording_transport};
  object<vora::rptPacket> filter{new vora::rptPacket};
  packet_fixture() {
    filter->set_sink(sink);
    filter->set_transport(transport);
  }
};

// The payload of 1000 line feeds shows that they aren't escaped: the length line alone says where
// a payload ends. An empty payload still has its line, "0\n".
TEST(LengthLine, MatchesTheRelayCodec) {
  for (const std::string& payload : std::vector<std::string>{"hello", "", "result 0", std::string(1000, '\n')}) {
    EXPECT_EQ(hex_of(vora::rptPacket::frame(payload)), hex_of(relay_vector({"length_line", hex_of(payload)})));
  }
}

TEST(LengthLine, EverySplitDeliversTheSamePayloads) {
  // The two "OK" lines carry no length and yield no payload, so five pieces of stream give three
  // payloads.
  const std::string stream = "OK\n" + relay_vector({"length_line.hello"}) + relay_vector({"length_line.empty"}) +
                             "OK\n" + relay_vector({"length_line.keepalive"});
  // Listed in sorted order, because the received payloads are sorted before they are compared.
  const std::vector<std::string> expected = {"", "hello", "result 0\n"};
  for (const std::vector<std::string>& pieces : splits_of(stream)) {
    packet_fixture f;
    for (const std::string& piece : pieces) f.filter->received(piece);
    // Each payload runs on a thread of its own, so only the set is fixed.
    ASSERT_TRUE(conntest::wait_until([&] { return f.sink->payloads().size() == expected.size(); }));
    std::vector<std::string> got = f.sink->payloads();
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, expected);
    EXPECT_EQ(f.sink->broken_count(), 0);
  }
}

TEST(LengthLine, AnnouncedBytesAreWaitedFor) {
  packet_fixture f;
  // The line announces 5 bytes and 2 are there; the next read makes it 4, and "!" completes
  // "hel\n!". The rest of that last read, "3\nend", is the next packet.
  f.filter->received("5\nhe");
  f.filter->received("l\n");  // one byte short: the line feed belongs to the payload
  f.filter->received("!" + vora::rptPacket::frame("end"));
  ASSERT_TRUE(conntest::wait_until([&] { return f.sink->payloads().size() == 2; }));
  std::vector<std::string> got = f.sink->payloads();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"end", "hel\n!"}));
  // Spaces before the number and letters after it are ignored: "  12abc" reads as 12, the length
  // of "hello world!".
  packet_fixture g;
  g.filter->received("  12abc\nhello world!");
  ASSERT_TRUE(conntest::wait_until([&] { return g.sink->payloads().size() == 1; }));
  EXPECT_EQ(g.sink->payloads()[0], "hello world!");
}

// The last stream would read as a length of 5 and has its payload, but it is refused because the
// limit counts the characters of the line, leading zeros included.
TEST(LengthLine, BadLinesCloseTheFilter) {
  const std::vector<std::string> streams = {
      "-1\n",
      "99999999999\n",                 // beyond int
      "67108865\n",                    // beyond 64 MiB
      std::string(21, '1'),            // no line feed within 20 characters
      "000000000000000000005\nhello",  // a line of 21 characters
  };
  for (const std::string& stream : streams) {
    packet_fixture f;
    f.filter->received(stream);
    // The transport is closed before received returns, so this needs no wait. The sink hears of it
    // on another thread and does.
    EXPECT_EQ(f.transport->close_count(), 1) << stream;
    ASSERT_TRUE(conntest::wait_until([&] { return f.sink->broken_count() == 1; })) << stream;
    EXPECT_TRUE(f.sink->payloads().empty());
  }
  packet_fixture f;
  f.filter->received(std::string(20, '0'));  // 20 characters may still become a line
  EXPECT_EQ(f.transport->close_count(), 0);
}

// The two early packets leave together as "1\na2\nbc"; once the transport is attached, a send goes
// out by itself.
TEST(LengthLine, SendsBeforeTransportGoInOnePiece) {
  object<vora::rptPacket> filter(new vora::rptPacket);
  filter->send("a");
  filter->send("bc");
  object<recording_transport> transport(new recording_transport);
  filter->set_transport(transport);
  filter->send("d");
  EXPECT_EQ(transport->sends(), (std::vector<std::string>{"1\na2\nbc", "1\nd"}));
}

// A payload is handed over just before the end, so its delivery may still be running when broken
// and close are called. The sink must hear broken once all the same, and the references held for
// the delivery must be released.
TEST(LengthLine, CloseTwicePostsBrokenOnceAndFreesEverything) {
  const size_t baseline = conntest::settled_live_object_count();
  {
    packet_fixture f;
    f.filter->received("3\nabc");
    f.filter->broken();
    f.filter->close();
    ASSERT_TRUE(conntest::wait_until([&] { return f.sink->broken_count() == 1; }));
    EXPECT_EQ(f.transport->close_count(), 1);
  }
  EXPECT_TRUE(conntest::live_objects_back_to(baseline));
}

// A sink whose payload handlers block until the gate opens, as a handler
// that waits on the user does.
class gated_sink : public rptTransportSink {
 public:
  // Waiting on the condition gives up the mutex, which lets further handlers enter and be counted
  // while this one blocks. The first notify tells wait_for about the new arrival, the second about
  // the finished delivery.
  void received(const std::string&) override {
    std::unique_lock<std::mutex> hold(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
    --waiting_;
    ++delivered_;
    changed_.notify_all();
  }
  // Doesn't look at the gate, so a break can be recorded while handlers are still blocked.
  void broken() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++broken_;
    changed_.notify_all();
  }
  void writable() override {}
  // The gate stays open from here on: later handlers find the condition already true and pass
  // straight through.
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (at most 20 seconds) until the state meets the condition.
  bool wait_for(const std::function<bool(int waiting, int delivered, int broken)>& condition) {
    // The condition is called with the mutex held and so sees three counts that belong together;
    // it must not call back into this sink, which would lock the mutex again. The result is false
    // if the time runs out first.
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return condition(waiting_, delivered_, broken_); });
  }

 private:
  // Guards the flag and the counters below; each change to them is followed by a notify on
  // changed_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0, delivered_ = 0, broken_ = 0;
};

// Blocked handlers must not cost one thread per payload, nor may the queue grow without end: the
// threads stop at max_delivery_threads and the overflowing queue closes the transport.
TEST(LengthLine, HandlersBlockOnAFewThreadsAndAFloodCloses) {
  // Taken before the filter exists, so that threads started for its deliveries count as new.
  const size_t threads_before = conntest::live_thread_count();
  object<gated_sink> sink(new gated_sink);
  object<recording_transport> transport(new recording_transport);
  object<vora::rptPacket> filter(new vora::rptPacket);
  filter->set_sink(sink);
  filter->set_transport(transport);
  // 6 KB of empty payloads, each waiting for a handler that blocks.
  std::string lines;
  for (int i = 0; i < 3072; ++i) lines += "0\n";
  filter->received(lines);
  ASSERT_TRUE(sink->wait_for([](int waiting, int, int) { return waiting == vora::max_delivery_threads; }));
  EXPECT_LE(conntest::live_thread_count(), threads_before + vora::max_delivery_threads);
  EXPECT_EQ(transport->close_count(), 1);
  sink->open();
  // What was queued before the flood still reaches the handlers, and broken
  // too (it does not wait for handlers still running).
  int delivered_in_the_end = 0;
  ASSERT_TRUE(sink->wait_for([&](int waiting, int delivered, int broken) {
    // Copied out while the sink's mutex is held, so the number belongs to the same moment as the
    // condition that ended the wait.
    delivered_in_the_end = delivered;
    return broken == 1 && waiting == 0 && delivered >= static_cast<int>(vora::max_queued_payloads);
  }));
  // Payloads already taken by the blocked handlers no longer fill the queue, so up to one more per
  // delivery thread can arrive than the queue holds.
  EXPECT_LE(delivered_in_the_end, static_cast<int>(vora::max_queued_payloads) + vora::max_delivery_threads);
}

TEST(LengthLine, PayloadsWithinTheBoundsAllArrive) {
  packet_fixture f;
  std::string lines;
  // Exactly as many payloads as the queue may hold, numbered so that they differ. Reaching the
  // limit isn't a flood, even if no payload has been taken off yet.
  for (size_t i = 0; i < vora::max_queued_payloads; ++i) lines += vora::rptPacket::frame(std::to_string(i));
  f.filter->received(lines);
  ASSERT_TRUE(conntest::wait_until([&] { return f.sink->payloads().size() == vora::max_queued_payloads; }));
  EXPECT_EQ(f.transport->close_count(), 0);
  f.filter->close();
  ASSERT_TRUE(conntest::wait_until([&] { return f.sink->broken_count() == 1; }));
  EXPECT_EQ(f.sink->payloads().size(), vora::max_queued_payloads);
}

// ---- named messages

TEST(NamedMessage, RawSendMatchesTheRelayCodec) {
  object<recording_msg_sink> sink(new recording_msg_sink);
  object<vora::rptMsg> channel(new vora::rptMsg(true, sink));
  std::string data;
  // In raw mode a send without a transport throws; in framed mode, tested below, it is queued.
  EXPECT_THROW(channel->send("x", data), vora::exception);
  object<recording_transport> transport(new recording_transport);
  channel->set_transport(transport);
  // The fields are appended to the message's own data, and send then adds the name. Each raw
  // message is one send of the transport, with no length around it.
  vora::rptMsg::message message = channel->new_message("id");
  vora::packet_push(message.data, std::string("1:20002"), std::string("key"));
  message.send();
  vora::rptMsg::message second = channel->new_message("software_type");
  vora::packet_push(second.data, std::string("client"));
  second.send();
  EXPECT_EQ(transport->sends(), (std::vector<std::string>{relay_vector({"named_message.id.raw"}),
                                                          relay_vector({"named_message.software_type.raw"})}));
}

TEST(NamedMessage, FramedSendQueuesAndMatchesTheRelayCodec) {
  object<recording_msg_sink> sink(new recording_msg_sink);
  object<vora::rptMsg> channel(new vora::rptMsg(false, sink));
  std::string data("\x01", 1);
  channel->send("x", data);
  object<recording_transport> transport(new recording_transport);
  channel->set_transport(transport);
  EXPECT_EQ(transport->sends(), std::vector<std::string>{relay_vector({"named_message.x.framed"})});
}

// The second message is given as 600 hex digits, which are 300 bytes of 0xaa, so its size doesn't
// fit in one byte. No transport is attached, as receiving doesn't need one.
TEST(NamedMessage, FramedReceiveInEverySplit) {
  const std::string stream =
      relay_vector({"named_message", hex_of("x"), "01", "framed"}) +
      relay_vector({"named_message", hex_of("long"), std::string(600, 'a'), "framed"});
  const std::vector<std::pair<std::string, std::string>> expected = {{"x", "\x01"}, {"long", std::string(300, '\xaa')}};
  for (const std::vector<std::string>& pieces : splits_of(stream)) {
    object<recording_msg_sink> sink(new recording_msg_sink);
    object<vora::rptMsg> channel(new vora::rptMsg(false, sink));
    for (const std::string& piece : pieces) channel->received(piece);
    ASSERT_EQ(sink->messages(), expected);
  }
}

TEST(NamedMessage, RawReceiveAndDamagedTails) {
  struct tail_case {
    std::string message;
    std::string name;
    std::string data;
  };
  // The name is read from the end of the message. In the first row it is taken off and the 8 bytes
  // before it are the data. If the integer at the end can't be read, the whole message becomes
  // data; if the integer reads but the name doesn't, the integer is already gone and "ab" is left.
  // Both damaged messages arrive with an empty name.
  const std::vector<tail_case> cases = {
      {relay_vector({"named_message.software_type.raw"}), "software_type", std::string("client\x06\x01", 8)},
      {std::string("abc\x05", 4), "", std::string("abc\x05", 4)},          // integer unreadable
      {std::string("ab\x09\x01\x00", 5), "", std::string("ab", 2)},         // name unreadable
  };
  for (const tail_case& c : cases) {
    object<recording_msg_sink> sink(new recording_msg_sink);
    object<vora::rptMsg> channel(new vora::rptMsg(true, sink));
    channel->received(c.message);
    ASSERT_EQ(sink->messages().size(), 1u);
    EXPECT_EQ(sink->messages()[0].first, c.name);
    EXPECT_EQ(sink->messages()[0].second, c.data);
    // A damaged tail is no protocol error: the message is delivered and the channel stays open.
    EXPECT_EQ(sink->broken_count(), 0);
  }
}

TEST(NamedMessage, SinkFailureAndOversizedFrameClose) {
  object<recording_msg_sink> sink(new recording_msg_sink);
  sink->throw_on_message = true;
  object<recording_transport> transport(new recording_transport);
  object<vora::rptMsg> channel(new vora::rptMsg(true, sink));
  channel->set_transport(transport);
  channel->received(relay_vector({"named_message.software_type.raw"}));
  EXPECT_EQ(sink->broken_count(), 1);
  EXPECT_EQ(transport->close_count(), 1);

  object<recording_msg_sink> framed_sink(new recording_msg_sink);
  object<vora::rptMsg> framed(new vora::rptMsg(false, framed_sink));
  // The header announces 0x7f000000 bytes, about 2 GB, and is refused on these four bytes alone.
  framed->received(std::string("\x7f\x00\x00\x00", 4));
  EXPECT_EQ(framed_sink->broken_count(), 1);
  // The channel has already reported broken by itself, so closing it now must not report it again.
  framed->close();
  EXPECT_EQ(framed_sink->broken_count(), 1);
}

}  // namespace
