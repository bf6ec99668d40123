/*
 * Supplies the network tests with a started library, loopback sockets, a sink that records events,
 * bounded waits and repeatable test data. The socket helpers build on one another: connected_pair
 * opens a listener, connects to it and accepts the other end. The sink guards its records with a
 * mutex, so a test can read them while a transport reports from another thread.
 */
#include "tests/net/support/net_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <thread>

#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-init.h"

namespace nettest {

void start_library() {
  // A local static is constructed on the first call only, even with several threads, and lives
  // until the process exits.
  static vora::init library;
  (void)library;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it gets at least one try even with a limit of
  // zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool wait_for_poller_rounds(int rounds) {
  // A socket that is always writable: each cycle reports it once.
  class round_counter : public rptModuleSink {
   public:
    std::atomic<int> rounds{0};
    void event(SOCKET) override { ++rounds; }
  };
  socket_pair pair = connected_pair();
  auto* counter = new round_counter;
  // Holds the counter for the whole wait; the raw pointer is only there to read its rounds.
  vora::object<rptModuleSink> handle(counter);
  rpt_module->add_sink(pair.client->descriptor(), handle, 3);
  const bool done = wait_until([&] { return counter->rounds >= rounds; });
  // Taken out of the poller before the pair goes out of scope, so that it does not keep polling a
  // closed descriptor.
  rpt_module->remove(pair.client->descriptor());
  return done;
}

void recording_sink::received(const std::string& data) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (keep_data_) data_ += data;
    data_size_ += data.size();
    events_.push_back(kind::received);
  }
  // Called after the lock is released, because the mutex is not recursive and a callback that
  // reads data() would deadlock. The callback itself is read without the lock, so set it before
  // reports can arrive.
  if (on_received) on_received(data);
}

void recording_sink::broken() {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(kind::broken);
}

void recording_sink::writable() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(kind::writable);
  }
  if (on_writable) on_writable();
}

std::string recording_sink::data() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return data_;
}

void recording_sink::count_only() {
  std::lock_guard<std::mutex> hold(mutex_);
  keep_data_ = false;
}

size_t recording_sink::data_size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return data_size_;
}

int recording_sink::broken_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  int n = 0;
  for (kind k : events_) n += k == kind::broken;
  return n;
}

int recording_sink::writable_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  int n = 0;
  for (kind k : events_) n += k == kind::writable;
  return n;
}

bool recording_sink::anything_after_broken() const {
  std::lock_guard<std::mutex> hold(mutex_);
  bool seen = false;
  // The check comes before the update, so the broken event itself does not count but whatever
  // follows does: received, broken gives false, and received, broken, broken gives true.
  for (kind k : events_) {
    if (seen) return true;
    seen = k == kind::broken;
  }
  return false;
}

std::vector<recording_sink::kind> recording_sink::events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

uint16_t bound_port(const vora::socket& s) {
  sockaddr_in a{};
  int length = sizeof a;
  if (getsockname(s.descriptor(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw vora::socket_failure("bound_port", "getsockname");
  return ntohs(a.sin_port);
}

vora::object<vora::socket> listening_socket(uint16_t& port) {
  vora::object<vora::socket> s(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, 0), true));
  s->listen(16);
  // The socket asked for port 0, so the number can be read only after listen.
  port = bound_port(*s.get());
  return s;
}

vora::object<vora::socket> accept_socket(vora::socket& listener) {
  SOCKET accepted = ::accept(listener.descriptor(), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) throw vora::socket_failure("accept_socket", "accept");
  // The library has no accepting side; a fresh socket object takes over the
  // accepted connection under its own descriptor number.
  vora::object<vora::socket> s(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, 0), true));
  ::dup2(static_cast<int>(accepted), static_cast<int>(s->descriptor()));
  ::closesocket(accepted);
  return s;
}

socket_pair connected_pair() {
  uint16_t port = 0;
  vora::object<vora::socket> listener = listening_socket(port);
  socket_pair pair;
  pair.client = vora::object<vora::socket>(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, port), true));
  // One thread is enough: the system completes the connection through the listener's queue before
  // accept is called. The listener closes on return and the accepted connection stays up.
  pair.client->connect_with_timeout(10);
  pair.server = accept_socket(*listener.get());
  return pair;
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // High half first, so a byte of 0x4f becomes "4f".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string pattern_bytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The added 1 makes seed 0 start from 1; from a state of 0 the shifts below would give nothing
  // but zero bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

bool is_nonblocking(SOCKET s) { return (::fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK) != 0; }

void set_receive_buffer(SOCKET s, int bytes) {
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

int code_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const vora::exception& e) {
    // Exceptions of other types pass through to the caller.
    return e.code();
  }
  return 0;
}

kstd::error_frame frame_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const kstd::exception& e) {
    if (e.frames().size() == 1) return e.frames()[0];
  }
  ADD_FAILURE() << "no kstd::exception with one frame";
  return {};
}

}  // namespace nettest
