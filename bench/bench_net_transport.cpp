// Loopback throughput of the TCP transport and of TLS over it, each against a
// plain blocking TCP copy measured in the same run (and TLS against openssl
// s_server / s_client moving as many bytes, for 16 MiB and 256 MiB, the
// larger also against the smaller's rate), and the poller's dispatch cost
// with 1,000 idle sockets registered.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-init.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-ssl.h"

// Sets up loopback TCP pairs and drives data through them with two sinks: pump_sink sends a chunk
// on each writable call, and counting_sink adds up what reaches the far end and wakes the
// benchmark thread at its target. An iteration first arms the counter with expect, then starts
// sending under vora::global_guard, and waits with the guard released. The TLS run puts an rptSSL
// between sink and socket on both sides and gives the handshake time to finish before the clock
// starts. The rates to compare with are measured before the timed loop.
extern char** environ;

using vora::object;

namespace {

constexpr size_t total_bytes = 32u << 20;
// TLS is measured at both sizes in one run: a transfer must not slow down as
// it grows.
constexpr int64_t small_tls_transfer = 16 << 20;
// 268,435,456, which still fits the int the shift is computed in; 2048 << 20 would not.
constexpr int64_t large_tls_transfer = 256 << 20;
// Transfer sizes must be whole multiples of this: pump_sink takes a full chunk off an unsigned
// count and stops at exactly 0, so a remainder would wrap around. 32 MiB is 512 chunks, 256 MiB is
// 4,096.
constexpr size_t chunk_bytes = 64u << 10;

// The function-local static is built on the first call and lives until the process exits, so one
// library instance serves all benchmarks here.
void start_library() { static vora::init library; }

struct socket_pair {
  object<vora::socket> client, server;
};

// Port 0 lets the system pick a free port, which getsockname reads back for the client. Closing
// the accepted number after dup2 leaves the connection open through its duplicate.
socket_pair connected_pair() {
  object<vora::socket> listener(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, 0), true));
  listener->listen(4);
  sockaddr_in a{};
  int length = sizeof a;
  getsockname(listener->descriptor(), reinterpret_cast<sockaddr*>(&a), &length);
  socket_pair p;
  p.client = object<vora::socket>(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, ntohs(a.sin_port)), true));
  p.client->connect_with_timeout(10);
  // The kernel completes the handshake into the listen backlog, which is why one thread can finish
  // the connect above before it accepts.
  SOCKET accepted = ::accept(listener->descriptor(), nullptr, nullptr);
  // The library has no accepting side: a fresh socket object takes over the
  // accepted connection under its own descriptor number.
  p.server = object<vora::socket>(new vora::socket(vora::socket::tcp, vora::iaddr(0x7f000001u, 0), true));
  ::dup2(static_cast<int>(accepted), static_cast<int>(p.server->descriptor()));
  ::closesocket(accepted);
  return p;
}

// Bytes per second of a plain blocking copy over loopback.
double plain_copy_rate(size_t transfer_bytes = total_bytes) {
  socket_pair p = connected_pair();
  std::string chunk(chunk_bytes, 'x');
  auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    std::vector<char> buffer(chunk_bytes);
    size_t got = 0;
    while (got < transfer_bytes) {
      int n = ::recv(p.server->descriptor(), buffer.data(), static_cast<int>(buffer.size()), 0);
      if (n <= 0) break;
      // recv may return less than a full buffer, so progress is counted in bytes received, not in
      // calls.
      got += static_cast<size_t>(n);
    }
  });
  for (size_t sent = 0; sent < transfer_bytes; sent += chunk_bytes)
    ::send(p.client->descriptor(), chunk.data(), static_cast<int>(chunk.size()), 0);
  // The clock is read after the join, so the time runs to the last byte received and not merely to
  // the last one handed to the kernel.
  reader.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(transfer_bytes) / seconds;
}

// Counts what arrives and wakes a waiter at a target.
class counting_sink : public rptTransportSink {
 public:
  // Runs on another thread than the benchmark's, which is asleep in wait; hence the mutex around
  // the counts.
  void received(const std::string& data) override {
    std::lock_guard<std::mutex> hold(mutex_);
    got_ += data.size();
    if (got_ >= target_) done_.notify_all();
  }
  void broken() override {}
  void writable() override {}
  // Must come before the first byte of a transfer is sent: it sets the count back to 0, and bytes
  // that had already arrived would be lost from it.
  void expect(size_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    got_ = 0;
    target_ = bytes;
  }
  // The predicate is tested before sleeping, so a target reached before this call is not missed.
  // Returns false if 60 seconds pass short of the target.
  bool wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    return done_.wait_for(hold, std::chrono::seconds(60), [&] { return got_ >= target_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  size_t got_ = 0, target_ = 0;
};

// Sends the next chunk on each writable until the total has left; the loop
// keeps a send's own writable from nesting.
class pump_sink : public rptTransportSink {
 public:
  void received(const std::string&) override {}
  void broken() override {}
  // A send that calls writable from inside itself finds pumping_ set, notes more_ and returns, and
  // the loop sends the next chunk. Without this a 256 MiB transfer could nest 4,096 calls deep. If
  // send returns without such a call, the loop ends and a later writable resumes it.
  void writable() override {
    if (pumping_) {
      more_ = true;
      return;
    }
    pumping_ = true;
    do {
      more_ = false;
      // more_ was cleared just above, so leaving here keeps a finished pump idle until the next
      // begin.
      if (left_ == 0) break;
      left_ -= chunk_.size();
      transport_->send(chunk_);
    } while (more_);
    pumping_ = false;
  }
  // Sets the count before the first writable, which sends the first chunk at once on the caller's
  // thread.
  void begin(object<rptTransport> transport, size_t total) {
    transport_ = transport;
    left_ = total;
    writable();
  }
  // Lets go of the transport, which was itself given this pump as its sink. With left_ at 0, a
  // later writable breaks out before it touches the empty handle.
  void stop() { transport_.reset(); }

 private:
  object<rptTransport> transport_;
  std::string chunk_ = std::string(chunk_bytes, 'y');
  size_t left_ = 0;
  bool pumping_ = false, more_ = false;
};

void BM_RptSocketThroughput(benchmark::State& state) {
  start_library();
  const double plain = plain_copy_rate();
  socket_pair p = connected_pair();
  // The raw pointer stays beside the owning handle because begin and stop are not part of the
  // rptTransportSink interface.
  auto* pump = new pump_sink;
  object<rptTransportSink> pump_handle(pump);
  auto* counter = new counting_sink;
  object<rptTransportSink> counter_handle(counter);
  object<vora::rptSocket> sender(new vora::rptSocket), receiver(new vora::rptSocket);
  {
    vora::global_guard hold;
    sender->start(pump_handle, p.client);
    receiver->start(counter_handle, p.server);
  }
  double seconds = 0;
  for (auto _ : state) {
    counter->expect(total_bytes);
    auto start = std::chrono::steady_clock::now();
    {
      vora::global_guard hold;
      pump->begin(object<rptTransport>(sender), total_bytes);
    }
    if (!counter->wait()) state.SkipWithError("transfer stalled");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes));
  // Uses the seconds summed here, from begin to the counter's wake-up. Five iterations move 160
  // MiB; in 0.2 s that is 800 MiB/s, and against a plain 1,600 MiB/s the ratio is 0.5.
  state.counters["ratio_to_plain_tcp"] = static_cast<double>(state.iterations() * total_bytes) / seconds / plain;
  vora::global_guard hold;
  pump->stop();
  sender->close();
  receiver->close();
}
// Real time, because the receiving work runs on other threads and this thread's CPU time would
// leave it out.
BENCHMARK(BM_RptSocketThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A self-signed certificate for "localhost" in a temporary folder.
struct test_certificate {
  std::string dir, cert, key;
  test_certificate() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orx-bench-XXXXXX";
    dir = mkdtemp(pattern);
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which the extension below requires.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from a minute ago until a day ahead, so a small clock difference does not make it not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate self-signed and lets the client load the
    // same file as its trusted CA.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
    // X509_add_ext stores a copy, so the extension is still ours to free.
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last: the signature covers the fields set above, and a later change would
    // invalidate it.
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pkey);
  }
  // The files go first, since rmdir removes only an empty folder.
  ~test_certificate() {
    std::remove(cert.c_str());
    std::remove(key.c_str());
    ::rmdir(dir.c_str());
  }
};

// Bytes per second of s_client feeding a file to s_server, or 0.
double openssl_tools_rate(const test_certificate& certificate, size_t transfer_bytes) {
  const std::string data = certificate.dir + "/data.bin";
  {
    std::ofstream out(data, std::ios::binary);
    std::string chunk(chunk_bytes, 'z');
    for (size_t n = 0; n < transfer_bytes; n += chunk_bytes) out << chunk;
  }
  // Binds a throwaway socket to port 0 to learn a free port, then closes it so that s_server can
  // bind that number.
  SOCKET probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int length = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
  closesocket(probe);
  const std::string port = std::to_string(ntohs(a.sin_port));

  // Standard input from a file or a descriptor, output to a descriptor
  // (or /dev/null), errors to /dev/null.
  auto spawn = [](std::vector<std::string> args, const std::string& in_file, int in_fd, int out_fd) {
    // The pointers lead into args, the lambda's own copy, which outlives the spawn call; the list
    // must end in a null pointer.
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) {
      // dup2 in the child yields a descriptor without the close-on-exec flag, so the pipe end
      // survives as standard input while the O_CLOEXEC original closes.
      posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
    }
    if (out_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno; callers see a failure as -1.
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  // Listening shows in /proc/net/tcp as state 0A on the port.
  auto listening = [&] {
    // Reading the table avoids a trial connection, which would use up the single one that -naccept
    // 1 allows.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char hex[8];
    // Ports appear there as four upper-case hex digits after the address: 8080 is matched as
    // ":1F90", 443 as ":01BB".
    std::snprintf(hex, sizeof hex, ":%04X", static_cast<unsigned>(std::stoi(port)));
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st;
      fields >> slot >> local >> remote >> st;
      if (local.size() >= 5 && local.compare(local.size() - 5, 5, hex) == 0 && st == "0A") return true;
    }
    return false;
  };
  // s_server's standard input stays open (at its end s_server would stop
  // reading the connection), and what it prints is what it received: the
  // time runs from its first output byte to its last.
  int server_in[2], server_out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of both children. The parent also closes its copies
  // of the server's ends after the spawn, so that server_out reports end of file once the server
  // exits.
  if (::pipe2(server_in, O_CLOEXEC) != 0) return 0;
  if (::pipe2(server_out, O_CLOEXEC) != 0) {
    ::close(server_in[0]);
    ::close(server_in[1]);
    return 0;
  }
  pid_t server = spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + port, "-cert", certificate.cert, "-key",
                        certificate.key, "-naccept", "1", "-quiet"},
                       "", server_in[0], server_out[1]);
  ::close(server_in[0]);
  ::close(server_out[1]);
  double seconds = 0;
  size_t received = 0;
  pid_t client = -1;
  if (server >= 0) {
    // Waits at most about 2 seconds, 200 sleeps of 10 ms, for the server to listen.
    for (int i = 0; i < 200 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With -quiet alone s_client would stay connected after its input ends; -no_ign_eof makes it
    // finish there, which the waitpid below relies on.
    client = spawn({"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-quiet", "-no_ign_eof"}, data, -1, -1);
    std::vector<char> buffer(chunk_bytes);
    std::chrono::steady_clock::time_point first{};
    while (received < transfer_bytes) {
      pollfd readable{server_out[0], POLLIN, 0};
      // Bounds each wait at 60 seconds; a timeout (0) and an error (-1) both end the loop with
      // received short of the target.
      if (::poll(&readable, 1, 60000) <= 0) break;
      const ssize_t n = ::read(server_out[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      if (received == 0) first = std::chrono::steady_clock::now();
      received += static_cast<size_t>(n);
    }
    // If nothing arrived, first is still the clock's epoch and this value means nothing, but the
    // received test in the return turns that case into 0.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    if (client > 0) waitpid(client, nullptr, 0);
    // The server may have exited already; its pid still belongs to it until the waitpid below
    // collects it.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  ::close(server_in[1]);
  ::close(server_out[0]);
  std::remove(data.c_str());
  return client > 0 && received >= transfer_bytes && seconds > 0 ? static_cast<double>(transfer_bytes) / seconds : 0;
}

void BM_RptSslOverRptSocketThroughput(benchmark::State& state) {
  start_library();
  const auto transfer_bytes = static_cast<size_t>(state.range(0));
  test_certificate certificate;
  const double plain = plain_copy_rate(transfer_bytes);
  const double tools = openssl_tools_rate(certificate, transfer_bytes);
  object<vora::ssl_ctx> server_context(new vora::ssl_ctx(true));
  server_context->set_cert(certificate.cert, certificate.key, "");
  server_context->set_verify(false);
  object<vora::ssl_ctx> client_context(new vora::ssl_ctx(false));
  // The client trusts the server's own certificate as its CA and is given "localhost" as the name,
  // matching the certificate's alternative name.
  client_context->set_trusted_ca(certificate.cert);

  socket_pair p = connected_pair();
  auto* pump = new pump_sink;
  object<rptTransportSink> pump_handle(pump);
  auto* counter = new counting_sink;
  object<rptTransportSink> counter_handle(counter);
  // Path of the data: pump, client rptSSL, client_tcp, loopback, server_tcp, server rptSSL,
  // counter. Each rptSSL serves as the sink of its socket and as a transport.
  object<vora::rptSSL> client(new vora::rptSSL(pump_handle, client_context, false, "localhost"));
  object<vora::rptSSL> server(new vora::rptSSL(counter_handle, server_context, true));
  object<vora::rptSocket> client_tcp(new vora::rptSocket), server_tcp(new vora::rptSocket);
  {
    // One hold of the guard covers linking both directions: the sockets get the rptSSL objects as
    // sinks, then those get the sockets as transports.
    vora::global_guard hold;
    client_tcp->start(object<rptTransportSink>(client), p.client);
    server_tcp->start(object<rptTransportSink>(server), p.server);
    server->set_transport(object<rptTransport>(server_tcp));
    client->set_transport(object<rptTransport>(client_tcp));
  }
  // Polls for up to about 5 seconds, 1,000 sleeps of 5 ms, so that the handshake stays out of the
  // timing. The guard is released before each sleep.
  for (int i = 0; i < 1000; ++i) {
    {
      vora::global_guard hold;
      if (client->state() == vora::rptSSL::established) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double seconds = 0;
  for (auto _ : state) {
    counter->expect(transfer_bytes);
    auto start = std::chrono::steady_clock::now();
    {
      vora::global_guard hold;
      pump->begin(object<rptTransport>(client), transfer_bytes);
    }
    if (!counter->wait()) state.SkipWithError("transfer stalled");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double rate = static_cast<double>(state.iterations() * transfer_bytes) / seconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * transfer_bytes));
  state.counters["ratio_to_plain_tcp"] = rate / plain;
  // A rate of 0 means the tools run failed, so the counter is left out instead of dividing by
  // zero.
  if (tools > 0) state.counters["ratio_to_openssl_tools"] = rate / tools;
  // The small transfer runs first; the large one says how its rate compares.
  static double small_transfer_rate = 0;
  // The static carries the rate over to the later call. With 800 MiB/s here and 760 MiB/s for the
  // large size the counter shows 0.95; if a filter runs the large size alone, it is left out.
  if (state.range(0) == small_tls_transfer) small_transfer_rate = rate;
  if (state.range(0) == large_tls_transfer && small_transfer_rate > 0) {
    state.counters["rate_to_16MiB_rate"] = rate / small_transfer_rate;
  }
  pump->stop();
  client->close();
  server->close();
}
// The order of the sizes matters: with the large one first there would be no small rate to compare
// with yet.
BENCHMARK(BM_RptSslOverRptSocketThroughput)
    ->ArgName("bytes")
    ->Arg(small_tls_transfer)
    ->Arg(large_tls_transfer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Echoes every byte back.
class echo_sink : public rptTransportSink {
 public:
  void received(const std::string& data) override { transport->send(data); }
  void broken() override {}
  void writable() override {}
  // Has to be set before the first byte arrives, as received uses it unchecked; the benchmark sets
  // it in the same guard hold that starts the socket.
  object<rptTransport> transport;
};

// Round trips of one byte through the poller, with idle sockets registered.
void BM_PollerRoundTripWithIdleSockets(benchmark::State& state) {
  start_library();
  std::vector<socket_pair> idle_pairs;
  std::vector<object<vora::rptSocket>> idle;
  for (int64_t i = 0; i < state.range(0); ++i) {
    // The pair stays in idle_pairs so that its client end remains open; otherwise the connection
    // would close and the socket would not be idle. A count of 1,000 needs over 2,000 open
    // descriptors.
    idle_pairs.push_back(connected_pair());
    object<vora::rptSocket> t(new vora::rptSocket);
    vora::global_guard hold;
    t->start(object<rptTransportSink>(new counting_sink), idle_pairs.back().server);
    idle.push_back(t);
  }
  socket_pair p = connected_pair();
  auto* echo = new echo_sink;
  object<rptTransportSink> echo_handle(echo);
  auto* counter = new counting_sink;
  object<rptTransportSink> counter_handle(counter);
  object<vora::rptSocket> near(new vora::rptSocket), far(new vora::rptSocket);
  {
    vora::global_guard hold;
    far->start(echo_handle, p.server);
    echo->transport = object<rptTransport>(far);
    near->start(counter_handle, p.client);
  }
  for (auto _ : state) {
    counter->expect(1);
    {
      vora::global_guard hold;
      near->send("p");
    }
    if (!counter->wait()) state.SkipWithError("no echo");
  }
  vora::global_guard hold;
  // The echo sink holds far, and far was given the echo sink, so this reference is dropped before
  // closing.
  echo->transport.reset();
  near->close();
  far->close();
  for (auto& t : idle) t->close();
}
// The run with 0 idle sockets is the baseline for the run with 1,000: similar times mean that idle
// sockets add little to a dispatch.
BENCHMARK(BM_PollerRoundTripWithIdleSockets)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
