#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/conn/filter-neighbours.h"

#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-packetize.h"
#include "vora-rpt/core/vora-thread.h"

namespace vora {

namespace {

constexpr log_channel packet_log("rptPacket", true);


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

// Output for a transport that may not be attached yet: queued until it is,
// then flushed under the global lock, so that a concurrent send cannot
// overtake what was queued before it.
void attach_and_flush(object<rptTransport>& transport_slot, std::string& pending, object<rptTransport> transport) {
  global_guard guard;
  transport_slot = std::move(transport);
  if (pending.empty() || transport_slot.empty()) return;
  object<rptTransport> lower = transport_slot;
  lower->send(std::exchange(pending, std::string()));
}

void send_or_queue(const object<rptTransport>& transport_slot, std::string& pending, const std::string& bytes) {
  global_guard guard;
  if (transport_slot.empty()) {
    pending += bytes;
    return;
  }
  object<rptTransport> lower = transport_slot;
  lower->send(bytes);
}

}  // namespace

rptChannelSink::~rptChannelSink() = default;
void rptChannelSink::read_done() {}
rptMsgSink::~rptMsgSink() = default;

// ---- numbered channels

rptChannel::rptChannel(object<rptChannelSink> sink) : sink_(std::move(sink)) {}
rptChannel::~rptChannel() = default;

std::string rptChannel::frame(int32_t channel, const std::string& data) {
  std::string wire;
  append_frame(wire, channel, data);
  return wire;
}

void rptChannel::append_frame(std::string& wire, int32_t channel, std::string_view data) {
  // The body is the payload with the channel number pushed after it, behind
  // its 4-byte length, as packetize writes it.
  std::string number;
  packet_push(number, channel);
  const uint64_t length = data.size() + number.size();
  if (length > UINT32_MAX) VORA_THROW_NAMED(packetize_too_big_e, "vora::packetize");
  append_be32(wire, static_cast<uint32_t>(length));
  wire.append(data);
  wire.append(number);
}

size_t rptChannel::backlog() {
  global_guard guard;
  object<rptTransport> lower = transport_;
  return pending_.size() + (lower.empty() ? 0 : lower->backlog());
}

int32_t rptChannel::mode() const {
  global_guard guard;
  return mode_;
}

void rptChannel::set_transport(object<rptTransport> transport) {
  attach_and_flush(transport_, pending_, std::move(transport));
}

void rptChannel::send(int32_t channel, const std::string& data) {
  send_or_queue(transport_, pending_, frame(channel, data));
}

void rptChannel::send_raw(const std::string& data) { send_or_queue(transport_, pending_, data); }

void rptChannel::close() {
  frames_.clear();
  detach_and_close(transport_, sink_);
}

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
    if (mode_ == undecided) {
      opening_ += data;
      if (opening_.size() < 4) return;
      std::string bytes = std::exchange(opening_, std::string());
      if (std::string_view(bytes).substr(0, 4) == "RFB ") {
        mode_ = raw;
        object<rptChannelSink> sink = sink_;
        if (!sink.empty()) sink->received(bytes);
        return;
      }
      mode_ = framed;
      deliver_frames(bytes);
      return;
    }
    deliver_frames(data);
  } catch (...) {
    close();
  }
}

void rptChannel::deliver_frames(std::string_view bytes) {
  frames_.feed(bytes, [this](const length_frame_reader::header_bytes&, std::string& body) {
    int32_t channel = 0;
    packet_pop(body, channel);
    object<rptChannelSink> sink = sink_;
    if (!sink.empty()) sink->received(channel, std::move(body));
  });
  object<rptChannelSink> sink = sink_;
  if (!sink.empty()) sink->read_done();
}

void rptChannel::broken() { close(); }

void rptChannel::writable() { forward_writable(sink_); }

// ---- delivery off the poller thread

// The events of one length-line filter and the threads that deliver them.
// One thread stays from the filter's start until the queue ends, so the
// final broken always has a thread to go on and close never starts one;
// more start while every thread is busy, and an idle extra one leaves.
class event_queue : public std::enable_shared_from_this<event_queue> {
 public:
  static std::shared_ptr<event_queue> start() {
    auto queue = std::make_shared<event_queue>();
    std::lock_guard<std::mutex> hold(queue->mutex_);
    queue->start_thread();
    return queue;
  }

  // False when the payload would pass the queue's bounds.
  bool post_payload(object<rptTransportSink> sink, std::string data) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ended_) return true;
    if (events_.size() >= max_queued_payloads ||
        (!events_.empty() && queued_bytes_ + data.size() > max_queued_payload_bytes)) {
      return false;
    }
    queued_bytes_ += data.size();
    events_.push_back({std::move(sink), false, std::move(data)});
    if (events_.size() > static_cast<size_t>(threads_ - busy_) && threads_ < max_delivery_threads) {
      try {
        start_thread();
      } catch (...) {
        // The threads already there deliver it.
      }
    }
    wake_.notify_one();
    return true;
  }

  // The last event: later posts are dropped.
  void post_broken(object<rptTransportSink> sink) noexcept {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ended_) return;
    ended_ = true;
    events_.push_back({std::move(sink), true, std::string()});
    wake_.notify_all();
  }

  // No further events; the threads leave once the queue is empty.
  void end() noexcept {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    wake_.notify_all();
  }

  void serve() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      if (events_.empty()) {
        if (ended_ || threads_ - busy_ > 1) break;
        wake_.wait(hold);
        continue;
      }
      event next = std::move(events_.front());
      events_.pop_front();
      queued_bytes_ -= next.data.size();
      ++busy_;
      hold.unlock();
      deliver(next);
      // The sink may be the last holder of the filter: it goes without the mutex.
      next.sink.reset();
      hold.lock();
      --busy_;
    }
    --threads_;
  }

 private:
  struct event {
    object<rptTransportSink> sink;
    bool broken;
    std::string data;
  };

  class delivery_thread : public thread {
   public:
    explicit delivery_thread(std::shared_ptr<event_queue> queue)
        : thread(true, std::string()), queue_(std::move(queue)) {}
    void run() override {
      queue_->serve();
      queue_.reset();
    }

   private:
    std::shared_ptr<event_queue> queue_;
  };

  static void deliver(event& next) {
    try {
      if (next.broken) {
        next.sink->broken();
      } else {
        next.sink->received(next.data);
      }
    } catch (...) {
    }
  }

  // Under the mutex; 24709 when the thread cannot start.
  void start_thread() {
    auto worker = std::make_unique<delivery_thread>(shared_from_this());
    worker->detach();
    worker.release();  // it deletes itself when its body ends
    ++threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<event> events_;
  size_t queued_bytes_ = 0;
  int threads_ = 0;
  int busy_ = 0;
  bool ended_ = false;
};

// ---- length-line frames

rptPacket::rptPacket() : events_(event_queue::start()) {}
rptPacket::~rptPacket() { events_->end(); }

std::string rptPacket::frame(const std::string& payload) {
  return std::to_string(payload.size()) + "\n" + payload;
}

void rptPacket::set_sink(object<rptTransportSink> sink) {
  global_guard guard;
  sink_ = std::move(sink);
}

void rptPacket::set_transport(object<rptTransport> transport) {
  attach_and_flush(transport_, pending_, std::move(transport));
}

void rptPacket::send(const std::string& payload) { send_or_queue(transport_, pending_, frame(payload)); }

void rptPacket::close() {
  object<rptTransport> transport;
  object<rptTransportSink> sink;
  {
    global_guard guard;
    transport = std::exchange(transport_, object<rptTransport>());
    sink = std::exchange(sink_, object<rptTransportSink>());
  }
  // The sink hears broken even when the transport's close fails.
  if (!sink.empty()) events_->post_broken(std::move(sink));
  if (!transport.empty()) transport->close();
}

void rptPacket::received(const std::string& data) {
  global_guard guard;
  object<rptPacket> self(this);
  try {
    receive_buffer_.append(data);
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
    const std::string_view buffered = receive_buffer_.view();
    const size_t line_end = buffered.find('\n');
    if (line_end == std::string_view::npos) {
      if (buffered.size() > max_length_line) throw error_20005("vora::rptPacket::received");
      return;
    }
    if (line_end > max_length_line) throw error_20005("vora::rptPacket::received");
    const std::string line(buffered.substr(0, line_end));
    if (line == "OK") {
      receive_buffer_.consume(line_end + 1);
      continue;
    }
    int64_t length = parse_length_line(line);
    if (static_cast<uint64_t>(length) > max_length_line_payload) {
      throw error_20005("vora::rptPacket::received");
    }
    size_t size = static_cast<size_t>(length);
    if (buffered.size() - line_end - 1 < size) return;
    std::string payload(buffered.substr(line_end + 1, size));
    receive_buffer_.consume(line_end + 1 + size);
    if (!events_->post_payload(sink_, std::move(payload))) {
      packet_log.log("more payloads than the handlers take, closing");
      throw error_20005("vora::rptPacket::received");
    }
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
  attach_and_flush(transport_, pending_, std::move(transport));
}

void rptMsg::send(const std::string& name, std::string& data) {
  packet_push(data, name, int32_t{0});
  if (framed_) {
    send_or_queue(transport_, pending_, packetize(data));
    return;
  }
  global_guard guard;
  object<rptTransport> transport = transport_;
  if (transport.empty()) throw error_20005("vora::rptMsg::send");
  transport->send(data);
}

void rptMsg::close() {
  frames_.clear();
  detach_and_close(transport_, sink_);
}

void rptMsg::deliver(std::string data) {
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
    frames_.feed(data, [this](const length_frame_reader::header_bytes&, std::string& packet) {
      deliver(std::move(packet));
    });
  } catch (...) {
    close();
  }
}

void rptMsg::broken() { close(); }

void rptMsg::writable() { forward_writable(sink_); }

}  // namespace vora
