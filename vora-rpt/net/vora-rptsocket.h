// The plain TCP transport: a connected vora::socket driven by the socket
// poller. Reports reach the sink on the poller thread under the global
// lock, except the writable notice of a send, which comes inside send.
#pragma once

#include <string>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-socket.h"

namespace vora {

class rptSocket : public rptModuleSink, public rptTransport {
 public:
  rptSocket() = default;
  ~rptSocket() override;

  // Takes a connected socket, makes it non-blocking and registers it with
  // the poller in state 0. The caller holds the global lock.
  void start(object<rptTransportSink> sink, object<socket> socket);

  void event(SOCKET descriptor) override;

  void send(const std::string& data) override;
  // Unregisters and drops both handles; reports nothing.
  void close() override;
  void set_sink(object<rptTransportSink> sink) override;
  // The socket's pending output.
  size_t backlog() override;

  // Largest read of one readiness event: large enough that a fast stream
  // takes few events, and the filters above walk what came by offset.
  static constexpr int max_read_size = 256 * 1024;
  static constexpr size_t small_read = 16 * 1024;

 private:
  // Close, then broken to the sink that was current when the event began.
  void end_connection(object<rptTransportSink>& sink);

  object<rptTransportSink> sink_;
  object<socket> socket_;
  // The bytes of the current event's read, kept for the next one so a busy
  // stream does not allocate a buffer per read (events never nest).
  std::string incoming_;
};

}  // namespace vora
