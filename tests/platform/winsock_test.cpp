/*
 * Runs the Winsock calls on real loopback sockets and checks their results, their WSA error codes
 * and the fd_set contents they leave. The fixture starts Winsock before each test body; TCP tests
 * then often take both ends of a connection from make_pair, and socket_holder closes each handle
 * when the test ends. Ports are chosen by the system and read back with port_of, so no fixed
 * number is needed. Where a test waits for an event it uses select with a limit of some seconds,
 * so a missing event fails the test instead of hanging it. WSAGetLastError is read right after the
 * failing call, before another call can change the code.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Owns one SOCKET for the length of a test.
class socket_holder {
 public:
  explicit socket_holder(SOCKET s = INVALID_SOCKET) : s_(s) {}
  socket_holder(const socket_holder&) = delete;
  socket_holder& operator=(const socket_holder&) = delete;
  // Empties the source, so only one holder closes the handle. This also lets connected_pair be
  // returned by value.
  socket_holder(socket_holder&& other) noexcept : s_(other.release()) {}
  ~socket_holder() { reset(); }
  SOCKET get() const { return s_; }
  // Closes the held socket before taking the new one, so the argument must not be the handle
  // already held. Without an argument it just closes early, which tests use to hang up one end.
  void reset(SOCKET s = INVALID_SOCKET) {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = s;
  }
  // Gives the handle to the caller without closing it; the destructor then has nothing to do.
  SOCKET release() {
    SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
  }

 private:
  SOCKET s_;
};

// Takes the port in host order. Port 0 asks bind for a free one.
sockaddr_in loopback(u_short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Returns the port in host order. The socket must be bound or connected by now, or there is no
// port to report.
u_short port_of(SOCKET s) {
  sockaddr_in a{};
  int length = sizeof a;
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
  return ntohs(a.sin_port);
}

// A listening TCP socket on a free loopback port.
SOCKET make_listener(int backlog = 8) {
  // The caller owns the returned handle. Failures are only recorded with EXPECT, as a function
  // that returns a value cannot use ASSERT.
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  sockaddr_in a = loopback(0);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(s, backlog), 0);
  return s;
}

// Both ends of one TCP connection. It can be moved but not copied, like its holders.
struct connected_pair {
  socket_holder client, server;
};

// One thread can do all of this because the system completes the connection into the listener's
// backlog, so connect returns before accept is called. The listener closes on return, which does
// not affect the accepted connection.
connected_pair make_pair() {
  socket_holder listener(make_listener());
  connected_pair p;
  p.client.reset(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = loopback(port_of(listener.get()));
  EXPECT_EQ(connect(p.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  p.server.reset(accept(listener.get(), nullptr, nullptr));
  EXPECT_NE(p.server.get(), INVALID_SOCKET);
  return p;
}

// A failing ASSERT returns from this helper only, so the test goes on in the old mode.
void set_nonblocking(SOCKET s, bool on) {
  u_long mode = on ? 1 : 0;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &mode), 0);
}

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    // Version 1.1 is asked for, and the same version must be the one granted.
    EXPECT_EQ(data.wVersion, 0x0101);
  }
};

TEST_F(Winsock, SocketIsPointerSizedAndUnsigned) {
  static_assert(sizeof(SOCKET) == sizeof(void*));
  // Compiles only if SOCKET is unsigned. Failure therefore has to be tested against
  // INVALID_SOCKET, as a check for a negative value could never be true.
  static_assert(static_cast<SOCKET>(-1) > 0);
  EXPECT_EQ(INVALID_SOCKET, static_cast<SOCKET>(~static_cast<SOCKET>(0)));
  EXPECT_EQ(SOCKET_ERROR, -1);
  EXPECT_EQ(sizeof(sockaddr_in), 16u);
  EXPECT_EQ(sizeof(in_addr), 4u);
}

// The swapped constants hold on a little-endian machine: 0x1234 is stored as 34 12 and must become
// 12 34, which reads back as 0x3412.
TEST_F(Winsock, ByteOrder) {
  EXPECT_EQ(htons(0x1234), 0x3412);
  EXPECT_EQ(ntohs(0x3412), 0x1234);
  EXPECT_EQ(htonl(0x01020304u), 0x04030201u);
  EXPECT_EQ(ntohl(htonl(0xdeadbeefu)), 0xdeadbeefu);
}

TEST_F(Winsock, InetAddrReadsDottedForms) {
  struct {
    const char* text;
    ULONG host_order;
  } cases[] = {
      {"127.0.0.1", 0x7f000001u}, {"10.1.2.3", 0x0a010203u}, {"255.255.255.254", 0xfffffffeu},
      {"0x7f.1", 0x7f000001u},    {"1.2.3", 0x01020003u},
  };
  for (const auto& c : cases) EXPECT_EQ(ntohl(inet_addr(c.text)), c.host_order) << c.text;
  for (const char* bad : {"", "1.2.3.256", "host.example", "1.2.3.4.5", "1..2"})
    EXPECT_EQ(inet_addr(bad), INADDR_NONE) << bad;
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST_F(Winsock, InetNtoaGivesDottedText) {
  in_addr a{};
  a.s_addr = inet_addr("192.168.10.254");
  EXPECT_STREQ(inet_ntoa(a), "192.168.10.254");
  // The address is in network order, so its first byte in memory is the first number of the text.
  EXPECT_EQ(a.S_un.S_un_b.s_b1, 192);
}

TEST_F(Winsock, TcpRoundTripAndNames) {
  connected_pair p = make_pair();
  const char hello[] = "hello";
  // Sends 5 bytes without the terminator; the zeroed buffer supplies one for the string
  // comparison.
  ASSERT_EQ(send(p.client.get(), hello, 5, 0), 5);
  char buffer[16] = {};
  ASSERT_EQ(recv(p.server.get(), buffer, sizeof buffer, 0), 5);
  EXPECT_STREQ(buffer, "hello");

  sockaddr_in peer{};
  int length = sizeof peer;
  ASSERT_EQ(getpeername(p.server.get(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
  // The server's view of its peer must match the client's own local port.
  EXPECT_EQ(ntohs(peer.sin_port), port_of(p.client.get()));

  p.client.reset();
  EXPECT_EQ(recv(p.server.get(), buffer, sizeof buffer, 0), 0) << "orderly close reads as 0";
}

TEST_F(Winsock, AcceptReportsThePeerAddress) {
  socket_holder listener(make_listener());
  socket_holder client(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = loopback(port_of(listener.get()));
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in from{};
  // Holds the room available on entry and the size written on return, so it must be set before
  // accept.
  int length = sizeof from;
  socket_holder server(accept(listener.get(), reinterpret_cast<sockaddr*>(&from), &length));
  ASSERT_NE(server.get(), INVALID_SOCKET);
  EXPECT_EQ(length, static_cast<int>(sizeof from));
  EXPECT_EQ(ntohs(from.sin_port), port_of(client.get()));
}

TEST_F(Winsock, WouldBlockOnEmptyNonBlockingReceive) {
  connected_pair p = make_pair();
  set_nonblocking(p.server.get(), true);
  char c;
  // Nothing has been sent, so a blocking receive would hang here.
  EXPECT_EQ(recv(p.server.get(), &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  set_nonblocking(p.server.get(), false);
  ASSERT_EQ(send(p.client.get(), "x", 1, 0), 1);
  EXPECT_EQ(recv(p.server.get(), &c, 1, 0), 1) << "blocking again";
}

// A connect on loopback may finish at once or be left pending. Both are accepted, and select then
// waits until the socket is writable, which marks the end of the attempt.
TEST_F(Winsock, NonBlockingConnectIsWouldBlockThenWritable) {
  socket_holder listener(make_listener());
  socket_holder client(socket(AF_INET, SOCK_STREAM, 0));
  set_nonblocking(client.get(), true);
  sockaddr_in a = loopback(port_of(listener.get()));
  int rc = connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  fd_set w;
  FD_ZERO(&w);
  FD_SET(client.get(), &w);
  TIMEVAL tv{5, 0};
  // Winsock ignores the first argument of select, so 0 will do.
  EXPECT_EQ(select(0, nullptr, &w, nullptr, &tv), 1);
  EXPECT_TRUE(FD_ISSET(client.get(), &w));
  // Starts at -1, so the 0 expected below must come from the call.
  int error = -1, length = sizeof error;
  ASSERT_EQ(getsockopt(client.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
  EXPECT_EQ(error, 0);
}

// A port that was just free: bound once, then released.
u_short unused_port() {
  // This socket is bound but never listens, and it is closed once port_of has read the number. A
  // connect to that port finds no listener and is refused.
  socket_holder s(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = loopback(0);
  EXPECT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return port_of(s.get());
}

// Checks a refusal in both modes: a blocking connect returns it directly, while a non-blocking one
// shows it through the exception set and SO_ERROR.
TEST_F(Winsock, RefusedConnectGivesItsWsaCode) {
  sockaddr_in a = loopback(unused_port());
  socket_holder blocking(socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(connect(blocking.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);

  socket_holder pending(socket(AF_INET, SOCK_STREAM, 0));
  set_nonblocking(pending.get(), true);
  // The result is not checked because the outcome is read from select and SO_ERROR below.
  connect(pending.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  fd_set w, e;
  FD_ZERO(&w);
  FD_ZERO(&e);
  FD_SET(pending.get(), &w);
  FD_SET(pending.get(), &e);
  TIMEVAL tv{5, 0};
  // The count adds up both sets, and a failed socket may also be reported as writable, so 1 and 2
  // are both fine.
  ASSERT_GE(select(0, nullptr, &w, &e, &tv), 1);
  EXPECT_TRUE(FD_ISSET(pending.get(), &e)) << "a failed connect is an exception";
  int error = 0, length = sizeof error;
  ASSERT_EQ(getsockopt(pending.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
  // SO_ERROR has to hold the WSA code, not the system's own errno value.
  EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(Winsock, ResetPeerGivesConnReset) {
  connected_pair p = make_pair();
  // Closing with unread data makes the kernel send a reset.
  ASSERT_EQ(send(p.client.get(), "unread", 6, 0), 6);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(p.server.get(), &r);
  TIMEVAL tv{5, 0};
  // Waiting here matters: if the server closed before the data arrived, it would have nothing
  // unread at that moment.
  ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1) << "the data has arrived, unread";
  p.server.reset();
  char buffer[8];
  // select rewrites the sets it is given, so the set is built again for the client.
  FD_ZERO(&r);
  FD_SET(p.client.get(), &r);
  tv = TIMEVAL{5, 0};
  // A reset makes the socket readable, so the receive after it returns at once with the error.
  ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
  EXPECT_EQ(recv(p.client.get(), buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

// By default SIGPIPE ends the process. The test restores that default in case the runner ignores
// the signal, so a send that raised it would kill the whole run.
TEST_F(Winsock, SendToClosedPeerNeverRaisesSigpipe) {
  struct sigaction previous {};
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);
  connected_pair p = make_pair();
  p.server.reset();
  std::string block(65536, 'x');
  int failures = 0;
  // The first send can still succeed, since the reset comes back only after data has reached the
  // closed end. The loop therefore retries with short pauses and stops at the first failure.
  for (int i = 0; i < 100 && failures == 0; ++i) {
    if (send(p.client.get(), block.data(), static_cast<int>(block.size()), 0) == SOCKET_ERROR) {
      ++failures;
      EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Puts back the action that was set before, as it applies to the whole process.
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(failures, 1) << "the process is still here, and the send failed";
}

TEST_F(Winsock, SocketOptions) {
  socket_holder s(socket(AF_INET, SOCK_STREAM, 0));
  struct {
    int level, name;
  } flags[] = {{SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_NODELAY}, {SOL_SOCKET, SO_REUSEADDR}};
  for (auto f : flags) {
    // value starts at 0, so the 1 expected below must come from getsockopt.
    int one = 1, value = 0, length = sizeof value;
    ASSERT_EQ(setsockopt(s.get(), f.level, f.name, reinterpret_cast<char*>(&one), sizeof one), 0);
    ASSERT_EQ(getsockopt(s.get(), f.level, f.name, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(value, 1) << f.name;
  }
  int size = 65536, value = 0, length = sizeof value;
  ASSERT_EQ(setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), sizeof size), 0);
  ASSERT_EQ(getsockopt(s.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_GT(value, 0);
  // An option number that the layer does not know must be refused with its own code.
  EXPECT_EQ(setsockopt(s.get(), SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&size), sizeof size), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

// A Winsock fd_set is a count and an array of handles, not a bitmap. The macros only edit that
// array, so plain numbers serve here without any open socket.
TEST_F(Winsock, FdSetKeepsWinsockLayout) {
  fd_set set;
  FD_ZERO(&set);
  // Ten more than fit: handles 0 to FD_SETSIZE - 1 stay and the last ten are dropped.
  for (SOCKET s = 0; s < FD_SETSIZE + 10; ++s) FD_SET(s, &set);
  EXPECT_EQ(set.fd_count, static_cast<u_int>(FD_SETSIZE)) << "a full set takes no more";
  // Handle 5 is already in the set, so adding it again changes nothing.
  FD_SET(5, &set);
  EXPECT_EQ(set.fd_count, static_cast<u_int>(FD_SETSIZE));
  FD_CLR(5, &set);
  EXPECT_EQ(set.fd_count, static_cast<u_int>(FD_SETSIZE - 1));
  EXPECT_FALSE(FD_ISSET(5, &set));
  // Removing 5 must not lose its neighbour when the array closes the gap.
  EXPECT_TRUE(FD_ISSET(6, &set));
}

TEST_F(Winsock, SelectTimesOutWithNothingReady) {
  connected_pair p = make_pair();
  fd_set r;
  FD_ZERO(&r);
  FD_SET(p.server.get(), &r);
  // 100000 microseconds are 100 ms. The check below accepts 90 ms, which leaves some slack for
  // timer rounding.
  TIMEVAL tv{0, 100000};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(select(0, &r, nullptr, nullptr, &tv), 0);
  // After a timeout the set must come back empty, or a caller would take the socket for ready.
  EXPECT_EQ(r.fd_count, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

// POSIX select treats a call without descriptors as a plain sleep; Winsock reports it as an error,
// even with a zero timeout.
TEST_F(Winsock, SelectWithoutSocketsIsInvalid) {
  fd_set r;
  FD_ZERO(&r);
  TIMEVAL tv{0, 0};
  EXPECT_EQ(select(0, &r, nullptr, nullptr, &tv), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// A system fd_set is a bitmap of usually 1024 descriptors, so the layer cannot simply pass such a
// handle on to it. The test makes a high number by duplicating the server end, which needs a
// descriptor limit above 1500.
TEST_F(Winsock, SelectServesDescriptorsAbove1024) {
  connected_pair p = make_pair();
  int high = dup2(static_cast<int>(p.server.get()), 1500);
  ASSERT_EQ(high, 1500);
  // Owns only the duplicate; p.server still closes the original. Both refer to the same
  // connection, so the byte can be read through either.
  socket_holder high_socket(static_cast<SOCKET>(high));
  ASSERT_EQ(send(p.client.get(), "z", 1, 0), 1);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(high_socket.get(), &r);
  TIMEVAL tv{5, 0};
  ASSERT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
  EXPECT_TRUE(FD_ISSET(1500, &r));
  char c = 0;
  EXPECT_EQ(recv(high_socket.get(), &c, 1, 0), 1);
  EXPECT_EQ(c, 'z');
}

TEST_F(Winsock, SelectReportsAClosedDescriptorWithoutFailing) {
  connected_pair p = make_pair();
  socket_holder gone(socket(AF_INET, SOCK_STREAM, 0));
  // Released first, so the holder does not close the number a second time. Nothing opens a
  // descriptor before select runs, so the number stays unused.
  SOCKET closed = gone.release();
  closesocket(closed);
  ASSERT_EQ(send(p.client.get(), "y", 1, 0), 1);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(closed, &r);
  FD_SET(p.server.get(), &r);
  TIMEVAL tv{5, 0};
  // Counts the closed socket together with the one that has data. A closed handle is reported as
  // readable, and the error appears at the next recv, so it does not hide the other sockets.
  EXPECT_EQ(select(0, &r, nullptr, nullptr, &tv), 2);
  EXPECT_TRUE(FD_ISSET(p.server.get(), &r));
  EXPECT_TRUE(FD_ISSET(closed, &r));
  char c;
  EXPECT_EQ(recv(closed, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// Does nothing but exist: without a handler SIGUSR1 would end the process, and with one it only
// interrupts the wait.
void on_wake(int) {}

// Up to five signals hit the waiting thread, 20 ms apart, and the data follows at about 300 ms.
// The result 1 shows that select went back to waiting after each interruption, instead of failing
// or reporting a timeout.
TEST_F(Winsock, SelectResumesAfterASignal) {
  struct sigaction wake {};
  struct sigaction previous {};
  wake.sa_handler = on_wake;  // no SA_RESTART: poll sees EINTR
  sigaction(SIGUSR1, &wake, &previous);
  connected_pair p = make_pair();
  // Taken here and not inside the lambda, so the signals go to the thread that calls select.
  pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(waiter, SIGUSR1);
    }
  });
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send(p.client.get(), "s", 1, 0);
  });
  fd_set r;
  FD_ZERO(&r);
  FD_SET(p.server.get(), &r);
  TIMEVAL tv{10, 0};
  EXPECT_EQ(select(0, &r, nullptr, nullptr, &tv), 1);
  done = true;
  // Both threads must end before the old action returns, as a late SIGUSR1 could then end the
  // process. The sender also uses p, which has to outlive it.
  interrupter.join();
  sender.join();
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(Winsock, UdpDatagramsCarryTheirSource) {
  socket_holder a(socket(AF_INET, SOCK_DGRAM, 0)), b(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in any = loopback(0);
  // Both sockets are bound up front: b so that it can be addressed, a so that its port can be
  // compared with the reported source.
  ASSERT_EQ(bind(a.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(bind(b.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_in to = loopback(port_of(b.get()));
  ASSERT_EQ(sendto(a.get(), "dgram", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
  char buffer[16] = {};
  sockaddr_in from{};
  int length = sizeof from;
  ASSERT_EQ(recvfrom(b.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length), 5);
  EXPECT_STREQ(buffer, "dgram");
  EXPECT_EQ(ntohs(from.sin_port), port_of(a.get()));
}

TEST_F(Winsock, BadArgumentsFailWithWsaCodes) {
  EXPECT_EQ(socket(AF_INET, 7, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
  char c;
  EXPECT_EQ(recv(INVALID_SOCKET, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // The last error can also be set by the caller, and the number comes back unchanged.
  WSASetLastError(1234);
  EXPECT_EQ(WSAGetLastError(), 1234);
}

// The returned hostent belongs to the library and is not freed. Each thread has its own, so a
// lookup in another thread must not overwrite this one.
TEST_F(Winsock, GethostbynameResolvesAndKeepsResultsPerThread) {
  hostent* h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  in_addr first{};
  std::memcpy(&first, h->h_addr, 4);
  // Only the top byte is compared, so any 127.x.x.x address for localhost passes.
  EXPECT_EQ(ntohl(first.s_addr) >> 24, 127u);

  std::thread other([] {
    // A dotted address needs no name service, so the expected answer is known exactly.
    hostent* mine = gethostbyname("10.9.8.7");
    ASSERT_NE(mine, nullptr);
    in_addr a{};
    std::memcpy(&a, mine->h_addr, 4);
    EXPECT_STREQ(inet_ntoa(a), "10.9.8.7");
  });
  other.join();
  // Reads through the old pointer again, after the other thread's lookup has finished.
  std::memcpy(&first, h->h_addr, 4);
  EXPECT_EQ(ntohl(first.s_addr) >> 24, 127u) << "another thread's lookup left this one alone";
}

TEST_F(Winsock, GethostnameAndErrorTexts) {
  char name[256];
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_GT(std::strlen(name), 0u);
  char tiny[1];
  // One byte has room for the terminator only, so the name cannot fit.
  EXPECT_EQ(gethostname(tiny, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  for (int code : {WSAEWOULDBLOCK, WSAECONNRESET, WSAECONNREFUSED, WSAETIMEDOUT, WSAHOST_NOT_FOUND})
    EXPECT_NE(orx_wsa_error_text(code), nullptr) << code;
  // Null tells a caller that the code is not a socket error with a text here.
  EXPECT_EQ(orx_wsa_error_text(5), nullptr);
  for (int code : {WSAEWOULDBLOCK, WSAECONNREFUSED, WSAEDISCON, WSANO_DATA}) {
    char text[512] = {};
    // FormatMessageA returns the number of characters written, so 0 would mean that it found no
    // text for the code.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr), 0u) << code;
  }
}

}  // namespace
