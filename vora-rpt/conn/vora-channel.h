// Framing layers over one rptTransport: numbered channels of the session
// stream (with a raw fallback for peers that speak RFB), length-line frames
// for the relay's control text, and named messages.
//
// Each layer holds the transport below and the sink above; close (or broken
// from below) drops both, which breaks the reference cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vora-rpt/conn/length-frames.h"
#include "vora-rpt/core/vora-byte-queue.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"

namespace vora {

// Received frames are refused beyond these sizes: a peer must not make us
// buffer without bound.
constexpr size_t max_channel_frame = 64u * 1024u * 1024u;
constexpr size_t max_length_line = 20;
constexpr size_t max_length_line_payload = 64u * 1024u * 1024u;
// Length-line payloads waiting for their handler: beyond either bound the
// peer is flooding us and the connection is closed. A single payload of any
// accepted size still fits an empty queue.
constexpr size_t max_queued_payloads = 1024;
constexpr size_t max_queued_payload_bytes = max_length_line_payload;
// Handlers running at once for one length-line filter.
constexpr int max_delivery_threads = 8;

class rptChannelSink : public rptTransportSink {
 public:
  // Raw mode bytes arrive through received(data).
  void received(const std::string& data) override = 0;
  void broken() override = 0;
  void writable() override = 0;
  ~rptChannelSink() override;
  // One framed payload of a numbered channel; the sink may take its bytes.
  virtual void received(int32_t channel, std::string&& data) = 0;
  // Every frame of one read from below has been delivered: a sink that
  // answers what it received (a count) answers once per read here.
  virtual void read_done();
};

class rptChannel : public rptTransportSink {
 public:
  enum mode_t : int32_t { undecided = 0, raw = 1, framed = 2 };

  explicit rptChannel(object<rptChannelSink> sink);
  ~rptChannel() override;

  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  void set_transport(object<rptTransport> transport);
  void send(int32_t channel, const std::string& data);
  // Bytes that are already frames (or raw mode bytes), as one send below.
  void send_raw(const std::string& data);
  void close();
  // What waits for the transport and what the transport below holds.
  size_t backlog();

  int32_t mode() const;

  // The wire frame of one payload on a channel.
  static std::string frame(int32_t channel, const std::string& data);
  // The same frame appended to bytes already built.
  static void append_frame(std::string& wire, int32_t channel, std::string_view data);

 private:
  void deliver_frames(std::string_view bytes);

  object<rptTransport> transport_;
  object<rptChannelSink> sink_;
  // The first bytes while the mode is undecided.
  std::string opening_;
  length_frame_reader frames_{4, 0, static_cast<uint32_t>(max_channel_frame), "vora::rptChannel::received"};
  std::string pending_;
  int32_t mode_ = undecided;
};

class event_queue;

// Length-line framing: decimal length, line feed, payload. Payloads and the
// final broken reach the upper sink off the poller thread, without the
// global lock, so a handler may block: through a bounded queue served by up
// to max_delivery_threads threads of the filter's own.
class rptPacket : public rptTransport, public rptTransportSink {
 public:
  // Starts the filter's first delivery thread (24709 when it cannot).
  rptPacket();
  ~rptPacket() override;

  void send(const std::string& payload) override;
  void close() override;
  void set_sink(object<rptTransportSink> sink) override;

  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  void set_transport(object<rptTransport> transport);

  static std::string frame(const std::string& payload);

 private:
  // Takes complete frames off the buffer; throws on a malformed line.
  void deliver_frames();

  object<rptTransportSink> sink_;
  object<rptTransport> transport_;
  byte_queue receive_buffer_;
  std::string pending_;
  std::shared_ptr<event_queue> events_;
};

class rptMsg;

class rptMsgSink {
 public:
  virtual ~rptMsgSink();
  virtual void broken() = 0;
  virtual void message(object<rptMsg> channel, std::string name, std::string& data) = 0;
  virtual void writable() = 0;
};

class rptMsg : public rptTransportSink {
 public:
  // An outgoing message: push values on data, then send.
  struct message {
    object<rptMsg> channel;
    std::string name;
    std::string data;
    void send();
  };

  rptMsg(bool raw, object<rptMsgSink> sink);
  ~rptMsg() override;

  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  void set_transport(object<rptTransport> transport);
  // Appends the name and the reserved 0 to data, then sends it.
  void send(const std::string& name, std::string& data);
  message new_message(const std::string& name);
  void close();

 private:
  void deliver(std::string packet);

  bool framed_;
  std::string pending_;
  length_frame_reader frames_{4, 0, static_cast<uint32_t>(max_channel_frame), "vora::rptMsg::received"};
  object<rptMsgSink> sink_;
  object<rptTransport> transport_;
};

}  // namespace vora
