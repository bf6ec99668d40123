/*
 * Joins a nonblocking socket to a transport sink. start registers the object with rpt_module; from
 * then on event reports to the sink as writable, received or broken, and send queues or writes
 * data. An empty socket_ marks a transport that is not started or already closed. Sink calls can
 * close the transport in the middle of a method, so methods work on local copies of the socket and
 * sink.
 */
#include "vora-rpt/net/vora-rptsocket.h"

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"

namespace vora {

namespace {

const log_channel transport_log("socket", true);

// Call it only from inside a catch handler: it rethrows the current exception to learn its type,
// and without one the bare throw would terminate the process.
void log_sink_failure(const char* what) {
  try {
    throw;
  } catch (const exception& e) {
    transport_log.log("sink failed in %1%, closing the connection: %2%", what, e.description());
  } catch (const std::exception& e) {
    transport_log.log("sink failed in %1%, closing the connection: %2%", what, e.what());
  } catch (...) {
    transport_log.log("sink failed in %1%, closing the connection", what);
  }
}

}  // namespace

rptSocket::~rptSocket() = default;

void rptSocket::start(object<rptTransportSink> sink, object<socket> s) {
  global_guard hold;
  sink_ = sink;
  socket_ = s;
  socket_->set_nonblocking(true);
  rpt_module->add_sink(socket_->descriptor(), object<rptModuleSink>(this), 0);
}

void rptSocket::set_sink(object<rptTransportSink> sink) {
  global_guard hold;
  sink_ = sink;
}

void rptSocket::send(const std::string& data) {
  global_guard hold;
  if (socket_.empty()) throw exception("vora::rptSocket::send", 20005, nullptr, __FILE__, __LINE__, "vora::rptSocket::send");
  object<socket> s = socket_;
  // When nothing is left waiting, writable is called from within send itself, so a sink that sends
  // from its writable enters this method again.
  if (!rptModule::send_or_wait(s, data, rpt_module)) return;
  if (sink_.empty()) return;
  object<rptTransportSink> sink = sink_.checked_copy();
  sink->writable();
}

size_t rptSocket::backlog() {
  global_guard hold;
  return socket_.empty() ? 0 : socket_->pending();
}

void rptSocket::close() {
  global_guard hold;
  // The sink goes first, so a deliberate close does not report broken. A second close finds no
  // socket and does nothing.
  sink_.reset();
  if (socket_.empty()) return;
  object<socket> s = socket_;
  socket_.reset();
  try {
    rpt_module->remove(s->descriptor());
  } catch (...) {
    // Already gone from the poller (the socket closed itself).
  }
}

// Takes the sink as an argument because close has already cleared sink_ when broken is called. The
// transport is therefore closed by the time the sink hears of it.
void rptSocket::end_connection(object<rptTransportSink>& sink) {
  close();
  if (sink.empty()) return;
  try {
    sink->broken();
  } catch (...) {
    log_sink_failure("broken");
  }
}

void rptSocket::event(SOCKET) {
  object<socket> s = socket_;
  object<rptTransportSink> sink = sink_;
  if (s.empty()) return;
  // The buffer is kept between events, so its capacity is reused.
  std::string& data = incoming_;
  data.clear();
  try {
    bool drained = rptModule::send_or_wait(s, std::string(), rpt_module);
    if (drained && !sink.empty()) sink->writable();
    // The sink may have closed this transport from its writable.
    if (!(socket_ == s)) return;
    // False means no news and keeps the connection. Returning true with no data, or throwing,
    // leaves `data` empty, which is taken below as the end of the connection.
    if (!s->receive(data, nullptr, max_read_size)) return;
  } catch (const exception& e) {
    transport_log.log("connection ends: %1%", e.description());
    data.clear();
  } catch (...) {
    data.clear();
  }
  if (data.empty()) {
    end_connection(sink);
    return;
  }
  if (sink.empty()) return;
  try {
    sink->received(data);
  } catch (...) {
    log_sink_failure("received");
    end_connection(sink);
  }
  // A quiet connection does not keep a large buffer from an earlier burst.
  if (data.size() < small_read && data.capacity() > 4 * small_read) std::string().swap(data);
}

}  // namespace vora
