#include "vora-rpt/net/vora-udp-handler.h"

#include <utility>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"

namespace vora {

udp_handler::udp_handler(const iaddr& local) : socket_(new socket(socket::udp, local, true)) {
  socket_->set_nonblocking(true);
  socket_->listen(128);
  int size = receive_buffer;
  // Best effort: a smaller buffer only means more loss under bursts.
  ::setsockopt(socket_->descriptor(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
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
  // Everything waiting is drained per readable, one datagram per receive. A
  // batched receive (recvmmsg) would save only the system call's entry and
  // exit, a few percent of a datagram's cost on loopback beside the kernel's
  // own work per datagram, and the socket layer has no such call.
  std::string datagram;
  iaddr sender;
  while (!socket_.empty()) {
    const object<socket> s = socket_;
    if (!s->receive(datagram, &sender, max_datagram)) return;
    if (sink_.empty()) continue;
    const object<udp_handler_sink> sink = sink_;
    sink->on_packet(sender, std::move(datagram));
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
