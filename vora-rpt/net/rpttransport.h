// The byte-stream interfaces every transport and every filter keeps: a
// transport below, a sink above. Filters are both.
//
// Contract: send never blocks (what cannot be written stays queued);
// writable is a standing permission to send more, and it follows once a
// backlog (see backlog) has drained; received delivers
// non-empty pieces in order, as large as they came (a socket read of up to
// 256 KiB, or all the plaintext TLS had ready, up to about as much): a
// framing layer walks a piece by offset and keeps only a frame split across
// pieces; broken comes at most once and nothing follows
// it; close detaches both neighbours. Sinks are always called through a
// fresh copy of their handle, so a sink outlives a call during which its
// transport drops it. Everything runs under the global lock.
#pragma once

#include <cstddef>
#include <string>

#include "vora-rpt/core/vora-object.h"

class rptTransportSink;

class rptTransport {
 public:
  // Queues the bytes and writes what the connection takes now; throws 20005
  // when there is no connection to send on.
  virtual void send(const std::string& data) = 0;
  // Ends the connection and detaches from both neighbours.
  virtual void close() = 0;
  virtual void set_sink(vora::object<rptTransportSink> sink) = 0;
  // Bytes accepted by send that this transport and those below it still
  // hold, not yet handed to the system. A producer that stops sending while
  // it is not 0 hears writable when it has drained, so what it holds in
  // memory stays bounded when it outruns the network. A transport that
  // queues nothing of its own answers 0.
  virtual size_t backlog();
  virtual ~rptTransport();
};

class rptTransportSink {
 public:
  virtual void received(const std::string& data) = 0;
  virtual void broken() = 0;
  virtual void writable() = 0;
  virtual ~rptTransportSink();
};
