#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/conn/filter-neighbours.h"

#include <cctype>
#include <utility>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

namespace vora {

namespace {

exception error_20005(const char* where) {
  return exception(where, 20005, nullptr, __FILE__, __LINE__, where);
}

// The 4-byte big-endian length at the front of a buffer of 4 or more bytes.
uint32_t frame_length(const std::string& buffer) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(buffer[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(buffer[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(buffer[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(buffer[3]));
}

// The next complete 4-byte frame off the buffer's front, refusing oversized
// announcements before any of their bytes are waited for.
std::string take_frame(std::string& buffer, size_t limit, const char* where) {
  if (buffer.size() >= 4 && frame_length(buffer) > limit) throw error_20005(where);
  return depacketize(buffer);
}

// A length line read the way a text stream reads an int: blanks skipped,
// optional sign, digits up to the first non-digit, none giving 0. A value
// beyond int or a negative one is a protocol error.
int64_t parse_length_line(const std::string& line) {
  size_t at = 0;
  while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) != 0) ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '-' || line[at] == '+')) negative = line[at++] == '-';
  int64_t value = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    value = value * 10 + (line[at] - '0');
    if (value > INT32_MAX) throw error_20005("vora::rptPacket::received");
  }
  if (negative && value != 0) throw error_20005("vora::rptPacket::received");
  return value;
}

}  // namespace

rptChannelSink::~rptChannelSink() = default;
rptMsgSink::~rptMsgSink() = default;

// ---- numbered channels

rptChannel::rptChannel(object<rptChannelSink> sink) : sink_(std::move(sink)) {}
rptChannel::~rptChannel() = default;

std::string rptChannel::frame(int32_t channel, const std::string& data) {
  std::string body = data;
  packet_push(body, channel);
  return packetize(body);
}

int32_t rptChannel::mode() const {
  global_guard guard;
  return mode_;
}

void rptChannel::set_transport(object<rptTransport> transport) {
  global_guard guard;
  transport_ = std::move(transport);
  if (!pending_.empty() && !transport_.empty()) {
    std::string pending = std::exchange(pending_, std::string());
    transport_->send(pending);
  }
}

void rptChannel::send_or_queue(const std::string& bytes) {
  global_guard guard;
  if (transport_.empty()) {
    pending_ += bytes;
  } else {
    object<rptTransport> transport = transport_;
    transport->send(bytes);
  }
}

void rptChannel::send(int32_t channel, const std::string& data) { send_or_queue(frame(channel, data)); }

void rptChannel::send_raw(const std::string& data) { send_or_queue(data); }

void rptChannel::close() { detach_and_close(transport_, sink_); }

void rptChannel::received(const std::string& data) {
  global_guard guard;
  // Keeps this channel alive while a sink may drop the last other handle.
  object<rptChannel> self(this);
  try {
    if (mode_ == raw) {
      object<rptChannelSink> sink = sink_;
      if (!sink.empty()) sink->received(data);
      return;
    }
    receive_buffer_ += data;
    if (mode_ == undecided) {
      if (receive_buffer_.size() < 4) return;
      if (receive_buffer_.compare(0, 4, "RFB ") == 0) {
        mode_ = raw;
        std::string bytes = std::exchange(receive_buffer_, std::string());
        object<rptChannelSink> sink = sink_;
        if (!sink.empty()) sink->received(bytes);
        return;
      }
      mode_ = framed;
    }
    deliver_frames();
  } catch (const packetize_incomplete_e&) {
  } catch (...) {
    close();
  }
}

void rptChannel::deliver_frames() {
  while (!receive_buffer_.empty()) {
    std::string body = take_frame(receive_buffer_, max_channel_frame, "vora::rptChannel::received");
    int32_t channel = 0;
    packet_pop(body, channel);
    object<rptChannelSink> sink = sink_;
    if (sink.empty()) return;
    sink->received(channel, body);
  }
}

void rptChannel::broken() { close(); }

void rptChannel::writable() { forward_writable(sink_); }

// ---- event threads

event_thread::event_thread(object<rptTransportSink> sink, int32_t kind, std::string data)
    : thread(true, std::string()), sink_(std::move(sink)), kind_(kind), data_(std::move(data)) {
  detach();
}

void event_thread::run() {
  try {
    if (sink_.empty()) return;
    switch (kind_) {
      case received_kind:
        sink_->received(data_);
        break;
      case broken_kind:
        sink_->broken();
        break;
      case writable_kind:
        sink_->writable();
        break;
      default:
        break;
    }
  } catch (...) {
  }
  // The sink handle goes with the thread's body, not with a late delete.
  sink_.reset();
}

// ---- length-line frames

rptPacket::rptPacket() = default;
rptPacket::~rptPacket() = default;

std::string rptPacket::frame(const std::string& payload) {
  return std::to_string(payload.size()) + "\n" + payload;
}

void rptPacket::set_sink(object<rptTransportSink> sink) {
  global_guard guard;
  sink_ = std::move(sink);
}

void rptPacket::set_transport(object<rptTransport> transport) {
  // Flushed under the lock, so a concurrent send cannot overtake what was
  // queued before it.
  global_guard guard;
  transport_ = std::move(transport);
  if (!pending_.empty() && !transport_.empty()) {
    std::string pending = std::exchange(pending_, std::string());
    transport_->send(pending);
  }
}

void rptPacket::send(const std::string& payload) {
  std::string bytes = frame(payload);
  global_guard guard;
  if (transport_.empty()) {
    pending_ += bytes;
  } else {
    object<rptTransport> transport = transport_;
    transport->send(bytes);
  }
}

void rptPacket::close() {
  object<rptTransport> transport;
  object<rptTransportSink> sink;
  {
    global_guard guard;
    transport = std::exchange(transport_, object<rptTransport>());
    sink = std::exchange(sink_, object<rptTransportSink>());
  }
  // The sink hears broken even when the transport's close fails.
  struct post_broken {
    object<rptTransportSink>& sink;
    ~post_broken() {
      if (!sink.empty()) new event_thread(sink, event_thread::broken_kind);
    }
  } poster{sink};
  if (!transport.empty()) transport->close();
}

void rptPacket::received(const std::string& data) {
  global_guard guard;
  object<rptPacket> self(this);
  try {
    receive_buffer_ += data;
    deliver_frames();
  } catch (...) {
    try {
      close();
    } catch (...) {
      // The transport below is already going; its close failure is not ours
      // to report to it.
    }
  }
}

void rptPacket::deliver_frames() {
  while (!sink_.empty()) {
    size_t line_end = receive_buffer_.find('\n');
    if (line_end == std::string::npos) {
      if (receive_buffer_.size() > max_length_line) throw error_20005("vora::rptPacket::received");
      return;
    }
    if (line_end > max_length_line) throw error_20005("vora::rptPacket::received");
    std::string line = receive_buffer_.substr(0, line_end);
    if (line == "OK") {
      receive_buffer_.erase(0, line_end + 1);
      continue;
    }
    int64_t length = parse_length_line(line);
    if (static_cast<uint64_t>(length) > max_length_line_payload) {
      throw error_20005("vora::rptPacket::received");
    }
    size_t size = static_cast<size_t>(length);
    if (receive_buffer_.size() - line_end - 1 < size) return;
    std::string payload = receive_buffer_.substr(line_end + 1, size);
    receive_buffer_.erase(0, line_end + 1 + size);
    new event_thread(sink_, event_thread::received_kind, std::move(payload));
  }
}

void rptPacket::broken() { close(); }

void rptPacket::writable() {}

// ---- named messages

rptMsg::rptMsg(bool raw, object<rptMsgSink> sink) : framed_(!raw), sink_(std::move(sink)) {}
rptMsg::~rptMsg() = default;

void rptMsg::message::send() { channel->send(name, data); }

rptMsg::message rptMsg::new_message(const std::string& name) {
  return message{object<rptMsg>(this), name, std::string()};
}

void rptMsg::set_transport(object<rptTransport> transport) {
  global_guard guard;
  transport_ = std::move(transport);
  if (!pending_.empty() && !transport_.empty()) {
    std::string pending = std::exchange(pending_, std::string());
    transport_->send(pending);
  }
}

void rptMsg::send(const std::string& name, std::string& data) {
  packet_push(data, name, int32_t{0});
  global_guard guard;
  object<rptTransport> transport = transport_;
  if (!framed_) {
    if (transport.empty()) throw error_20005("vora::rptMsg::send");
    transport->send(data);
    return;
  }
  std::string bytes = packetize(data);
  if (transport.empty()) {
    pending_ += bytes;
  } else {
    transport->send(bytes);
  }
}

void rptMsg::close() { detach_and_close(transport_, sink_); }

void rptMsg::deliver(const std::string& packet) {
  std::string data = packet;
  std::string name;
  try {
    int32_t reserved = 0;
    packet_pop(data, reserved);
    packet_pop(data, name);
  } catch (const exception&) {
    // A damaged tail still delivers, with the name as far as it was read.
  }
  object<rptMsgSink> sink = sink_;
  if (sink.empty()) return;
  sink->message(object<rptMsg>(this), name, data);
}

void rptMsg::received(const std::string& data) {
  global_guard guard;
  object<rptMsg> self(this);
  try {
    if (!framed_) {
      deliver(data);
      return;
    }
    receive_buffer_ += data;
    while (!receive_buffer_.empty()) {
      deliver(take_frame(receive_buffer_, max_channel_frame, "vora::rptMsg::received"));
    }
  } catch (const packetize_incomplete_e&) {
  } catch (...) {
    close();
  }
}

void rptMsg::broken() { close(); }

void rptMsg::writable() { forward_writable(sink_); }

}  // namespace vora
