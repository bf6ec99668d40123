// The filter that opens the session stream through the relay on its
// sub-channel 1: one "ORXB" request naming the session, the relay's reply
// head kept for the owner, then bytes passed through unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-http-resp.h"

namespace vora {

// Where the byte appended to the session key before its digest is stored;
// both roles and the relay must agree on it.
constexpr const char* session_key_suffix_key = "Relay";
constexpr const char* session_key_suffix_value = "SessionKeySuffix";
constexpr char default_session_key_suffix = 'V';

// The setting's first byte, or the default when it is not set.
char session_key_suffix();

class rptSession : public rptTransport, public rptTransportSink {
 public:
  rptSession(object<rptTransportSink> sink, bool always_send_port);
  ~rptSession() override;

  void send(const std::string& data) override;
  void close() override;
  // The sink is fixed by the constructor: always 20005.
  void set_sink(object<rptTransportSink> sink) override;
  size_t backlog() override;

  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  // Never throws: a failure closes the session.
  void send_request(int32_t port, const std::string& session_id, const std::string& session_key,
                    object<rptTransport> transport);
  // The relay's reply head (its body empty); 20005 when none came in time.
  http_resp wait_for_response(int64_t timeout_s);

  static std::string request(int32_t port, const std::string& session_id, const std::string& session_key,
                             bool always_send_port, char key_suffix);

 private:
  void take_reply();

  object<rptTransportSink> sink_;
  object<rptTransport> transport_;
  std::string receive_buffer_;
  std::string pending_;
  bool reply_received_ = false;
  http_resp reply_;
  semaphore reply_posted_{0x7fffffff, 0};
  bool always_send_port_;
};

}  // namespace vora
