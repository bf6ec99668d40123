/*
 * Joins two transports by raw back pointers, so a send on one end runs the other end's sink before
 * it returns. deliver and peer_closed take no lock themselves and rely on the caller's global
 * guard. Whichever end goes first clears both pointers, so neither is left pointing at a dead
 * object.
 */
#include "tests/conn/support/memory_pipe.h"

#include "vora-rpt/core/vora-lock.h"

namespace conntest {

std::pair<vora::object<memory_end>, vora::object<memory_end>> memory_end::make_pair() {
  vora::object<memory_end> first(new memory_end), second(new memory_end);
  first->peer_ = second.get();
  second->peer_ = first.get();
  return {first, second};
}

void memory_end::send(const std::string& data) {
  vora::global_guard guard;
  if (!open_ || peer_ == nullptr) {
    throw vora::exception("memory_end::send", 20005, nullptr, __FILE__, __LINE__, "memory_end::send");
  }
  vora::object<memory_end> peer(peer_);
  peer->deliver(data);
}

void memory_end::deliver(const std::string& data) {
  vora::object<rptTransportSink> sink = sink_;
  if (open_ && !sink.empty()) sink->received(data);
}

void memory_end::close() {
  vora::global_guard guard;
  if (!open_) return;
  open_ = false;
  sink_.reset();
  if (peer_ != nullptr) {
    vora::object<memory_end> peer(peer_);
    peer_->peer_ = nullptr;
    peer_ = nullptr;
    peer->peer_closed();
  }
}

void memory_end::sever() {
  vora::global_guard guard;
  // A sink's broken may drop the last outside handle, so this one keeps the object alive until
  // peer_closed returns.
  vora::object<memory_end> self(this);
  if (peer_ != nullptr) {
    vora::object<memory_end> peer(peer_);
    peer_->peer_ = nullptr;
    peer_ = nullptr;
    peer->peer_closed();
  }
  peer_closed();
}

void memory_end::peer_closed() {
  open_ = false;
  // Emptying sink_ first means that a nested or repeated call finds no sink to tell, so broken is
  // not delivered twice.
  vora::object<rptTransportSink> sink = std::exchange(sink_, vora::object<rptTransportSink>());
  if (!sink.empty()) sink->broken();
}

memory_end::~memory_end() {
  vora::global_guard guard;
  if (peer_ != nullptr) peer_->peer_ = nullptr;
}

void memory_end::set_sink(vora::object<rptTransportSink> sink) {
  vora::global_guard guard;
  sink_ = std::move(sink);
}

}  // namespace conntest
