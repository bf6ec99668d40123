// WSASendMsg with UDP segmentation and WSARecvMsg with joined datagrams, on
// loopback against plain sockets of the same layer.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns a UDP socket that is already bound to a loopback port. It cannot be copied because the
// destructor closes the handle. The constructor uses EXPECT, since a fatal ASSERT needs a plain
// void function to return from.
class udp_socket {
 public:
  udp_socket() : s_(socket(AF_INET, SOCK_DGRAM, 0)) {
    EXPECT_NE(s_, INVALID_SOCKET);
    // Port 0 lets the system pick a free port; address() finds out later which one.
    sockaddr_in any = name(0);
    EXPECT_EQ(bind(s_, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  }
  udp_socket(const udp_socket&) = delete;
  udp_socket& operator=(const udp_socket&) = delete;
  ~udp_socket() { closesocket(s_); }

  SOCKET get() const { return s_; }
  // Asks the system for the port and builds a fresh loopback address around it, ready to be used
  // as a target.
  sockaddr_in address() const {
    sockaddr_in a{};
    int length = sizeof a;
    EXPECT_EQ(getsockname(s_, reinterpret_cast<sockaddr*>(&a), &length), 0);
    return name(ntohs(a.sin_port));
  }
  // A failing ASSERT leaves only this helper; the calling test runs on.
  void set_udp_option(int option, DWORD value) {
    ASSERT_EQ(setsockopt(s_, IPPROTO_UDP, option, reinterpret_cast<const char*>(&value), sizeof value), 0);
  }
  // Each datagram waiting, as plain receives see them.
  std::vector<std::string> drain() {
    // Without this the last recv would wait forever. The socket stays non-blocking afterwards.
    u_long nonblocking = 1;
    EXPECT_EQ(ioctlsocket(s_, FIONBIO, &nonblocking), 0);
    std::vector<std::string> got;
    // Larger than the biggest UDP payload, so no datagram is cut.
    std::string buffer(65536, '\0');
    for (;;) {
      int n = recv(s_, buffer.data(), static_cast<int>(buffer.size()), 0);
      // Only an error ends the loop. An empty datagram gives 0 and is kept as an empty string.
      if (n < 0) break;
      got.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    // The loop must have stopped because the queue was empty, not for another error.
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    return got;
  }

 private:
  // Takes the port in host order and stores it in network order.
  static sockaddr_in name(u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  SOCKET s_;
};

// Sends the pieces as one message, cut into datagrams of `segment` bytes
// (0: no control data); returns the call's result.
int send_message(udp_socket& from, const udp_socket& to, std::vector<std::string>& pieces, DWORD segment,
                 DWORD* sent = nullptr) {
  sockaddr_in target = to.address();
  std::vector<WSABUF> buffers;
  // Each WSABUF points into the caller's string without copying it, so the strings must stay
  // unchanged until WSASendMsg returns. They are not const because WSABUF holds a plain char
  // pointer.
  for (std::string& piece : pieces) buffers.push_back({static_cast<ULONG>(piece.size()), piece.data()});
  // WSA_CMSG_SPACE counts the header, the DWORD and the padding after it. The alignment is needed
  // because the start of the array is accessed as a WSACMSGHDR.
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(DWORD))] = {};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&target);
  message.namelen = sizeof target;
  message.lpBuffers = buffers.data();
  message.dwBufferCount = static_cast<ULONG>(buffers.size());
  if (segment > 0) {
    // Must be set before WSA_CMSG_FIRSTHDR, which finds the header through this field.
    message.Control = {sizeof control, control};
    LPWSACMSGHDR cmsg = WSA_CMSG_FIRSTHDR(&message);
    // WSA_CMSG_LEN leaves out the trailing padding that WSA_CMSG_SPACE includes.
    cmsg->cmsg_len = WSA_CMSG_LEN(sizeof(DWORD));
    cmsg->cmsg_level = IPPROTO_UDP;
    cmsg->cmsg_type = UDP_SEND_MSG_SIZE;
    std::memcpy(WSA_CMSG_DATA(cmsg), &segment, sizeof segment);
  }
  DWORD count = 0;
  int result = WSASendMsg(from.get(), &message, 0, &count, nullptr, nullptr);
  if (sent != nullptr) *sent = count;
  return result;
}

// What one WSARecvMsg call delivered, with the joined datagrams as one run of bytes.
struct received {
  std::string bytes;
  DWORD segment = 0;  // from UDP_COALESCED_INFO; 0 without it
  ULONG flags = 0;
  sockaddr_in from{};
};

// Receives once, waiting if nothing is queued. The default sizes leave room for the data and the
// datagram size; tests pass smaller ones to force truncation, and the call is expected to succeed
// even then.
received receive_message(udp_socket& on, size_t buffer_size = 65536, size_t control_size = 64) {
  received got;
  std::string buffer(buffer_size, '\0');
  std::vector<char> control(control_size);
  WSABUF piece{static_cast<ULONG>(buffer.size()), buffer.data()};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&got.from);
  message.namelen = sizeof got.from;
  message.lpBuffers = &piece;
  message.dwBufferCount = 1;
  message.Control = {static_cast<ULONG>(control.size()), control.data()};
  DWORD count = 0;
  EXPECT_EQ(WSARecvMsg(on.get(), &message, &count, nullptr, nullptr), 0) << WSAGetLastError();
  // Keeps only the bytes that arrived, not the whole buffer.
  got.bytes.assign(buffer.data(), count);
  got.flags = message.dwFlags;
  // The call has replaced the control length with the amount received, so the walk finds nothing
  // when no control data came, and segment stays 0.
  for (LPWSACMSGHDR cmsg = WSA_CMSG_FIRSTHDR(&message); cmsg != nullptr; cmsg = WSA_CMSG_NXTHDR(&message, cmsg)) {
    if (cmsg->cmsg_level == IPPROTO_UDP && cmsg->cmsg_type == UDP_COALESCED_INFO)
      std::memcpy(&got.segment, WSA_CMSG_DATA(cmsg), sizeof got.segment);
  }
  return got;
}

// Starts Winsock before each test body, so sockets may be opened only there or later.
class WinsockMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
};

TEST_F(WinsockMessages, SegmentedSendArrivesAsSeparateDatagrams) {
  udp_socket sender, plain;
  // Gathered from pieces that do not line up with the datagrams.
  std::vector<std::string> pieces = {std::string(1000, 'a'), std::string(1000, 'b') + std::string(400, 'c'),
                                     std::string(250, 'd')};
  DWORD sent = 0;
  // The 2650 bytes are cut at 1200 and 2400: the first datagram holds 1000 a and 200 b, the second
  // 800 b and 400 c, the last 250 d. The count covers all of them.
  ASSERT_EQ(send_message(sender, plain, pieces, 1200, &sent), 0) << WSAGetLastError();
  EXPECT_EQ(sent, 2650u);
  const std::string all = pieces[0] + pieces[1] + pieces[2];
  // drain() does not wait, so this relies on loopback having queued the datagrams when the send
  // returns.
  EXPECT_EQ(plain.drain(), (std::vector<std::string>{all.substr(0, 1200), all.substr(1200, 1200), all.substr(2400)}));
}

TEST_F(WinsockMessages, JoinedReceiveReportsTheDatagramSize) {
  udp_socket sender, joining;
  // Turns joining on for this receiver. Sockets without the option get one datagram per receive.
  joining.set_udp_option(UDP_RECV_MAX_COALESCED_SIZE, 65536);
  std::vector<std::string> pieces = {std::string(5 * 1000 + 300, 'x')};
  // 5300 bytes go out as five datagrams of 1000 and one of 300. One receive returns them all and
  // reports 1000, from which a reader can find the boundaries; only the last may be shorter.
  ASSERT_EQ(send_message(sender, joining, pieces, 1000), 0) << WSAGetLastError();
  received got = receive_message(joining);
  EXPECT_EQ(got.bytes, pieces[0]);
  EXPECT_EQ(got.segment, 1000u);
  EXPECT_EQ(got.flags, 0u);
  // Both ports are in network order, so they compare without conversion.
  EXPECT_EQ(got.from.sin_port, sender.address().sin_port);

  // A datagram on its own comes without the size.
  std::vector<std::string> single = {"one"};
  ASSERT_EQ(send_message(sender, joining, single, 0), 0);
  got = receive_message(joining);
  EXPECT_EQ(got.bytes, "one");
  EXPECT_EQ(got.segment, 0u);
}

TEST_F(WinsockMessages, ReceiveFlagsTruncation) {
  udp_socket sender, joining;
  joining.set_udp_option(UDP_RECV_MAX_COALESCED_SIZE, 65536);
  std::vector<std::string> pieces = {std::string(3000, 'y')};
  ASSERT_EQ(send_message(sender, joining, pieces, 1000), 0);
  // No room for the size: the bytes come, MSG_CTRUNC says the rest is lost.
  received got = receive_message(joining, 65536, 4);
  EXPECT_EQ(got.bytes.size(), 3000u);
  EXPECT_EQ(got.segment, 0u);
  EXPECT_EQ(got.flags, static_cast<ULONG>(MSG_CTRUNC));

  std::vector<std::string> big = {std::string(500, 'z')};
  ASSERT_EQ(send_message(sender, joining, big, 0), 0);
  // The first 100 of 500 bytes are kept. A single datagram carries no size, so MSG_CTRUNC is not
  // set as well.
  got = receive_message(joining, 100);
  EXPECT_EQ(got.bytes, std::string(100, 'z'));
  EXPECT_EQ(got.flags, static_cast<ULONG>(MSG_TRUNC));
}

TEST_F(WinsockMessages, RefusesWhatTheLayerDoesNotDo) {
  udp_socket sender, plain;
  WSAMSG message{};
  DWORD count = 0;
  char overlapped_storage[64] = {};
  // Stands in for an overlapped request; it only has to be non-null for the calls to refuse it.
  auto* overlapped = reinterpret_cast<LPWSAOVERLAPPED>(overlapped_storage);
  EXPECT_EQ(WSASendMsg(sender.get(), &message, 0, &count, overlapped, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(WSARecvMsg(sender.get(), &message, &count, overlapped, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // A missing message has its own code, WSAEFAULT, unlike the refused requests above.
  EXPECT_EQ(WSASendMsg(sender.get(), nullptr, 0, &count, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  // Control data other than the datagram size.
  std::string bytes = "data";
  WSABUF piece{4, bytes.data()};
  sockaddr_in target = plain.address();
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(DWORD))] = {};
  message.name = reinterpret_cast<sockaddr*>(&target);
  message.namelen = sizeof target;
  message.lpBuffers = &piece;
  message.dwBufferCount = 1;
  message.Control = {sizeof control, control};
  auto* cmsg = WSA_CMSG_FIRSTHDR(&message);
  cmsg->cmsg_len = WSA_CMSG_LEN(sizeof(DWORD));
  // The rest of the message is well formed, so the level and type are what gets it refused.
  cmsg->cmsg_level = IPPROTO_IP;
  cmsg->cmsg_type = 1;
  EXPECT_EQ(WSASendMsg(sender.get(), &message, 0, &count, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // A size that does not fit the datagram limit of the system.
  std::vector<std::string> pieces = {std::string(2000, 'q')};
  // 70000 is above the 65535 a 16-bit length can hold. The data is only 2000 bytes, so the refusal
  // concerns the requested size and not the amount sent.
  EXPECT_EQ(send_message(sender, plain, pieces, 70000), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // Both refused sends were aimed at this socket, and neither may have left a datagram behind.
  EXPECT_TRUE(plain.drain().empty());
}

// The send size must read back exactly. The receive option is only checked to be on, so the layer
// may report another non-zero value than the one set.
TEST_F(WinsockMessages, SegmentOptionsReadBack) {
  udp_socket s;
  s.set_udp_option(UDP_SEND_MSG_SIZE, 1200);
  DWORD value = 0;
  int length = sizeof value;
  ASSERT_EQ(getsockopt(s.get(), IPPROTO_UDP, UDP_SEND_MSG_SIZE, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_EQ(value, 1200u);
  s.set_udp_option(UDP_RECV_MAX_COALESCED_SIZE, 65536);
  ASSERT_EQ(getsockopt(s.get(), IPPROTO_UDP, UDP_RECV_MAX_COALESCED_SIZE, reinterpret_cast<char*>(&value), &length),
            0);
  EXPECT_NE(value, 0u);
}

}  // namespace
