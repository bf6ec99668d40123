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

 private:
  // Close, then broken to the sink that was current when the event began.
  void end_connection(object<rptTransportSink>& sink);

  object<rptTransportSink> sink_;
  object<socket> socket_;
};

}  // namespace vora
