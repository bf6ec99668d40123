// The reliable channel's worker sends batches: many pieces in one send, in
// the order single steps would give them, and no further batch while the
// transport below still holds a backlog.
#include "vora-rpt/conn/vora-safechannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/conn/support/conn_support.h"
#include "tests/conn/support/recording_safe_sink.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

namespace {

using conntest::recording_safe_sink;
using vora::object;
using vora::rptSafeChannel;

// Records each send as it came and answers backlog with what the test sets.
class backlog_transport : public rptTransport {
 public:
  void send(const std::string& data) override {
    std::lock_guard hold(mutex_);
    sends_.push_back(data);
  }
  void close() override {}
  void set_sink(object<rptTransportSink>) override {}
  size_t backlog() override { return backlog_; }

  std::vector<std::string> sends() const {
    std::lock_guard hold(mutex_);
    return sends_;
  }
  std::atomic<size_t> backlog_{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sends_;
};

class backlog_factory : public vora::rptChannelFactory {
 public:
  object<backlog_transport> transport{new backlog_transport};
  object<vora::rptChannel> channel;
  object<vora::rptChannel> create(object<vora::rptChannelSink> sink) override {
    vora::global_guard guard;
    channel = object<vora::rptChannel>(new vora::rptChannel(sink));
    channel->set_transport(transport);
    return channel;
  }
};

using frame_list = std::vector<std::pair<int32_t, std::string>>;

// The desk side against a scripted peer whose init turns the pieces on.
struct batched_side {
  object<recording_safe_sink> sink{new recording_safe_sink};
  object<rptSafeChannel> side{new rptSafeChannel(-2, sink)};
  object<backlog_factory> factory{new backlog_factory};

  batched_side() {
    side->start(factory, false, -1, "");
    EXPECT_TRUE(conntest::wait_until([&] { return side->state() == rptSafeChannel::attached; }));
  }
  ~batched_side() {
    side->stop(0);
    conntest::wait_until([&] { return sink->count_of("stopped") == 1; });
  }
  void peer_init() { factory->channel->received(vora::rptChannel::frame(-2, rptSafeChannel::make_init_packet(0))); }
  // The data frames sent so far (the init answer left out), and the sends
  // that carried them.
  frame_list data_frames(size_t* data_sends = nullptr) {
    frame_list frames;
    size_t sends = 0;
    for (const std::string& send : factory->transport->sends()) {
      bool carried_data = false;
      for (auto& frame : conntest::channel_frames_of(send)) {
        if (frame.first == -2) continue;
        frames.push_back(std::move(frame));
        carried_data = true;
      }
      sends += carried_data ? 1 : 0;
    }
    if (data_sends) *data_sends = sends;
    return frames;
  }
  size_t data_bytes() {
    size_t bytes = 0;
    for (const auto& [channel, piece] : data_frames()) bytes += piece.size();
    return bytes;
  }
};

// Joins the pieces of each channel back into its packets.
std::map<int32_t, std::vector<std::string>> joined(const frame_list& frames) {
  std::map<int32_t, std::vector<std::string>> packets;
  std::map<int32_t, std::string> open;
  for (const auto& [channel, marked] : frames) {
    std::string piece = marked;
    std::string inner;
    int32_t marker = 0;
    vora::packet_pop(piece, inner);
    vora::packet_pop(inner, marker);
    open[channel] += piece;
    if (marker != rptSafeChannel::piece_follows) packets[channel].push_back(std::exchange(open[channel], {}));
  }
  return packets;
}

TEST(SafeChannelBatch, ManyPiecesTravelInFewSendsInTheirOrder) {
  batched_side desk;
  std::map<int32_t, std::vector<std::string>> expected;
  // Queued before the peer's init, so the worker has all of them at once.
  size_t total = 0;
  for (int i = 0; i < 600; ++i) {
    const int32_t channel = i % 3 == 0 ? 7 : 5;
    const size_t size = static_cast<size_t>((i * 977) % 5000);
    std::string packet(size, static_cast<char>('a' + i % 26));
    if (!packet.empty()) packet[0] = static_cast<char>(i);
    expected[channel].push_back(packet);
    total += size;
    desk.side->send(channel, std::move(packet));
  }
  desk.peer_init();
  ASSERT_TRUE(conntest::wait_until([&] { return desk.data_bytes() >= total; }));
  size_t data_sends = 0;
  const frame_list frames = desk.data_frames(&data_sends);
  EXPECT_EQ(joined(frames), expected) << "a packet lost, changed or out of its channel's order";
  size_t pieces = 0;
  for (const auto& [channel, piece] : frames) pieces += channel == 5 || channel == 7 ? 1 : 0;
  EXPECT_LE(data_sends, total / rptSafeChannel::batch_size + 2) << pieces << " pieces";
  for (const std::string& send : desk.factory->transport->sends()) {
    EXPECT_LE(send.size(), rptSafeChannel::batch_size + 2 * rptSafeChannel::piece_size);
  }
  EXPECT_EQ(desk.side->unacknowledged_count(), pieces);
}

TEST(SafeChannelBatch, NoFurtherBatchWhileTheTransportHoldsABacklog) {
  batched_side desk;
  desk.factory->transport->backlog_ = 1;
  const size_t total = 5 * rptSafeChannel::batch_size;
  std::string stream;
  for (size_t at = 0; at < total; at += 1000) {
    std::string packet = std::to_string(at);
    packet.resize(1000, '.');
    stream += packet;
    desk.side->send(5, std::move(packet));
  }
  desk.peer_init();
  ASSERT_TRUE(conntest::wait_until([&] { return desk.data_bytes() > 0; }));
  size_t sends = 0;
  desk.data_frames(&sends);
  EXPECT_EQ(sends, 1u) << "a second batch went while the first was still held below";
  // Each writable while the backlog stays lets one more batch go.
  for (size_t expected = 2; expected <= 3; ++expected) {
    desk.factory->channel->writable();
    ASSERT_TRUE(conntest::wait_until([&] {
      desk.data_frames(&sends);
      return sends >= expected;
    }));
    EXPECT_EQ(sends, expected);
  }
  // Drained: the rest goes without further notice, byte for byte.
  desk.factory->transport->backlog_ = 0;
  desk.factory->channel->writable();
  ASSERT_TRUE(conntest::wait_until([&] { return desk.data_bytes() >= stream.size(); }));
  std::string arrived;
  const auto packets = joined(desk.data_frames());
  for (const std::string& packet : packets.at(5)) arrived += packet;
  EXPECT_EQ(arrived, stream);
}

}  // namespace
