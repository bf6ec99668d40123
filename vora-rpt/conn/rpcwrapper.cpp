/*
 * Matches numbered text calls with their replies over one transport. call() registers a pending
 * record and sends under the global lock, then sleeps on the record's semaphore; received() hands
 * a "result" message to that record and wakes the caller. Any other message is a call from the
 * peer: the sink answers it and the answer goes back under the same id. broken() marks the wrapper
 * closed and wakes everyone, and the woken callers then throw.
 */
#include "vora-rpt/conn/rpcwrapper.h"

#include <cstdlib>
#include <utility>

namespace vora {

namespace {

exception broken_connection() { return exception("rpcWrapper::call", 22015, nullptr); }


struct split_message {
  std::string word;  // the call id, or "result"
  std::string rest;  // the rest of the first line
  std::string text;  // everything after the first line
};

// Leading newlines are skipped, so "\nresult 7\nok" gives word "result", rest "7" and text "ok". A
// message with no word in its first line throws, which makes received() close the transport.
split_message split(const std::string& message) {
  size_t start = message.find_first_not_of('\n');
  if (start == std::string::npos) throw error_20005("vora::rpcWrapper::received");
  size_t line_end = message.find('\n', start);
  std::string line = message.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
  split_message parts;
  if (line_end != std::string::npos) parts.text = message.substr(line_end + 1);
  size_t word_start = line.find_first_not_of(' ');
  if (word_start == std::string::npos) throw error_20005("vora::rpcWrapper::received");
  size_t word_end = line.find(' ', word_start);
  parts.word = line.substr(word_start, word_end == std::string::npos ? std::string::npos : word_end - word_start);
  if (word_end != std::string::npos) parts.rest = line.substr(word_end + 1);
  return parts;
}

}  // namespace

rpcWrapperSink::~rpcWrapperSink() = default;
std::string rpcWrapperSink::call(const std::string&) { return "error function not implemented"; }
void rpcWrapperSink::closed() {}
void rpcWrapperSink::unmatched_result() {}
void rpcWrapperSink::reply_received() {}

rpcWrapper::rpcWrapper(object<rptTransport> transport, object<rpcWrapperSink> sink)
    : transport_(std::move(transport)),
      sink_(sink.empty() ? object<rpcWrapperSink>(new rpcWrapperSink) : std::move(sink)) {}

rpcWrapper::~rpcWrapper() {
  // Set before taking the lock, so a message arriving while the destructor waits is dropped at
  // once.
  destroying_ = true;
  global_guard guard;
  closed_ = true;
  wake_all();
}

void rpcWrapper::clear_closed() {
  global_guard guard;
  closed_ = false;
}

void rpcWrapper::wake_all() {
  for (auto& [id, pending] : pending_) {
    // One failing post must not leave the other callers asleep.
    try {
      pending->done.post();
    } catch (...) {
    }
  }
}

int32_t rpcWrapper::next_call_id() { return next_id_++; }

void rpcWrapper::forget_call(int32_t id) {
  global_guard guard;
  pending_.erase(id);
}

std::string rpcWrapper::call(const std::string& text, int32_t* call_id, int64_t timeout_s) {
  object<sCall> pending(new sCall);
  int32_t id = 0;
  {
    global_guard guard;
    if (closed_) throw broken_connection();
    id = next_call_id();
    // Registered before the send, so even a reply that comes back at once finds its record. The
    // map and the local handle share that record.
    pending_[id] = pending;
    if (call_id != nullptr) *call_id = id;
    try {
      object<rptTransport> transport = transport_.checked_copy();
      transport->send(std::to_string(id) + "\n" + text);
    } catch (...) {
      pending_.erase(id);
      throw;
    }
  }
  try {
    if (timeout_s < 0) {
      // The lock is released by now, because handle() and broken() need it to post.
      pending->done.wait();
    } else if (!pending->done.wait_s(timeout_s)) {
      throw error_20005("vora::rpcWrapper::call");
    }
    global_guard guard;
    // wake_all posts without any reply, so waking up does not prove an answer came.
    if (closed_) throw broken_connection();
    std::string reply = std::move(pending->reply);
    pending_.erase(id);
    return reply;
  } catch (...) {
    forget_call(id);
    throw;
  }
}

void rpcWrapper::ping() {
  global_guard guard;
  if (closed_) throw broken_connection();
  object<rptTransport> transport = transport_.checked_copy();
  // Call ids start at 1, so a peer using this class finds no call 0 and just reports an unmatched
  // result.
  transport->send(keepalive_text);
}

object<rptTransport> rpcWrapper::get_transport() {
  global_guard guard;
  return transport_;
}

void rpcWrapper::received(const std::string& message) {
  if (destroying_) return;
  try {
    handle(message);
  } catch (...) {
    // A malformed message, a throwing sink and a failed send all end here, by closing the
    // transport.
    object<rptTransport> transport;
    {
      global_guard guard;
      transport = transport_;
    }
    if (!transport.empty()) {
      try {
        transport->close();
      } catch (...) {
      }
    }
  }
}

void rpcWrapper::handle(const std::string& message) {
  split_message parts = split(message);
  object<rpcWrapperSink> sink;
  if (parts.word == "result") {
    bool matched = false;
    // Text that is no number gives 0, which matches no call.
    const int32_t id = std::atoi(parts.rest.c_str());
    {
      global_guard guard;
      auto found = pending_.find(id);
      sink = sink_;
      if (found != pending_.end()) {
        // The reply is stored before the post, since the woken caller moves it out.
        found->second->reply = parts.text;
        found->second->done.post();
        matched = true;
      }
    }
    if (sink.empty()) return;
    if (matched) {
      sink->reply_received();
    } else {
      sink->unmatched_result();
    }
    return;
  }
  {
    global_guard guard;
    sink = sink_;
  }
  if (sink.empty()) return;
  // Runs without the lock, as the sink may take long; the connection can break meanwhile, hence
  // the second look at closed_.
  std::string reply = sink->call(parts.text);
  global_guard guard;
  if (closed_) return;
  object<rptTransport> transport = transport_.checked_copy();
  transport->send("result " + parts.word + "\n" + reply);
}

void rpcWrapper::broken() {
  object<rpcWrapperSink> sink;
  {
    global_guard guard;
    closed_ = true;
    wake_all();
    transport_.reset();
    // The default sink takes over, so a second broken() does not report closed() to the real one
    // again.
    sink = std::exchange(sink_, object<rpcWrapperSink>(new rpcWrapperSink));
  }
  if (!sink.empty()) sink->closed();
}

void rpcWrapper::writable() {}

}  // namespace vora
