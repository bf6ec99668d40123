/*
 * Carries four sub-channels over one relay transport. Opening sends a handshake line; the bytes
 * that come back gather until the reply head is whole, and from then on they are cut into frames
 * for the sink in the slot of the frame's number. Going out, a packetizer puts a six-byte header
 * before the payload and writes both to the transport. A transport must be started before a
 * channel is asked for, as the packetizer takes it when built. Slots, transport and handshake
 * flags are used under the global guard, and closing tells the installed sinks.
 */
#include "vora-rpt/conn/vora-srmux.h"

#include <utility>

#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/net/vora-http-resp.h"

namespace vora {

namespace {

constexpr log_channel mux_log("SRMux", true);


// The head as log text: anything but printable ASCII and line breaks shown
// as an escape, so no stray bytes reach the log.
std::string printable(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string shown;
  // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 stays within the sixteen
  // digits: 0x9c is shown as \x9c.
  for (unsigned char c : text) {
    if ((c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n') {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += digits[c >> 4];
      shown += digits[c & 15];
    }
  }
  return shown;
}

}  // namespace

// Control frames go from slot 0 through control_packet_ to rpc_. The packet has no transport until
// start gives it channel 0.
rptSRMux::rptSRMux(object<rpcWrapperSink> control_sink) : control_packet_(new rptPacket) {
  rpc_ = object<rpcWrapper>(new rpcWrapper(control_packet_, std::move(control_sink)));
  control_packet_->set_sink(rpc_);
  sinks_[0] = control_packet_;
}

rptSRMux::~rptSRMux() = default;

std::string rptSRMux::frame(uint16_t number, const std::string& payload) {
  std::string bytes;
  append_frame(bytes, number, payload);
  return bytes;
}

// The header is the number, high byte first, then the payload size in four bytes. Sub-channel 3
// with "abc" gives 00 03 00 00 00 03 61 62 63.
void rptSRMux::append_frame(std::string& bytes, uint16_t number, std::string_view payload) {
  bytes.reserve(bytes.size() + 6 + payload.size());
  bytes += static_cast<char>(number >> 8);
  bytes += static_cast<char>(number & 0xff);
  append_be32(bytes, static_cast<uint32_t>(payload.size()));
  bytes += payload;
}

void rptSRMux::start(object<rptTransport> transport) {
  global_guard guard;
  if (!transport_.empty()) return;
  if (transport.empty()) throw error_20005("vora::rptSRMux::start");
  transport_ = std::move(transport);
  // The handshake goes out before the control packet gets its channel, so no control frame can
  // precede it.
  transport_->send(handshake_request);
  object<rptPacket> control = control_packet_;
  if (!control.empty()) control->set_transport(get_channel(0));
}

object<rptTransport> rptSRMux::lower_transport() {
  global_guard guard;
  return transport_;
}

object<rptTransport> rptSRMux::get_channel(int32_t number) {
  return object<rptTransport>(new rptSRMux_packetizer(object<rptSRMux>(this), number));
}

object<rptTransport> rptSRMux::get_session_channel(object<rptTransportSink> sink) {
  global_guard guard;
  sinks_[1] = std::move(sink);
  return get_channel(1);
}

object<rptTransport> rptSRMux::get_message_channel(object<rptTransportSink> sink) {
  global_guard guard;
  sinks_[2] = std::move(sink);
  return get_channel(2);
}

object<SRDownloader> rptSRMux::get_downloader(object<SRDownloaderSink> sink) {
  global_guard guard;
  // Before start get_channel throws here, which leaves slot 3 as it was.
  object<SRDownloader> downloader(new SRDownloader(std::move(sink), get_channel(3)));
  sinks_[3] = downloader;
  return downloader;
}

object<rpcWrapper> rptSRMux::get_rpc() {
  global_guard guard;
  return rpc_;
}

void rptSRMux::wait_for_connection(int64_t timeout_s) {
  global_guard guard;
  if (!reply_received_) {
    // The guard is released for the wait, since received needs it to take the reply and post.
    global_unlocked waiting;
    reply_.wait_s(timeout_s);
  }
  // Waking is no proof of a reply, as close posts too and the wait can time out: the flags decide.
  if (!reply_received_ || !reply_ok_) throw error_20005("vora::rptSRMux::wait_for_connection");
}

void rptSRMux::received(const std::string& data) {
  global_guard guard;
  object<rptSRMux> self(this);
  try {
    if (reply_received_) {
      deliver_frames(data);
      return;
    }
    handshake_ += data;
    std::string body;
    if (take_handshake_reply(body)) deliver_frames(body);
  } catch (...) {
    // An exception from the reply, the framing or a sink ends the whole connection and does not
    // reach the transport.
    close();
  }
}

bool rptSRMux::take_handshake_reply(std::string& body) {
  if (!http_head_complete(handshake_)) return false;
  const std::string received = std::exchange(handshake_, std::string());
  http_resp reply(received);
  // The head only: frames may follow it in the same piece.
  mux_log.log("received response: [%1%]", printable(received.substr(0, received.size() - reply.body.size())));
  body = std::move(reply.body);
  reply_received_ = true;
  auto protocol = reply.headers.find("Protocol");
  // A 2xx status alone is not enough: the Protocol header must be there and be exactly ORXMUX.
  reply_ok_ = reply.status_class == 2 && protocol != reply.headers.end() && protocol->second == "ORXMUX";
  mux_log.log("response is %1%", reply_ok_ ? "OK" : "FAILURE");
  reply_.post();
  return true;
}

void rptSRMux::deliver_frames(std::string_view bytes) {
  frames_.feed(bytes, [this](const length_frame_reader::header_bytes& header, std::string& payload) {
    const uint32_t number = header.number(0, 2);
    // Frames numbered 4 or higher are dropped without an error.
    if (number >= sinks_.size()) return;
    // A reference of its own keeps the sink alive if a close made from inside its received empties
    // the slot.
    object<rptTransportSink> sink = sinks_[number];
    if (!sink.empty()) sink->received(payload);
  });
}

void rptSRMux::close() {
  global_guard guard;
  object<rptSRMux> self(this);
  handshake_.clear();
  frames_.clear();
  if (!transport_.empty()) {
    // Taken out first, so that a broken reported from within this close finds no transport to
    // close again.
    object<rptTransport> transport = std::exchange(transport_, object<rptTransport>());
    try {
      transport->close();
    } catch (...) {
    }
  }
  for (object<rptTransportSink>& slot : sinks_) {
    // Out of the slot first: a sink that closes again from broken finds it
    // empty and is not told twice.
    object<rptTransportSink> sink = std::exchange(slot, object<rptTransportSink>());
    if (sink.empty()) continue;
    try {
      sink->broken();
    } catch (...) {
    }
  }
  control_packet_.reset();
  rpc_.reset();
  try {
    // Wakes a wait_for_connection that is still pending; with no reply received, it throws.
    reply_.post();
  } catch (...) {
  }
}

void rptSRMux::broken() { close(); }

void rptSRMux::writable() {
  global_guard guard;
  for (const object<rptTransportSink>& slot : sinks_) {
    object<rptTransportSink> sink = slot;
    if (!sink.empty()) sink->writable();
  }
}

}  // namespace vora

namespace {

// 1 MiB, so a 256 KiB batch with its header stays below it and its buffer is reused.
constexpr size_t kept_frame_capacity = 1u << 20;

}  // namespace

rptSRMux_packetizer::rptSRMux_packetizer(vora::object<vora::rptSRMux> mux, int32_t number)
    : mux_(std::move(mux)), number_(number) {
  // Taken once, here: a later close of the multiplexer empties its own reference, not this one.
  if (!mux_.empty()) transport_ = mux_->lower_transport();
  if (transport_.empty() || number < 0 || number > 65535) {
    throw vora::exception("rptSRMux_packetizer::rptSRMux_packetizer", 20005, nullptr, __FILE__, __LINE__,
                          "rptSRMux_packetizer::rptSRMux_packetizer");
  }
}

rptSRMux_packetizer::~rptSRMux_packetizer() = default;

void rptSRMux_packetizer::send(const std::string& payload) {
  vora::global_guard guard;
  // Taken out while it is in use: a send made again from below (a writable
  // it reports) builds in a buffer of its own.
  std::string frame = std::move(frame_buffer_);
  frame.clear();
  // The constructor held number_ to 0 to 65535, so the cast loses nothing.
  vora::rptSRMux::append_frame(frame, static_cast<uint16_t>(number_), payload);
  transport_->send(frame);
  // A rare huge frame does not stay in memory.
  if (frame.capacity() <= kept_frame_capacity) frame_buffer_ = std::move(frame);
}

void rptSRMux_packetizer::close() {
  // The local reference keeps the multiplexer alive should a sink's broken release this
  // packetizer.
  vora::object<vora::rptSRMux> mux = mux_;
  if (!mux.empty()) mux->close();
}

void rptSRMux_packetizer::set_sink(vora::object<rptTransportSink>) {}

size_t rptSRMux_packetizer::backlog() {
  vora::global_guard guard;
  return transport_->backlog();
}
