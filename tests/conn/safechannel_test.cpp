/*
 * Checks the reliable channel three ways: its packet bytes against the relay's vectors, two live
 * sides over a connection that is cut and rebuilt, and one side against a peer played by the test.
 * In the scripted tests a factory hands the side a real channel over a recording transport; frames
 * passed to that channel's received go up into the side, and what it answers is read back from the
 * transport. The side works on threads of its own, so a test waits for a sink report, a state or a
 * frame count before it goes on. Counts and resends rest on the peer's init, which has to be
 * played in before any of them is expected.
 */
#include "vora-rpt/conn/vora-safechannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/conn/support/conn_support.h"
#include "tests/conn/support/memory_pipe.h"
#include "tests/conn/support/recording_safe_sink.h"
#include "tests/conn/support/safe_channel_pair.h"
#include "vora-rpt/core/vora-packetize.h"

namespace {

using conntest::memory_end;
using conntest::pairing;
using conntest::two_sides;
using conntest::recording_safe_sink;
using conntest::hex_of;
using conntest::relay_vector;
using vora::object;

// Both sides of each comparison go through hex_of, so a mismatch prints as readable text rather
// than raw bytes.
TEST(SafeChannelPackets, MatchTheRelayCodec) {
  EXPECT_EQ(hex_of(vora::rptSafeChannel::make_init_packet(0)), hex_of(relay_vector({"init.0"})));
  EXPECT_EQ(hex_of(vora::rptSafeChannel::make_init_packet(7)), hex_of(relay_vector({"init.7"})));
  EXPECT_EQ(hex_of(vora::rptSafeChannel::make_count_packet(50)), hex_of(relay_vector({"rcount.50"})));
  // The three markers are 0 for a packet that fits in one piece, 1 for a piece with more to follow
  // and 2 for the last piece of a cut packet.
  for (int marker = 0; marker <= 2; ++marker) {
    EXPECT_EQ(hex_of(vora::rptSafeChannel::marked_piece("abc", marker)),
              hex_of(relay_vector({"piece.marker" + std::to_string(marker)})));
  }
}

// Totals the packets over all channels, so that progress shows whichever channel it happens on.
size_t packet_count(const std::map<int32_t, std::vector<std::string>>& packets) {
  size_t count = 0;
  for (const auto& [channel, list] : packets) count += list.size();
  return count;
}

// Two live sides exchange 400 packets while the connection is cut five times. What was in flight
// at a cut has to be sent again, and what had already arrived must not be delivered twice.
TEST(SafeChannel, EveryPacketArrivesOnceAndInOrderAcrossDrops) {
  // Taken before the inner block opens: both sides and their pipe must be gone at its end for the
  // count to return to this value.
  const size_t baseline = conntest::settled_live_object_count();
  {
    two_sides sides;
    // Queued before the first connection, while no peer has said it joins pieces.
    const std::string early(2000, 'e');
    sides.client->send(5, early);
    sides.start();
    std::map<int32_t, std::vector<std::string>> expected;
    expected[5].push_back(early);
    // The initial packet shares channel -1 with numbered packets sent later, so it has to stand
    // first in that channel's list.
    expected[-1].push_back("version 3.0.4");
    // The fixed seed gives the same packet sizes in each run, so a failure can be repeated.
    std::mt19937 random(3);
    const std::vector<int32_t> channels = {-1, 2, 5, 7};
    int drops = 0;
    size_t delivered_at_drop = 0;
    for (int index = 0; index < 400; ++index) {
      const int32_t channel = channels[static_cast<size_t>(index) % channels.size()];
      // The range takes in empty packets as well as ones cut into up to five pieces: 5000 bytes
      // are four pieces of 1024 and one of 904.
      const size_t size = std::uniform_int_distribution<size_t>(0, 5000)(random);
      std::string packet = conntest::numbered_packet(channel, index, size);
      sides.client->send(channel, packet);
      expected[channel].push_back(packet);
      // True at index 40, 120, 200, 280 and 360, which makes five drops and, with the first
      // connection, six connected reports.
      if (index % 80 == 40) {
        // Let some of it through, then cut the connection and rebuild it.
        ASSERT_TRUE(conntest::wait_until([&] { return packet_count(sides.desk_sink->packets()) > delivered_at_drop; }));
        sides.pair.drop();
        // Both sides must have noticed the cut before either reconnects. A reconnect with a
        // channel still attached closes that channel and waits two seconds first, while one after
        // a reported break starts at once.
        ASSERT_TRUE(conntest::wait_until([&] { return sides.client_sink->count_of("broken") > drops; }));
        ASSERT_TRUE(conntest::wait_until([&] { return sides.desk_sink->count_of("broken") > drops; }));
        // Counted once the old connection is gone: what comes later came on the new one.
        delivered_at_drop = packet_count(sides.desk_sink->packets());
        ++drops;
        sides.desk->reconnect();
        sides.client->reconnect();
      }
    }
    // Comparing whole maps catches a lost, repeated, changed or reordered packet within a channel;
    // the order between different channels is not checked.
    ASSERT_TRUE(conntest::wait_until([&] { return sides.desk_sink->packets() == expected; },
                                     std::chrono::milliseconds(60000)));
    EXPECT_EQ(sides.client_sink->count_of("connected"), drops + 1);
    sides.stop();
  }
  // Checked outside the block, after the destructors have run; a reference cycle between a side
  // and its channel would show here.
  EXPECT_TRUE(conntest::live_objects_back_to(baseline));
}

// A cancelled connect and a failed one are reported under different names, but both leave the
// channel idle, and only a reconnect calls the factory again.
TEST(SafeChannel, FactoryFailuresLeaveItIdleUntilReconnect) {
  class failing_factory : public vora::rptChannelFactory {
   public:
    // Atomic because create runs on the channel's worker while the test reads the count.
    std::atomic<int> calls{0};
    object<vora::rptChannel> create(object<vora::rptChannelSink>) override {
      if (++calls == 1) throw vora::cancel_connect();
      throw vora::exception("factory", 20005, nullptr, __FILE__, __LINE__, "factory");
    }
  };
  object<recording_safe_sink> sink(new recording_safe_sink);
  object<vora::rptSafeChannel> channel(new vora::rptSafeChannel(-2, sink));
  object<failing_factory> factory(new failing_factory);
  channel->start(factory, true, -1, "version 1");
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connect_cancelled") == 1; }));
  EXPECT_EQ(channel->state(), vora::rptSafeChannel::idle);
  channel->reconnect();
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connect_failed") == 1; }));
  EXPECT_EQ(factory->calls, 2);
  channel->stop(0);
  channel->stop(0);  // a second stop starts nothing
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("stopped") == 1; }));
  EXPECT_EQ(channel->state(), vora::rptSafeChannel::stopped);
}

// The stop completes while the factory is still inside create, so the worker receives a channel
// that nobody wants any more and has to close it itself.
TEST(SafeChannel, ChannelCreatedAfterTheStopIsClosed) {
  class slow_factory : public vora::rptChannelFactory {
   public:
    std::atomic<bool> entered{false}, release{false};
    object<conntest::recording_transport> transport{new conntest::recording_transport};
    object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
      entered = true;
      // Holds the worker inside create until the test has seen the stop reported. Without this the
      // channel could be attached before the stop, which is a different path.
      conntest::wait_until([&] { return release.load(); });
      object<vora::rptChannel> channel(new vora::rptChannel(sink));
      channel->set_transport(transport);
      return channel;
    }
  };
  object<recording_safe_sink> sink(new recording_safe_sink);
  object<vora::rptSafeChannel> channel(new vora::rptSafeChannel(-2, sink));
  object<slow_factory> factory(new slow_factory);
  channel->start(factory, true, -1, "version 1");
  ASSERT_TRUE(conntest::wait_until([&] { return factory->entered.load(); }));
  channel->stop(0);
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("stopped") == 1; }));
  factory->release = true;
  // The close must come without any send before it, although a client otherwise opens a new
  // channel with its init.
  ASSERT_TRUE(conntest::wait_until([&] { return factory->transport->close_count() == 1; }));
  EXPECT_TRUE(factory->transport->sends().empty());
  EXPECT_EQ(channel->state(), vora::rptSafeChannel::stopped);
  EXPECT_EQ(sink->count_of("connected"), 0);
}

TEST(SafeChannel, StopWithQueuedPacketsWaitsForTheDeadline) {
  class never_factory : public vora::rptChannelFactory {
   public:
    // Each connect is cancelled, so the queued packet can never leave and only the deadline can
    // end the stop.
    object<vora::rptChannel> create(object<vora::rptChannelSink>) override { throw vora::cancel_connect(); }
  };
  object<recording_safe_sink> sink(new recording_safe_sink);
  object<vora::rptSafeChannel> channel(new vora::rptSafeChannel(-2, sink));
  channel->send(5, "stays queued");
  channel->start(object<vora::rptChannelFactory>(new never_factory), true, -1, "");
  const auto begun = std::chrono::steady_clock::now();
  channel->stop(1);
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("stopped") == 1; }));
  // The deadline counts whole seconds of the tick and passes only once the tick is beyond it, so a
  // stop of 1 takes between about 1 and 2 seconds. The bound of 900 ms leaves room for timer
  // differences, and no upper bound is checked.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(900));
}

}  // namespace

namespace {

// One side under test against a scripted peer: the channel below writes to a
// recording transport, and the test plays the peer's frames into it.
class recorded_factory : public vora::rptChannelFactory {
 public:
  // One transport serves every create, while the channel member holds just the latest channel.
  // That suits tests with a single connection; those that reconnect need remembering_factory.
  object<conntest::recording_transport> transport{new conntest::recording_transport};
  object<vora::rptChannel> channel;
  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
    vora::global_guard guard;
    channel = object<vora::rptChannel>(new vora::rptChannel(sink));
    channel->set_transport(transport);
    return channel;
  }
};

// Members are built in the order they are declared, so the sink has to stay above the side that
// takes it.
struct scripted_peer {
  object<recording_safe_sink> sink{new recording_safe_sink};
  object<vora::rptSafeChannel> side{new vora::rptSafeChannel(-2, sink)};
  object<recorded_factory> factory{new recorded_factory};
  explicit scripted_peer(const std::string& initial) {
    side->start(factory, false, -1, initial);
    // Until the side is attached, factory->channel may still be empty and from_peer would have
    // nothing to call. EXPECT is used because ASSERT returns from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(conntest::wait_until([&] { return side->state() == vora::rptSafeChannel::attached; }));
  }
  ~scripted_peer() {
    // Zero seconds gives queued packets no time to leave, so tests that end with unsent packets do
    // not wait for a deadline.
    side->stop(0);
    conntest::wait_until([&] { return sink->count_of("stopped") == 1; });
  }
  // The frame is handled on the calling thread before this returns, so a test may check counts and
  // direct answers right after it. Data sent by the worker still has to be waited for.
  void from_peer(int32_t channel, const std::string& packet) {
    factory->channel->received(vora::rptChannel::frame(channel, packet));
  }
  // Splits all bytes written so far into frames, so the result does not depend on how the worker
  // grouped them into sends.
  std::vector<std::pair<int32_t, std::string>> sent() { return conntest::channel_frames_of(factory->transport->sent()); }
};

TEST(SafeChannelWire, PiecesAreCutAtTheWorkerOnceThePeerJoinsThem) {
  // An empty initial packet puts no frame on the wire, so the expected list holds none for it.
  scripted_peer peer("");
  // One byte over the piece size: it becomes a piece of 1024 with marker 1 and a piece of one byte
  // with marker 2.
  peer.side->send(5, std::string(1025, 'q'));  // queued before the peer's init
  // The initial channel is never cut, and goes first; queued before the init
  // so that the worker cannot have started on channel 5 without it.
  peer.side->send(-1, std::string(3000, 'i'));
  peer.from_peer(-2, vora::rptSafeChannel::make_init_packet(0));
  peer.side->send(5, std::string(1024, 'w'));
  peer.side->send(5, std::string(2048, 'r'));
  using vora::rptSafeChannel;
  // The init answer leads, and channel -1 goes whole and without a marker. The 2048 bytes give
  // exactly two pieces, with no empty one after them.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {-2, rptSafeChannel::make_init_packet(0)},
      {-1, std::string(3000, 'i')},
      {5, rptSafeChannel::marked_piece(std::string(1024, 'q'), 1)},
      {5, rptSafeChannel::marked_piece("q", 2)},
      {5, rptSafeChannel::marked_piece(std::string(1024, 'w'), 0)},
      {5, rptSafeChannel::marked_piece(std::string(1024, 'r'), 1)},
      {5, rptSafeChannel::marked_piece(std::string(1024, 'r'), 2)},
  };
  ASSERT_TRUE(conntest::wait_until([&] { return peer.sent().size() == expected.size(); }));
  EXPECT_EQ(peer.sent(), expected);
  // Six frames are counted, as the init answer is not. A count of 4 confirms the packet on channel
  // -1, both q pieces and the w piece, which leaves the two r pieces.
  EXPECT_EQ(peer.side->unacknowledged_count(), 6u);
  // A count from the peer drops what it confirms.
  peer.from_peer(-2, rptSafeChannel::make_count_packet(4));
  EXPECT_EQ(peer.side->unacknowledged_count(), 2u);
}

TEST(SafeChannelWire, CountEveryFiftyPacketsAndJoinedPieces) {
  scripted_peer peer("");
  peer.from_peer(-2, vora::rptSafeChannel::make_init_packet(0));
  using vora::rptSafeChannel;
  // Pieces are counted as they come, not as joined packets: these two count as 2 but deliver one
  // packet, and the 47 whole ones below bring the count to 49.
  peer.from_peer(7, rptSafeChannel::marked_piece("ab", 1));
  peer.from_peer(7, rptSafeChannel::marked_piece("cd", 2));
  for (int i = 0; i < 47; ++i) peer.from_peer(7, rptSafeChannel::marked_piece("x", 0));
  auto count_frames = [&] {
    int counts = 0;
    for (const auto& [channel, body] : peer.sent()) counts += body == rptSafeChannel::make_count_packet(50) ? 1 : 0;
    return counts;
  };
  EXPECT_EQ(count_frames(), 0);  // 49 so far
  peer.from_peer(7, rptSafeChannel::marked_piece("y", 0));
  EXPECT_EQ(count_frames(), 1);
  const auto packets = peer.sink->packets();
  // 50 pieces make 49 packets: one joined from two, 47 in the loop and the last one.
  ASSERT_EQ(packets.at(7).size(), 49u);
  EXPECT_EQ(packets.at(7).front(), "abcd");
  EXPECT_EQ(peer.side->received_count(), 50u);
}

TEST(SafeChannelWire, InitWithACountResendsTheRestInOrder) {
  scripted_peer peer("version 1");
  peer.from_peer(-2, vora::rptSafeChannel::make_init_packet(0));
  for (int i = 2; i <= 10; ++i) peer.side->send(-1, "packet " + std::to_string(i));
  // The initial packet is number 1 and the loop's packets are 2 to 10, so the number in each text
  // is also its place in the count.
  ASSERT_TRUE(conntest::wait_until([&] { return peer.side->unacknowledged_count() == 10; }));
  const size_t before = peer.sent().size();
  // The peer says it has 7, so 1 to 7 are dropped and 8, 9 and 10 go out again behind the init
  // answer: four new frames. The answer carries 0 because this side has received no counted
  // packet.
  peer.from_peer(-2, vora::rptSafeChannel::make_init_packet(7));
  const auto sent = peer.sent();
  ASSERT_EQ(sent.size(), before + 1 + 3);
  EXPECT_EQ(sent[before], (std::pair<int32_t, std::string>{-2, vora::rptSafeChannel::make_init_packet(0)}));
  for (int id = 8; id <= 10; ++id) {
    EXPECT_EQ(sent[before + static_cast<size_t>(id - 7)], (std::pair<int32_t, std::string>{-1, "packet " + std::to_string(id)}));
  }
  // Resent packets stay unconfirmed and are not counted a second time.
  EXPECT_EQ(peer.side->unacknowledged_count(), 3u);
}

// Keeps every channel it made and the sink each was given.
class remembering_factory : public vora::rptChannelFactory {
 public:
  // The sink is kept beside the channel so that a test can report on behalf of an attempt after
  // its channel has been replaced.
  struct made {
    object<vora::rptChannel> channel;
    object<vora::rptChannelSink> sink;
    object<conntest::recording_transport> transport;
  };
  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
    vora::global_guard guard;
    made fresh{object<vora::rptChannel>(new vora::rptChannel(sink)), sink,
               object<conntest::recording_transport>(new conntest::recording_transport)};
    fresh.channel->set_transport(fresh.transport);
    made_.push_back(fresh);
    return fresh.channel;
  }
  // Returns a copy, whose references keep the objects alive whatever happens to the vector. An
  // index not yet made throws, so wait for the matching connected report first.
  made at(size_t index) {
    vora::global_guard guard;
    return made_.at(index);
  }

 private:
  std::vector<made> made_;
};

TEST(SafeChannelWire, ALateBrokenFromAReplacedChannelIsIgnored) {
  object<recording_safe_sink> sink(new recording_safe_sink);
  object<vora::rptSafeChannel> side(new vora::rptSafeChannel(-2, sink));
  object<remembering_factory> factory(new remembering_factory);
  side->start(factory, false, -1, "");
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connected") == 1; }));
  factory->at(0).channel->broken();  // the first connection fails
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("broken") == 1; }));
  side->reconnect();
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("connected") == 2; }));
  remembering_factory::made current = factory->at(1);
  // With this init the new peer counts packets, which is why the data below is expected with a
  // marker.
  current.channel->received(vora::rptChannel::frame(-2, vora::rptSafeChannel::make_init_packet(0)));

  // The first attempt's stack reports broken once more, late.
  factory->at(0).sink->broken();
  side->send(5, "still connected");
  // Two frames: the init answer at index 0 and the data at index 1. Had the late report been taken
  // for the current channel, the data might not arrive and the checks below would show a close or
  // a second broken.
  ASSERT_TRUE(conntest::wait_until([&] { return conntest::channel_frames_of(current.transport->sent()).size() == 2; }));
  EXPECT_EQ(conntest::channel_frames_of(current.transport->sent())[1], (std::pair<int32_t, std::string>{5, vora::rptSafeChannel::marked_piece("still connected", 0)}));
  EXPECT_EQ(current.transport->close_count(), 0);
  EXPECT_EQ(sink->count_of("broken"), 1);
  EXPECT_EQ(side->state(), vora::rptSafeChannel::attached);
  side->stop(0);
  ASSERT_TRUE(conntest::wait_until([&] { return sink->count_of("stopped") == 1; }));
}

// An unfinished packet has to be held until its last piece comes, so a peer could make this side
// hold ever more. Reaching either limit is allowed; going past it closes the channel.
TEST(SafeChannelWire, PiecesHeldAcrossChannelsAreBounded) {
  using vora::rptSafeChannel;
  struct bound_case {
    const char* what;
    int channels;
    size_t piece_size;
    bool closes;
  };
  // One piece of 1048576 bytes goes to each channel in the byte cases. They test the byte limit
  // only as long as max_reassembly_bytes divided by this stays below max_reassembly_channels;
  // otherwise the channel limit would close first.
  const size_t big = 1u << 20;
  const std::vector<bound_case> cases = {
      {"open on as many channels as allowed", static_cast<int>(rptSafeChannel::max_reassembly_channels), 10, false},
      {"open on one channel more", static_cast<int>(rptSafeChannel::max_reassembly_channels) + 1, 10, true},
      {"bytes held up to the total", static_cast<int>(rptSafeChannel::max_reassembly_bytes / big), big, false},
      {"bytes held past the total", static_cast<int>(rptSafeChannel::max_reassembly_bytes / big) + 1, big, true},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new side for each case, so that pieces held or a channel closed in one case cannot affect
    // the next.
    scripted_peer peer("");
    peer.from_peer(-2, rptSafeChannel::make_init_packet(0));
    // Marked as having more to follow, so no packet is completed and every byte stays held.
    const std::string piece = rptSafeChannel::marked_piece(std::string(c.piece_size, 'p'), rptSafeChannel::piece_follows);
    for (int channel = 0; channel < c.channels; ++channel) peer.from_peer(100 + channel, piece);
    EXPECT_EQ(peer.factory->transport->close_count(), c.closes ? 1 : 0);
  }
}

TEST(SafeChannelWire, OldPeerIsNotCounted) {
  scripted_peer peer("version 1");
  peer.from_peer(3, "hello");  // no init first: an old peer
  // The initial packet goes out once the peer has spoken, with no init answer before it. Waiting
  // for it here fixes the place of the next packet at index 1.
  ASSERT_TRUE(conntest::wait_until([&] { return peer.sent().size() == 1; }));
  peer.side->send(4, "x");
  ASSERT_TRUE(conntest::wait_until([&] { return peer.sent().size() == 2; }));
  // Sent without a marker, since a peer that opened without an init is not known to join pieces.
  EXPECT_EQ(peer.sent()[1], (std::pair<int32_t, std::string>{4, "x"}));
  EXPECT_EQ(peer.side->unacknowledged_count(), 1u);  // the initial packet only
  EXPECT_EQ(peer.sink->packets().at(3), std::vector<std::string>{"hello"});
}

}  // namespace
