// relay_process.h: the relay starts, names its ports on the ready line, opens the fronts
// asked for and no others, and goes with the object.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "tests/relay/relay_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

namespace {

// One plain TCP connection to a loopback port, with a bounded wait for each read.
class loopback_connection {
 public:
  // Connects while being built and never throws on failure: a failed socket() leaves fd -1,
  // connect() then fails too, and connected() reports false.
  explicit loopback_connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds for each recv(), not for a whole read_until(), which may take longer when bytes
    // keep trickling in.
    timeval limit{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool connected() const { return connected_; }
  // A fatal assertion here leaves only this method, so the calling test goes on. MSG_NOSIGNAL
  // turns a write to a closed peer into a failed count instead of a SIGPIPE.
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the text has come, the stream ends or a read waits too long.
  std::string read_until(const std::string& text) {
    std::string seen;
    char chunk[4096];
    // Searches everything received so far, so a text split over two chunks is still found.
    while (seen.find(text) == std::string::npos) {
      ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      // Zero is the end of the stream, negative a timeout or error; either way the caller gets
      // what came before and its own check fails on it.
      if (got <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(got));
    }
    return seen;
  }

 private:
  orx_test::unique_fd fd_;
  bool connected_ = false;
};

TEST(RelayProcess, PlainRelayHasNoFronts) {
  orx_test::relay_process relay(ORX_SOURCE_DIR, {}, 2);
  EXPECT_EQ(relay.mux_ports().size(), 2u);
  EXPECT_NE(relay.control_port(), 0);
  // "control" and "mux" do stand on the ready line, but parse_ports() takes them out of the front
  // map, so they do not count as fronts.
  for (const char* front : {"tunnel", "tls", "tunnel_tls", "control", "mux"}) {
    EXPECT_FALSE(relay.has_port(front)) << front;
  }
  EXPECT_THROW(relay.tunnel_port(), std::out_of_range);
  loopback_connection mux(relay.mux_port());
  ASSERT_TRUE(mux.connected());
  mux.send("ORXMUX / HTTP/1.0\r\n\r\n");
  EXPECT_NE(mux.read_until("ORXMUX\r\n\r\n").find("Protocol: ORXMUX"), std::string::npos);
}

TEST(RelayProcess, NamedFrontsAnswerOnTheirPorts) {
  orx::test::temp_folder folder;
  const std::string cert = folder / "cert.pem", key = folder / "key.pem";
  ASSERT_TRUE(orx::test::run_tool(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost"
      " -keyout " + orx::test::shell_quote(key) + " -out " + orx::test::shell_quote(cert) + " 2>/dev/null"));
  // Port 0 goes in for each front; the real numbers come back on the ready line.
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--tunnel-port", "0", "--tls-port", "0", "--tunnel-tls-port", "0",
                                                 "--cert", cert, "--key", key});
  const std::uint16_t ports[] = {relay.mux_port(), relay.control_port(), relay.tunnel_port(), relay.tls_port(),
                                 relay.tunnel_tls_port()};
  // Compares each pair once: five ports give ten comparisons.
  for (std::size_t i = 0; i < std::size(ports); ++i)
    for (std::size_t j = i + 1; j < std::size(ports); ++j) EXPECT_NE(ports[i], ports[j]);
  EXPECT_EQ(relay.port("tunnel"), relay.tunnel_port());

  loopback_connection tunnel(relay.tunnel_port());
  ASSERT_TRUE(tunnel.connected());
  tunnel.send("GET /cgi-bin/ok.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // rfind with position 0 matches only at the start, so the status line must come first.
  EXPECT_EQ(tunnel.read_until("\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(relay.command("wait http_request 1 10").find("/cgi-bin/ok.cgi"), std::string::npos);
  // The TLS fronts are checked with TLS clients by the relay's own tests.
  EXPECT_TRUE(loopback_connection(relay.tls_port()).connected());
  EXPECT_TRUE(loopback_connection(relay.tunnel_tls_port()).connected());
}

TEST(RelayProcess, TlsFrontWithoutCertificateIsRefused) {
  // The constructor itself must throw: without a usable ready line it stops the child and rethrows
  // with the relay's stderr, since no destructor runs for a half-built object.
  EXPECT_THROW(orx_test::relay_process(ORX_SOURCE_DIR, {"--tls-port", "0"}), std::runtime_error);
}

}  // namespace
