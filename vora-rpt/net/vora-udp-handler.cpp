#include "vora-rpt/net/vora-udp-handler.h"

#include <algorithm>
#include <utility>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"

namespace vora {

udp_handler::udp_handler(const iaddr& local) : socket_(new socket(socket::udp, local, true)) {
  socket_->set_nonblocking(true);
  socket_->listen(128);
  int size = receive_buffer;
  // Best effort: a smaller buffer only means more loss under bursts.
  ::setsockopt(socket_->descriptor(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  // Best effort as well: without it every datagram is received on its own.
  socket_->allow_joined_receive();
}

udp_handler::~udp_handler() = default;

void udp_handler::set_sink(object<udp_handler_sink> sink) {
  global_guard guard;
  sink_ = std::move(sink);
}

void udp_handler::start() {
  global_guard guard;
  if (socket_.empty()) throw error_20005("vora::udp_handler::start");
  rpt_module->add_sink(socket_->descriptor(), object<rptModuleSink>(this), 0);
}

bool udp_handler::send_one(const iaddr& to, const std::string& bytes) {
  return rptModule::sendto_or_wait(socket_, to.address, to.port, bytes, rpt_module);
}

bool udp_handler::sendto(const iaddr& to, const std::string& datagram) {
  global_guard guard;
  if (socket_.empty()) throw error_20005("vora::udp_handler::sendto");
  if (!queue_.empty()) {
    queue_.push_back({to, datagram});
    return flush();
  }
  // Copied only when it has to wait.
  if (send_one(to, datagram)) return true;
  queue_.push_back({to, datagram});
  return false;
}

namespace {

const log_channel udp_log("RUDP", true);

// How many datagrams from `from` on one segmented send may carry: the first
// one's size for all but the last, which may be shorter.
size_t segment_run(const std::vector<const std::string*>& datagrams, size_t from) {
  const size_t segment = datagrams[from]->size();
  if (segment == 0) return 1;
  const size_t most = std::min(socket::max_segments, socket::max_segmented_bytes / segment);
  size_t run = 1;
  while (from + run < datagrams.size() && run < most) {
    const size_t next = datagrams[from + run]->size();
    if (next == 0 || next > segment) break;
    ++run;
    if (next < segment) break;
  }
  return run;
}

}  // namespace

size_t udp_handler::send_now(const iaddr& to, const std::vector<const std::string*>& datagrams, size_t from) {
  size_t next = from;
  while (next < datagrams.size()) {
    const size_t run = segmenting_ ? segment_run(datagrams, next) : 1;
    if (run == 1) {
      if (!send_one(to, *datagrams[next])) break;
      ++next;
      continue;
    }
    bool done = false;
    try {
      done = socket_->sendto_segmented(to.address, to.port, std::span(datagrams).subspan(next, run));
    } catch (const socket::segmentation_unsupported_e&) {
      udp_log.log("UDP segmentation refused, sending datagrams one by one");
      segmenting_ = false;
      continue;
    }
    rpt_module->change(socket_->descriptor(), done ? 0 : 3);
    if (!done) break;
    next += run;
  }
  return next - from;
}

bool udp_handler::send_datagrams(const iaddr& to, const std::vector<const std::string*>& datagrams) {
  global_guard guard;
  if (socket_.empty()) throw error_20005("vora::udp_handler::sendto");
  const size_t sent = queue_.empty() ? send_now(to, datagrams, 0) : 0;
  // Copied only when they have to wait.
  for (size_t i = sent; i < datagrams.size(); ++i) queue_.push_back({to, *datagrams[i]});
  return queue_.empty() || flush();
}

bool udp_handler::flush() {
  global_guard guard;
  if (socket_.empty()) throw error_20005("vora::udp_handler::flush");
  while (!queue_.empty()) {
    if (!send_one(queue_.front().to, queue_.front().bytes)) return false;
    queue_.pop_front();
  }
  return true;
}

void udp_handler::close() {
  global_guard guard;
  queue_.clear();
  if (!socket_.empty()) {
    const object<socket> gone = std::move(socket_);
    try {
      rpt_module->remove(gone->descriptor());
    } catch (...) {
      // Never registered (start failed or was not called).
    }
  }
  sink_.reset();
}

void udp_handler::event(SOCKET) {
  global_guard guard;
  if (socket_.empty()) return;
  // Held through the call: a handler may close this endpoint and with it
  // drop the last handles of the engine and of this object.
  const object<rptModuleSink> self(this);
  const bool was_waiting = !queue_.empty();
  if (flush() && was_waiting && !sink_.empty()) {
    const object<udp_handler_sink> sink = sink_;
    sink->on_drained();
  }
  // Everything waiting is drained per readable; one receive may bring several
  // datagrams that arrived joined.
  iaddr sender;
  while (!socket_.empty()) {
    const object<socket> s = socket_;
    std::vector<std::string> datagrams;
    if (!s->receive_datagrams(datagrams, &sender, max_datagram)) return;
    // A handler may close this endpoint meanwhile.
    for (std::string& datagram : datagrams) {
      if (socket_.empty()) return;
      if (sink_.empty()) continue;
      const object<udp_handler_sink> sink = sink_;
      sink->on_packet(sender, std::move(datagram));
    }
  }
}

iaddr udp_handler::local_address() const {
  global_guard guard;
  if (socket_.empty()) throw error_20005("vora::udp_handler::local_address");
  sockaddr_in bound{};
  int length = sizeof bound;
  if (::getsockname(socket_->descriptor(), reinterpret_cast<sockaddr*>(&bound), &length) == SOCKET_ERROR)
    throw socket_failure("vora::udp_handler::local_address", "getsockname");
  return iaddr(ntohl(bound.sin_addr.s_addr), ntohs(bound.sin_port));
}

}  // namespace vora
