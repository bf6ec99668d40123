#include "vora-rpt/net/rptmodule.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"

rptModule* rpt_module = nullptr;

namespace {

using vora::error_20005;

// A non-blocking UDP socket on loopback, connected to itself.
SOCKET make_wake_socket() {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof self;
  u_long non_blocking = 1;
  if (::bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) == SOCKET_ERROR ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) == SOCKET_ERROR ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) == SOCKET_ERROR ||
      ::ioctlsocket(s, FIONBIO, &non_blocking) == SOCKET_ERROR) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

std::string last_socket_error_text() {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(WSAGetLastError()), 0, text, sizeof text, nullptr);
  return text;
}

}  // namespace

rptModuleSink::~rptModuleSink() = default;

rptModule::rptModule()
    : vora::thread(false, "", 0),
      read_set_(new fd_set),
      write_set_(new fd_set),
      except_set_(new fd_set),
      wake_socket_(make_wake_socket()) {
  FD_ZERO(read_set_.get());
  FD_ZERO(write_set_.get());
  FD_ZERO(except_set_.get());
  detach();
}

rptModule::~rptModule() {
  {
    vora::global_guard hold;
    running_ = false;
    wake_waiting_select();
  }
  synchronize();
  if (wake_socket_ != INVALID_SOCKET) ::closesocket(wake_socket_);
}

void rptModule::wake_waiting_select() {
  if (!selecting_ || wake_sent_ || wake_socket_ == INVALID_SOCKET) return;
  if (GetCurrentThreadId() == poller_thread_id_) return;
  wake_sent_ = true;
  // A full buffer already holds a wake.
  ::send(wake_socket_, "w", 1, 0);
}

void rptModule::drain_wake_socket() {
  char bytes[64];
  while (::recv(wake_socket_, bytes, sizeof bytes, 0) > 0) {
  }
}

rptModule::interest rptModule::interest_mask(int32_t state) {
  if (state == 0 || state == 1) return {true, false, true};
  if (state == 2 || state == 3) return {true, true, true};
  return {false, false, false};
}

void rptModule::add(SOCKET descriptor, const sink_entry& entry) {
  vora::global_guard hold;
  if (registry_.size() >= max_sockets || registry_.count(descriptor) != 0) throw error_20005("rptModule::add");
  registry_.emplace(descriptor, entry);
  if (interest_mask(entry.state).any()) wake_waiting_select();
}

void rptModule::add_sink(SOCKET descriptor, vora::object<rptModuleSink> sink, int32_t state) {
  sink_entry entry;
  entry.sink = sink;
  entry.state = state;
  add(descriptor, entry);
}

void rptModule::change(SOCKET descriptor, int32_t state) {
  vora::global_guard hold;
  auto found = registry_.find(descriptor);
  if (found == registry_.end()) throw error_20005("rptModule::change");
  const interest before = interest_mask(found->second.state), after = interest_mask(state);
  found->second.state = state;
  if ((after.read && !before.read) || (after.write && !before.write) || (after.except && !before.except)) {
    wake_waiting_select();
  }
}

void rptModule::remove(SOCKET descriptor) {
  vora::global_guard hold;
  ready_.erase(descriptor);
  auto found = registry_.find(descriptor);
  if (found == registry_.end()) throw error_20005("rptModule::remove");
  // The entry's sink handle is released after the map no longer holds it.
  sink_entry gone = std::move(found->second);
  registry_.erase(found);
}

bool rptModule::is_registered(SOCKET descriptor) {
  vora::global_guard hold;
  return registry_.count(descriptor) != 0;
}

bool rptModule::state_of(SOCKET descriptor, int32_t& state) {
  vora::global_guard hold;
  auto found = registry_.find(descriptor);
  if (found == registry_.end()) return false;
  state = found->second.state;
  return true;
}

size_t rptModule::registered_count() {
  vora::global_guard hold;
  return registry_.size();
}

bool rptModule::send_or_wait(vora::object<vora::socket> socket, const std::string& bytes, rptModule* poller) {
  bool done = socket->send(bytes);
  poller->change(socket->descriptor(), done ? 0 : 3);
  return done;
}

bool rptModule::sendto_or_wait(vora::object<vora::socket> socket, uint32_t address, uint16_t port,
                               const std::string& bytes, rptModule* poller) {
  bool done = socket->sendto(address, port, bytes);
  poller->change(socket->descriptor(), done ? 0 : 3);
  return done;
}

void rptModule::dispatch_event(SOCKET descriptor) {
  vora::object<rptModuleSink> sink;
  {
    auto found = registry_.find(descriptor);
    if (found == registry_.end()) return;
    sink = found->second.sink;
  }
  if (sink.empty()) return;
  // An owner's failure must not end the thread that serves every socket.
  try {
    sink->event(descriptor);
  } catch (const vora::exception& e) {
    vora::log_channel("socket poller", true).log("event of descriptor %1% failed: %2%",
                                                 static_cast<unsigned long long>(descriptor), e.description());
  } catch (const std::exception& e) {
    vora::log_channel("socket poller", true).log("event of descriptor %1% failed: %2%",
                                                 static_cast<unsigned long long>(descriptor), e.what());
  } catch (...) {
    vora::log_channel("socket poller", true).log("event of descriptor %1% failed",
                                                 static_cast<unsigned long long>(descriptor));
  }
}

bool rptModule::fill_sets() {
  FD_ZERO(read_set_.get());
  FD_ZERO(write_set_.get());
  FD_ZERO(except_set_.get());
  // Registry keys are unique, so entries go straight in without FD_SET's
  // search; a full set takes no more.
  auto put = [](fd_set* set, SOCKET descriptor) {
    if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = descriptor;
  };
  bool any = false;
  // The wake socket goes first, so a full set never leaves it out.
  if (wake_socket_ != INVALID_SOCKET) put(read_set_.get(), wake_socket_);
  for (const auto& [descriptor, entry] : registry_) {
    interest wanted = interest_mask(entry.state);
    if (!wanted.any()) continue;
    if (wanted.read) put(read_set_.get(), descriptor);
    if (wanted.write) put(write_set_.get(), descriptor);
    if (wanted.except) put(except_set_.get(), descriptor);
    any = true;
  }
  return any;
}

void rptModule::collect_ready() {
  // The sets now hold only what select reported; what was removed from the
  // registry meanwhile is left out.
  for (const fd_set* set : {read_set_.get(), write_set_.get(), except_set_.get()}) {
    for (u_int i = 0; i < set->fd_count; ++i) {
      if (set->fd_array[i] == wake_socket_) {
        drain_wake_socket();
      } else if (registry_.count(set->fd_array[i]) != 0) {
        ready_.insert(set->fd_array[i]);
      }
    }
  }
}

void rptModule::run() {
  const vora::log_channel log("socket poller", true);
  vora::push_thread_context("rptModule::run");
  {
    vora::global_guard hold;
    poller_thread_id_ = GetCurrentThreadId();
  }
  for (;;) {
    bool wait_on_sockets;
    {
      vora::global_guard hold;
      if (!running_ && registry_.empty()) {
        vora::pop_thread_context();
        return;
      }
      wait_on_sockets = fill_sets();
      selecting_ = wait_on_sockets;
      wake_sent_ = false;
    }
    int count = 0;
    if (wait_on_sockets) {
      TIMEVAL timeout{0, 100000};
      count = ::select(0, read_set_.get(), write_set_.get(), except_set_.get(), &timeout);
      vora::global_guard hold;
      selecting_ = false;
    } else {
      // Real time, not the layer's Sleep: a test that stops the layer's clock
      // would otherwise count the idle poller among its sleeping threads.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (count < 0) {
      log.log("general error, waiting a bit... (last system error: %1%)", last_socket_error_text());
      Sleep(500);
    }
    vora::global_guard hold;
    if (count > 0) collect_ready();
    while (!ready_.empty()) {
      std::vector<SOCKET> batch(ready_.begin(), ready_.end());
      ready_.clear();
      for (size_t i = batch.size(); i > 1; --i) std::swap(batch[i - 1], batch[static_cast<size_t>(crt_rand()) % i]);
      for (SOCKET descriptor : batch) dispatch_event(descriptor);
    }
  }
}

void init_rpt_module() { rpt_module = new rptModule(); }
