// A producer that sends only when told writable must not outrun a reader
// that stops reading: over plain TCP and over TLS on TCP, the socket's
// pending output stays within about one send, and every byte still arrives
// in order once the reader goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "tests/net/support/net_support.h"
#include "tests/net/support/tls_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-ssl.h"

using vora::object;

namespace {

constexpr size_t chunk_size = 64 * 1024;
constexpr size_t total_size = 16u << 20;

// Sends the next chunk of its payload on every writable (a writable that
// comes inside its own send is taken up by the loop, not by recursion) and
// notes the largest backlog the socket below held after a send.
class writable_driven_producer : public rptTransportSink {
 public:
  explicit writable_driven_producer(object<vora::rptSocket> socket) : socket_(std::move(socket)) {}

  void begin(object<rptTransport> transport, const std::string& payload) {
    transport_ = std::move(transport);
    payload_ = &payload;
    writable();
  }
  void end() { transport_.reset(); }

  void received(const std::string&) override {}
  void broken() override {}
  void writable() override {
    if (sending_) {
      again_ = true;
      return;
    }
    sending_ = true;
    do {
      again_ = false;
      if (transport_.empty() || payload_ == nullptr || sent_ >= payload_->size()) break;
      const size_t length = std::min(chunk_size, payload_->size() - sent_);
      transport_->send(payload_->substr(sent_, length));
      sent_ += length;
      largest_backlog_ = std::max(largest_backlog_, socket_->backlog());
    } while (again_);
    sending_ = false;
  }

  // Under the global lock.
  size_t sent() const { return sent_; }
  size_t largest_backlog() const { return largest_backlog_; }

 private:
  object<vora::rptSocket> socket_;
  object<rptTransport> transport_;
  const std::string* payload_ = nullptr;
  size_t sent_ = 0;
  size_t largest_backlog_ = 0;
  bool sending_ = false;
  bool again_ = false;
};

// The server end of the TLS road, driven by the test thread from the raw
// socket: what it writes goes out with blocking sends.
class blocking_socket_transport : public rptTransport {
 public:
  explicit blocking_socket_transport(SOCKET descriptor) : descriptor_(descriptor) {}
  void send(const std::string& data) override {
    for (size_t at = 0; at < data.size();) {
      const int n = ::send(descriptor_, data.data() + at, static_cast<int>(data.size() - at), 0);
      if (n <= 0) throw vora::error_20005("blocking_socket_transport::send");
      at += static_cast<size_t>(n);
    }
  }
  void close() override {}
  void set_sink(object<rptTransportSink>) override {}

 private:
  SOCKET descriptor_;
};

struct flow_case {
  const char* name;
  bool tls;
};

class FlowControl : public ::testing::TestWithParam<flow_case> {
 protected:
  void SetUp() override { nettest::start_library(); }
};

TEST_P(FlowControl, AWritableDrivenProducerWaitsForAReaderThatStops) {
  const bool tls = GetParam().tls;
  nettest::socket_pair pair = nettest::connected_pair();
  // Small buffers, so the kernel takes little before the reader stops.
  nettest::set_receive_buffer(pair.server->descriptor(), 65536);
  const int small = 16384;
  setsockopt(pair.client->descriptor(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small);
  const std::string payload = nettest::pattern_bytes(total_size, 7);

  object<vora::rptSocket> client_tcp(new vora::rptSocket);
  object<writable_driven_producer> producer(new writable_driven_producer(client_tcp));
  object<vora::rptSSL> client_tls, server_tls;
  object<nettest::recording_sink> server_sink(new nettest::recording_sink);
  const nettest::test_pki& pki = nettest::test_pki::get();
  if (tls) {
    object<vora::ssl_ctx> client_context(new vora::ssl_ctx(false));
    client_context->set_trusted_ca(pki.ca);
    object<vora::ssl_ctx> server_context(new vora::ssl_ctx(true));
    server_context->set_cert(pki.server_cert, pki.server_key, "");
    server_context->set_verify(false);
    client_tls = object<vora::rptSSL>(new vora::rptSSL(producer, client_context, false, "localhost"));
    server_tls = object<vora::rptSSL>(new vora::rptSSL(server_sink, server_context, true));
    vora::global_guard hold;
    server_tls->set_transport(object<rptTransport>(new blocking_socket_transport(pair.server->descriptor())));
    client_tcp->start(client_tls, pair.client);
    client_tls->set_transport(client_tcp);
  } else {
    vora::global_guard hold;
    client_tcp->start(producer, pair.client);
  }

  // The reader: raw bytes for plain TCP, records fed to the TLS server end.
  size_t plain_received = 0;
  std::string plain_data;
  auto read_some = [&] {
    std::string bytes;
    try {
      if (!pair.server->receive_with_timeout(1, bytes, nullptr, 65536) || bytes.empty()) return false;
    } catch (const vora::socket::receive_timeout_e&) {
      return true;
    }
    if (tls) {
      vora::global_guard hold;
      server_tls->received(bytes);
    } else {
      plain_received += bytes.size();
      plain_data += bytes;
    }
    return true;
  };
  auto received_in_all = [&] { return tls ? server_sink->data_size() : plain_received; };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  if (tls) {
    auto established = [&] {
      vora::global_guard hold;
      return client_tls->state() == vora::rptSSL::established;
    };
    while (!established() && std::chrono::steady_clock::now() < deadline) ASSERT_TRUE(read_some());
    ASSERT_TRUE(established());
  }
  {
    vora::global_guard hold;
    producer->begin(tls ? object<rptTransport>(client_tls) : object<rptTransport>(client_tcp), payload);
  }
  // Nobody reads: the socket keeps a backlog and the producer is held back.
  ASSERT_TRUE(nettest::wait_until([&] { return client_tcp->backlog() > 0; }));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  {
    vora::global_guard hold;
    EXPECT_LT(producer->sent(), total_size / 2) << "the producer went on while nothing drained";
  }
  while (received_in_all() < total_size && std::chrono::steady_clock::now() < deadline) ASSERT_TRUE(read_some());
  ASSERT_EQ(received_in_all(), total_size);
  EXPECT_TRUE((tls ? server_sink->data() : plain_data) == payload) << "bytes lost, doubled or out of order";
  {
    vora::global_guard hold;
    // One send of the producer, with TLS its records' few bytes more.
    EXPECT_LE(producer->largest_backlog(), chunk_size + 1024);
    producer->end();
    if (tls) {
      client_tls->close();
      server_tls->close();
    } else {
      client_tcp->close();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, FlowControl, ::testing::Values(flow_case{"plain", false}, flow_case{"tls", true}),
                         [](const ::testing::TestParamInfo<flow_case>& info) { return std::string(info.param.name); });

}  // namespace
