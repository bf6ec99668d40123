// Framing layers over one rptTransport: numbered channels of the session
// stream (with a raw fallback for peers that speak RFB), length-line frames
// for the relay's control text, and named messages.
//
// Each layer holds the transport below and the sink above; close (or broken
// from below) drops both, which breaks the reference cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/core/vora-thread.h"
#include "vora-rpt/net/rpttransport.h"

namespace vora {

// Received frames are refused beyond these sizes: a peer must not make us
// buffer without bound.
constexpr size_t max_channel_frame = 64u * 1024u * 1024u;
constexpr size_t max_length_line = 20;
constexpr size_t max_length_line_payload = 64u * 1024u * 1024u;

class rptChannelSink : public rptTransportSink {
 public:
  // Raw mode bytes arrive through received(data).
  void received(const std::string& data) override = 0;
  void broken() override = 0;
  void writable() override = 0;
  ~rptChannelSink() override;
  // One framed payload of a numbered channel.
  virtual void received(int32_t channel, const std::string& data) = 0;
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
  void send_raw(const std::string& data);
  void close();

  int32_t mode() const;

  // The wire frame of one payload on a channel.
  static std::string frame(int32_t channel, const std::string& data);

 private:
  void deliver_frames();
  void send_or_queue(const std::string& bytes);

  object<rptTransport> transport_;
  object<rptChannelSink> sink_;
  std::string receive_buffer_;
  std::string pending_;
  int32_t mode_ = undecided;
};

// One event for one sink on a self-deleting thread of its own.
class event_thread : public thread {
 public:
  enum kind_t : int32_t { received_kind = 0, broken_kind = 1, writable_kind = 2 };

  // Starts at once; the object deletes itself when the event is delivered.
  event_thread(object<rptTransportSink> sink, int32_t kind, std::string data = std::string());

 protected:
  void run() override;

 private:
  object<rptTransportSink> sink_;
  int32_t kind_;
  std::string data_;
};

// Length-line framing: decimal length, line feed, payload. Payloads reach
// the upper sink each on an event_thread of its own, without the global lock.
class rptPacket : public rptTransport, public rptTransportSink {
 public:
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
  std::string receive_buffer_;
  std::string pending_;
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
  void deliver(const std::string& packet);

  bool framed_;
  std::string pending_;
  std::string receive_buffer_;
  object<rptMsgSink> sink_;
  object<rptTransport> transport_;
};

}  // namespace vora
