#include "vora-rpt/net/rptmodule.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel/unique_fd.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"

rptModule* rpt_module = nullptr;

namespace {

using vora::error_20005;

constexpr rptModule::interest no_interest{false, false, false};

// The registry's numbers that the kernel can be asked about.
bool descriptor_of(SOCKET s, int& fd) {
  if (s > static_cast<SOCKET>(INT32_MAX)) return false;
  fd = static_cast<int>(s);
  return true;
}

// Errors and hang-ups are always reported, as the layer's select reports
// them among the readable and exceptional sockets.
uint32_t events_of(rptModule::interest wanted) {
  return (wanted.read ? EPOLLIN : 0u) | (wanted.write ? EPOLLOUT : 0u) | (wanted.except ? EPOLLPRI : 0u);
}

}  // namespace

// The kernel's readiness list of the poller's descriptors, and an eventfd
// that ends a wait for the poller's own reasons (stopping, a descriptor that
// cannot be watched). A SOCKET of the layer is the descriptor number itself,
// so epoll watches it directly. Interest changes need no wake: an epoll_ctl
// reaches a wait in progress.
class rptModule::readiness {
 public:
  readiness()
      : poll_(::epoll_create1(EPOLL_CLOEXEC)),
        wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        reported_(max_sockets + 1) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = wake_key;
    if (!poll_ || !wake_ || ::epoll_ctl(poll_.get(), EPOLL_CTL_ADD, wake_.get(), &e) != 0) {
      const std::string reason = std::system_category().message(errno);
      throw vora::exception("rptModule::rptModule", 20004, nullptr, "the poller's epoll set failed: " + reason);
    }
  }

  // Adds the descriptor, or changes what it is watched for when the kernel
  // already holds it; false (errno set) when the kernel refuses it.
  bool watch(SOCKET descriptor, interest wanted, bool held) {
    int fd = -1;
    if (!descriptor_of(descriptor, fd) || fd == wake_.get()) {
      errno = EBADF;
      return false;
    }
    epoll_event e{};
    e.events = events_of(wanted);
    e.data.u64 = descriptor;
    if (::epoll_ctl(poll_.get(), held ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e) == 0) return true;
    // A closed number leaves the kernel's list by itself; one that is
    // there already is changed instead.
    if (held && errno == ENOENT) return ::epoll_ctl(poll_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
    if (!held && errno == EEXIST) return ::epoll_ctl(poll_.get(), EPOLL_CTL_MOD, fd, &e) == 0;
    return false;
  }

  // A descriptor already closed has left by itself.
  void forget(SOCKET descriptor) {
    int fd = -1;
    if (descriptor_of(descriptor, fd) && fd != wake_.get()) {
      ::epoll_ctl(poll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    }
  }

  // A wake that no wait has taken yet ends the next one at once.
  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }

  // Waits at most timeout_ms (-1: until something is ready); the count of
  // reports, negative on failure with the reason in error().
  int wait(int timeout_ms) {
    const int count =
        ::epoll_wait(poll_.get(), reported_.data(), static_cast<int>(reported_.size()), timeout_ms);
    if (count >= 0) return count;
    if (errno == EINTR) return 0;
    error_ = errno;
    return count;
  }
  int error() const { return error_; }

  // Calls take(descriptor) for each socket the last wait reported; takes a
  // wake that was reported.
  template <typename Take>
  void take_reported(int count, Take take) {
    for (int i = 0; i < count; ++i) {
      const uint64_t key = reported_[static_cast<size_t>(i)].data.u64;
      if (key == wake_key) {
        uint64_t wakes;
        [[maybe_unused]] ssize_t read = ::read(wake_.get(), &wakes, sizeof wakes);
      } else {
        take(static_cast<SOCKET>(key));
      }
    }
  }

 private:
  // INVALID_SOCKET: never a watched descriptor.
  static constexpr uint64_t wake_key = ~uint64_t{0};

  orx::platform::unique_fd poll_;
  orx::platform::unique_fd wake_;
  std::vector<epoll_event> reported_;
  int error_ = 0;
};

rptModuleSink::~rptModuleSink() = default;

rptModule::rptModule() : vora::thread(false, "", 0), readiness_(std::make_unique<readiness>()) { detach(); }

rptModule::~rptModule() {
  {
    vora::global_guard hold;
    running_ = false;
    readiness_->wake();
  }
  synchronize();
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
  watch(descriptor, no_interest, interest_mask(entry.state));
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
  const interest before = interest_mask(found->second.state);
  found->second.state = state;
  watch(descriptor, before, interest_mask(state));
}

void rptModule::remove(SOCKET descriptor) {
  vora::global_guard hold;
  ready_.erase(descriptor);
  auto found = registry_.find(descriptor);
  if (found == registry_.end()) throw error_20005("rptModule::remove");
  watch(descriptor, interest_mask(found->second.state), no_interest);
  // The entry's sink handle is released after the map no longer holds it.
  sink_entry gone = std::move(found->second);
  registry_.erase(found);
  // A stopping poller ends once nothing is registered.
  if (!running_ && registry_.empty()) readiness_->wake();
}

void rptModule::watch(SOCKET descriptor, interest before, interest after) {
  if (before == after) return;
  const bool was_unwatched = unwatched_.erase(descriptor) != 0;
  const bool held = before.any() && !was_unwatched;
  if (!after.any()) {
    if (held) readiness_->forget(descriptor);
    return;
  }
  if (readiness_->watch(descriptor, after, held)) return;
  const int reason = errno;
  vora::log_channel("socket poller", true)
      .log("descriptor %1% cannot be watched (%2%); it is dispatched on every cycle",
           static_cast<unsigned long long>(descriptor), std::system_category().message(reason));
  unwatched_.insert(descriptor);
  // A wait without a time-out would not see it.
  readiness_->wake();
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

void rptModule::collect_ready(int reported) {
  // What was removed from the registry since the wait ended is left out.
  readiness_->take_reported(reported, [this](SOCKET descriptor) {
    if (registry_.count(descriptor) != 0) ready_.insert(descriptor);
  });
  ready_.insert(unwatched_.begin(), unwatched_.end());
}

void rptModule::run() {
  const vora::log_channel log("socket poller", true);
  vora::push_thread_context("rptModule::run");
  for (;;) {
    int timeout_ms;
    {
      vora::global_guard hold;
      if (!running_ && registry_.empty()) {
        vora::pop_thread_context();
        return;
      }
      // Nothing is timed: an idle poller sleeps until a socket or a wake
      // ends its wait.
      timeout_ms = unwatched_.empty() ? -1 : 0;
    }
    const int reported = readiness_->wait(timeout_ms);
    if (reported < 0) {
      log.log("general error, waiting a bit... (last system error: %1%)",
              std::system_category().message(readiness_->error()));
      // Real time, not the layer's Sleep: a test that stops the layer's
      // clock must not count the poller among its sleeping threads.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    vora::global_guard hold;
    collect_ready(reported > 0 ? reported : 0);
    while (!ready_.empty()) {
      std::vector<SOCKET> batch(ready_.begin(), ready_.end());
      ready_.clear();
      for (size_t i = batch.size(); i > 1; --i) std::swap(batch[i - 1], batch[static_cast<size_t>(crt_rand()) % i]);
      for (SOCKET descriptor : batch) dispatch_event(descriptor);
    }
  }
}

void init_rpt_module() { rpt_module = new rptModule(); }
