// The HTTP tunnel: one byte stream to the relay carried by a chain of GET
// requests (downstream, in their response bodies) and POST requests
// (upstream, in their bodies), directly or through a web proxy, each
// request inside its own CONNECT+TLS when asked; or one CONNECT+TLS stream
// through the proxy with no HTTP inside (stream mode).
//
// Each GET and POST is opened on a short-lived thread of its own, which
// ends once its connection is attached to the socket poller; the poller
// then calls event under the global lock. Transport selection builds it:
//   object<httpt> t(new httpt(sink, supplier));
//   t->per_request_tls = true;                         // optional, needs a proxied host
//   t->connect(timeout_s, relay_port, endpoint, "relay.example:443", configured_host);
//   // or t->connect_https(timeout_s, proxy_endpoint, "relay.example:443");
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vora-rpt/core/vora-byte-queue.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-httpt-auth.h"
#include "vora-rpt/net/vora-httpt-wire.h"
#include "vora-rpt/net/vora-ipv4.h"
#include "vora-rpt/net/vora-socket.h"

namespace vora {

VORA_NAMED_EXCEPTION(httpt_connect_e, "HTTP tunnel connection failed");

class httpt : public rptModuleSink, public rptTransport {
 public:
  static constexpr const char* user_agent_text = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";
  static constexpr int read_size = 16384;

  // The supplier may be empty: a proxy's challenge then fails the request.
  httpt(object<rptTransportSink> sink, object<httpt_password> password);
  ~httpt() override;

  // GET/POST tunnel to the relay's port, at the endpoint (the relay, or the
  // web proxy when proxied_host, "host:port" of the relay, is not empty).
  // Blocks until both directions run; a failure closes the tunnel and
  // throws (20005 on time-out, httpt_connect_e when the start failed).
  void connect(int64_t timeout_s, uint16_t relay_port, const iaddr& endpoint, const std::string& proxied_host,
               const std::string& configured_host);
  // One CONNECT+TLS stream to target ("host:port") through the proxy at
  // the endpoint; the relay's certificate is checked against the host.
  void connect_https(int64_t timeout_s, const iaddr& endpoint, const std::string& target);

  void event(SOCKET descriptor) override;
  // Not a source of anything: always 20005.
  virtual void get_src();

  // Throws 20005 once the tunnel is closed.
  void send(const std::string& data) override;
  void close() override;
  void set_sink(object<rptTransportSink> sink) override;

  // Every GET and POST in its own CONNECT+TLS to the proxied host; set
  // before connect, together with a proxied host.
  bool per_request_tls = false;
  // Every POST announces a body of base + (crt_rand() % spread) bytes; set
  // before connect (tests use short bodies).
  struct post_length_range {
    int32_t base = 500000;
    int32_t spread = 500000;
  };
  post_length_range post_lengths;

  // For tests and logs: the request target and Host header in use.
  std::string request_target() const;
  std::string host() const;

 private:
  class down_thread;
  class up_thread;

  void prepare_connect();
  void set_proxy_uri(const std::string& proxied);
  // A new connection to the endpoint, through CONNECT+TLS when asked.
  object<socket> open_connection(const char* where);
  void https_handshake(object<socket>& s, const std::string& target);
  kstd::http request_head(const std::string& method) const;

  // The bodies of the two threads; they throw what closes the tunnel.
  void run_download(bool first, bool& upload_started);
  void run_upload();
  void start_download(bool first);
  // after_answer: the thread waits until the parked POST is answered.
  void start_upload(bool first, bool after_answer);
  // Moves the full POST to the parked slot and starts its successor.
  void park_upload();
  void apply_server_rewrite(const kstd::http& response);
  void attach(object<socket>& slot, object<socket> s);
  void detach_socket(object<socket>& slot);
  void deliver(const std::string& bytes);

  // The steps of event.
  void serve_parked();
  bool flush_for_writable();
  void serve_download();
  void serve_upload();

  object<rptTransportSink> sink_;
  object<socket> down_socket_, up_socket_, parked_socket_;
  byte_queue upload_buffer_;
  body_framing down_body_;
  int32_t up_remaining_ = 0;
  // Bytes of the current POST's body that went out.
  bool up_touched_ = false;
  std::string request_uri_;
  std::string request_path_;
  semaphore down_started_{1, 0};
  semaphore up_started_{1, 0};
  // Posted when the parked POST is answered, and by close.
  semaphore up_answered_{1, 0};
  std::atomic<bool> closed_{false};
  bool connected_ = false;
  bool stream_mode_ = false;
  std::string host_header_;
  std::string proxied_host_;
  std::string configured_host_;
  proxy_auth_state auth_;
};

}  // namespace vora
