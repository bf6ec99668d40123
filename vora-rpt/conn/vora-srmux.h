// Four sub-channels over the one transport to the relay: 0 control calls,
// 1 the session stream, 2 named messages, 3 downloads. Opens with a one-line
// HTTP-like handshake, then frames of a 6-byte header and the payload.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vora-rpt/conn/rpcwrapper.h"
#include "vora-rpt/conn/vora-srdownloader.h"
#include "vora-rpt/conn/length-frames.h"
#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"

namespace vora {

class rptSRMux : public rptTransportSink {
 public:
  static constexpr uint32_t max_frame_payload = 20000000;
  static constexpr const char* handshake_request = "ORXMUX / HTTP/1.0\r\n\r\n";

  explicit rptSRMux(object<rpcWrapperSink> control_sink);
  ~rptSRMux() override;

  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  void start(object<rptTransport> transport);
  // Throws 20005 unless an OK handshake reply came within the time.
  void wait_for_connection(int64_t timeout_s);

  object<rptTransport> get_channel(int32_t number);
  object<rptTransport> get_session_channel(object<rptTransportSink> sink);
  object<rptTransport> get_message_channel(object<rptTransportSink> sink);
  // Builds the downloader of sub-channel 3 and installs it there.
  object<SRDownloader> get_downloader(object<SRDownloaderSink> sink);
  object<rpcWrapper> get_rpc();
  // The transport to the relay (empty before start and after close).
  object<rptTransport> lower_transport();
  void close();

  // The frame of one payload on a sub-channel.
  static std::string frame(uint16_t number, const std::string& payload);
  static void append_frame(std::string& bytes, uint16_t number, std::string_view payload);

 private:
  void deliver_frames(std::string_view bytes);
  // The handshake reply's head once it is whole (true), leaving its body.
  bool take_handshake_reply(std::string& body);

  std::array<object<rptTransportSink>, 4> sinks_;
  object<rptTransport> transport_;
  semaphore reply_{0x7fffffff, 0};
  bool reply_received_ = false;
  bool reply_ok_ = false;
  // The reply head while it is still arriving.
  std::string handshake_;
  length_frame_reader frames_{6, 2, max_frame_payload, "vora::rptSRMux::received"};
  object<rptPacket> control_packet_;
  object<rpcWrapper> rpc_;
};

}  // namespace vora

// The transport view of one sub-channel: one send is one frame; close ends
// the whole multiplexer.
class rptSRMux_packetizer : public rptTransport {
 public:
  // 20005 before start or for a number outside 0 to 65535.
  rptSRMux_packetizer(vora::object<vora::rptSRMux> mux, int32_t number);
  ~rptSRMux_packetizer() override;

  void send(const std::string& payload) override;
  void close() override;
  // Sinks are installed by the multiplexer's openers; this does nothing.
  void set_sink(vora::object<rptTransportSink> sink) override;
  size_t backlog() override;

 private:
  vora::object<vora::rptSRMux> mux_;
  int32_t number_;
  vora::object<rptTransport> transport_;
  // The last frame's buffer, kept for the next: a batch from the reliable
  // channel is 256 KiB, and a fresh buffer each time cost its allocation and
  // page faults on top of the copy.
  std::string frame_buffer_;
};
