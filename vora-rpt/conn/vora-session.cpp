/*
 * Sends one request for a session over a transport, sets the HTTP-style reply head aside for
 * whoever waits on it, and from then on passes bytes through unchanged. Data sent before the reply
 * is queued and leaves once the reply is in and a transport is set. The waiter gives up the global
 * lock while it sleeps, so that incoming data can be handled and wake it.
 */
#include "vora-rpt/conn/vora-session.h"
#include "vora-rpt/conn/filter-neighbours.h"

#include <utility>

#include "vora-rpt/core/kstd-url.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-registry.h"

namespace vora {

char session_key_suffix() {
  const std::string value = registry_get_string(session_key_suffix_key, session_key_suffix_value);
  return value.empty() ? default_session_key_suffix : value[0];
}

rptSession::rptSession(object<rptTransportSink> sink, bool always_send_port)
    : sink_(std::move(sink)), always_send_port_(always_send_port) {}

rptSession::~rptSession() = default;

std::string rptSession::request(int32_t port, const std::string& session_id, const std::string& session_key,
                                bool always_send_port, char key_suffix) {
  std::string text = "ORXB / HTTP/1.0\r\n";
  // A session is named only when both strings are present. With either one empty the request has
  // no ID or Key line, and the Port line is sent even if always_send_port is false.
  const bool named = !session_id.empty() && !session_key.empty();
  if (named) {
    text += "ID: " + kstd::url_encode(session_id) + "\r\n";
    text += "Key: " + kstd::url_encode(md5_digest(session_key + key_suffix)) + "\r\n";
  }
  if (always_send_port || !named) text += "Port: " + std::to_string(port) + "\r\n";
  return text + "Orx-Compliant: yes\r\n\r\n";
}

void rptSession::send_request(int32_t port, const std::string& session_id, const std::string& session_key,
                              object<rptTransport> transport) {
  try {
    global_guard guard;
    transport_ = std::move(transport);
    object<rptTransport> lower = transport_.checked_copy();
    lower->send(request(port, session_id, session_key, always_send_port_, session_key_suffix()));
    // The reply can be in before transport_ was set; take_reply then had nowhere to send the
    // queue, so it is flushed here.
    if (reply_received_ && !pending_.empty()) lower->send(std::exchange(pending_, std::string()));
  } catch (...) {
    close();
  }
}

http_resp rptSession::wait_for_response(int64_t timeout_s) {
  global_guard guard;
  if (!reply_received_) {
    global_unlocked waiting;
    reply_posted_.wait_s(timeout_s);
  }
  // close posts the semaphore too, so waking does not prove that a reply came; the flag decides.
  if (!reply_received_) throw error_20005("vora::rptSession::wait_for_response");
  return reply_;
}

void rptSession::send(const std::string& data) {
  global_guard guard;
  if (reply_received_ && !transport_.empty()) {
    object<rptTransport> lower = transport_;
    lower->send(data);
  } else {
    pending_ += data;
  }
}

void rptSession::set_sink(object<rptTransportSink>) { throw error_20005("vora::rptSession::set_sink"); }

size_t rptSession::backlog() {
  global_guard guard;
  object<rptTransport> lower = transport_;
  return pending_.size() + (lower.empty() ? 0 : lower->backlog());
}

void rptSession::close() {
  detach_and_close(transport_, sink_);
  try {
    reply_posted_.post();
  } catch (...) {
  }
}

void rptSession::take_reply() {
  http_resp reply(receive_buffer_);
  receive_buffer_.clear();
  // Bytes behind the head already belong to the stream: if "abc" follows it, the sink gets "abc"
  // and the stored reply keeps an empty body.
  std::string stream = std::move(reply.body);
  reply.body.clear();
  reply_ = std::move(reply);
  reply_received_ = true;
  reply_posted_.post();
  if (!stream.empty()) {
    object<rptTransportSink> sink = sink_;
    if (!sink.empty()) sink->received(stream);
  }
  if (!pending_.empty() && !transport_.empty()) {
    object<rptTransport> lower = transport_;
    // The exchange empties the queue before the call down, so a nested call cannot send the same
    // bytes twice.
    lower->send(std::exchange(pending_, std::string()));
  }
}

void rptSession::received(const std::string& data) {
  global_guard guard;
  object<rptSession> self(this);
  try {
    if (reply_received_) {
      object<rptTransportSink> sink = sink_;
      if (!sink.empty()) sink->received(data);
      return;
    }
    receive_buffer_ += data;
    // The head may arrive in several reads; they collect in receive_buffer_ until it is complete.
    if (!http_head_complete(receive_buffer_)) return;
    take_reply();
  } catch (...) {
    close();
  }
}

void rptSession::broken() { close(); }

void rptSession::writable() { forward_writable(sink_); }

}  // namespace vora
