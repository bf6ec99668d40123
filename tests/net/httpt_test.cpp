// The HTTP tunnel against the test relay's tunnel front, directly and
// through the scripted proxy: the request forms, the POST boundaries, the
// ways a tunnel ends, and the proxy challenges a real proxy cannot give.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/support/net_support.h"
#include "tests/net/support/tunnel_support.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/net/rptmodule.h"
#include "vora-rpt/net/vora-httpt.h"

namespace {

using nettest::recording_sink;
using nettest::recording_supplier;
using nettest::scripted_proxy;
using vora::httpt;
using vora::iaddr;
using vora::object;

// The multiplexer's opening request: the first bytes a tunnel carries up.
const std::string mux_request = "ORXMUX / HTTP/1.0\r\n\r\n";
constexpr uint32_t loopback = 0x7f000001u;

class Tunnel : public testing::Test {
 protected:
  void SetUp() override {
    nettest::start_library();
    relay_ = std::make_unique<orx_test::relay_process>(ORX_SOURCE_DIR, std::vector<std::string>{"--tunnel-port", "0"});
  }

  iaddr front() const { return iaddr(loopback, relay_->tunnel_port()); }
  std::string front_text() const { return "127.0.0.1:" + std::to_string(relay_->tunnel_port()); }

  // A tunnel whose stream ends in a recording sink (no multiplexer above).
  object<httpt> bare_tunnel(object<recording_sink>& sink, object<vora::httpt_password> supplier = {}) {
    sink = object<recording_sink>(new recording_sink);
    return object<httpt>(new httpt(sink, supplier));
  }

  static void send(const object<httpt>& tunnel, const std::string& bytes) {
    vora::global_guard hold;
    tunnel->send(bytes);
  }

  std::string relay_log() { return relay_->command("log"); }
  size_t posts() { return nettest::count_of(relay_log(), "\"method\":\"POST\""); }

  std::unique_ptr<orx_test::relay_process> relay_;
};

TEST_F(Tunnel, DirectCarriesBytesBothWaysWithItsRequestForm) {
  relay_->command("tunnel length 3000");
  nettest::tunnel_route route;
  route.endpoint = front();
  route.post_base = 2000;
  route.post_spread = 3000;
  nettest::tunnel_session session(relay_->mux_port(), route, {}, "4711");
  std::string why;
  EXPECT_TRUE(session.exchange_both_ways(256 * 1024, 4096, 7, why)) << why;

  const std::string target = session.tunnel->request_target();
  const std::string prefix = "/cgi-bin/orx.cgi?id=";
  ASSERT_EQ(target.rfind(prefix, 0), 0u) << target;
  size_t used = 0;
  const int id = std::stoi(target.substr(prefix.size()), &used);
  EXPECT_LT(id, 30000);
  EXPECT_EQ(target.substr(prefix.size() + used), "&port=" + std::to_string(relay_->mux_port()));
  const std::string log = relay_log();
  EXPECT_NE(log.find("Host: " + front_text()), std::string::npos);
  EXPECT_NE(log.find("User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)"), std::string::npos);
  EXPECT_NE(log.find("Content-Type: application/octet-stream"), std::string::npos);
  EXPECT_GT(nettest::count_of(log, "\"method\":\"GET\""), 10u) << "GETs renewed as their bodies end";
  EXPECT_GT(nettest::count_of(log, "\"method\":\"POST\""), 10u) << "POSTs renewed as their lengths are used";
}

// The POST's announced length against what is sent: the multiplexer's
// request reaches the relay whole only when every byte of it went out.
TEST_F(Tunnel, PostBoundaries) {
  struct boundary {
    const char* name;
    int32_t length;
  };
  for (const boundary& b : {boundary{"exactly full", 21}, boundary{"one over", 20}, boundary{"one under", 22}}) {
    SCOPED_TRACE(b.name);
    relay_->command("clear");
    object<recording_sink> sink;
    object<httpt> tunnel = bare_tunnel(sink);
    tunnel->post_lengths = {b.length, 1};
    tunnel->connect(10, relay_->mux_port(), front(), "", "127.0.0.1");
    send(tunnel, mux_request);
    if (b.length == 22) {
      // One byte short of full: the POST stays, nothing is renewed.
      relay_->command("wait handshake 1 10");
      ASSERT_TRUE(nettest::wait_for_poller_rounds());
      EXPECT_EQ(posts(), 1u);
      send(tunnel, "x");
    }
    // Full: the relay answers the POST and a new one opens; a byte over
    // the length waited for it.
    relay_->command("wait handshake 1 10");
    EXPECT_TRUE(nettest::wait_until([&] { return posts() == 2; }));
    EXPECT_TRUE(nettest::wait_until([&] { return sink->data().find("ORXMUX") != std::string::npos; }))
        << "the relay's answer comes down the GET";
    tunnel->close();
    EXPECT_EQ(sink->broken_count(), 1);
  }
}

TEST_F(Tunnel, GetWithoutLengthThatEndsGivesOneBroken) {
  relay_->command("tunnel length none");
  object<recording_sink> sink;
  object<httpt> tunnel = bare_tunnel(sink);
  tunnel->connect(10, relay_->mux_port(), front(), "", "127.0.0.1");
  send(tunnel, mux_request);
  ASSERT_TRUE(nettest::wait_until([&] { return sink->data().find("ORXMUX") != std::string::npos; }));
  relay_->command("drop all");
  ASSERT_TRUE(nettest::wait_until([&] { return sink->broken_count() == 1; }));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(sink->broken_count(), 1);
  EXPECT_FALSE(sink->anything_after_broken());
  EXPECT_EQ(nettest::code_of([&] { send(tunnel, "more"); }), 20005) << "send after close";
}

TEST_F(Tunnel, SilentRelayFailsConnectInAboutTheAttemptTimeAndGetsNothingMore) {
  relay_->command("tunnel get stall");
  nettest::log_capture log;
  object<recording_sink> sink;
  object<httpt> tunnel = bare_tunnel(sink);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(nettest::code_of([&] { tunnel->connect(2, relay_->mux_port(), front(), "", "127.0.0.1"); }), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.5);
  EXPECT_LE(seconds, 6.0);
  // The download thread has given up once it logged why.
  EXPECT_TRUE(nettest::wait_until([&] { return log.text().find("error:") != std::string::npos; }));
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  const std::string after = relay_log();
  EXPECT_EQ(nettest::count_of(after, "\"kind\":\"http_request\""), 1u) << after;
  EXPECT_EQ(sink->broken_count(), 0) << "a tunnel that never connected reports no broken";
  EXPECT_EQ(nettest::code_of([&] { send(tunnel, "late"); }), 20005);
}

TEST_F(Tunnel, CloseWhileConnectWaitsFailsTheConnect) {
  relay_->command("tunnel get stall");
  object<recording_sink> sink;
  object<httpt> tunnel = bare_tunnel(sink);
  std::thread closer([&] {
    relay_->command("wait http_request 1 10");
    tunnel->close();
  });
  const auto start = std::chrono::steady_clock::now();
  bool connect_failed = false;
  try {
    tunnel->connect(20, relay_->mux_port(), front(), "", "127.0.0.1");
  } catch (const vora::httpt_connect_e& e) {
    connect_failed = true;
    EXPECT_NE(e.message().find("HTTP tunnel connection failed"), std::string::npos) << e.message();
  }
  closer.join();
  EXPECT_TRUE(connect_failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the waits ended with the close";
}

// A tunnel that says when it is destroyed, i.e. when no thread of it holds
// it any more.
class watched_tunnel : public httpt {
 public:
  watched_tunnel(object<rptTransportSink> sink, std::shared_ptr<std::atomic<bool>> gone)
      : httpt(std::move(sink), {}), gone_(std::move(gone)) {}
  ~watched_tunnel() override { *gone_ = true; }

 private:
  std::shared_ptr<std::atomic<bool>> gone_;
};

TEST_F(Tunnel, CloseDropsTheParkedPostAndEndsTheThreadWaitingForItsAnswer) {
  relay_->command("tunnel replydelay 30");
  object<recording_sink> sink(new recording_sink);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  object<httpt> tunnel(new watched_tunnel(sink, gone));
  tunnel->post_lengths = {static_cast<int32_t>(mux_request.size()), 1};
  tunnel->connect(10, relay_->mux_port(), front(), "", "127.0.0.1");
  send(tunnel, mux_request);
  relay_->command("wait handshake 1 10");
  // The GET and the parked POST.
  EXPECT_EQ(rpt_module->registered_count(), 2u);
  send(tunnel, "more");
  tunnel->close();
  EXPECT_EQ(rpt_module->registered_count(), 0u);
  EXPECT_EQ(sink->broken_count(), 1);
  tunnel.reset();
  EXPECT_TRUE(nettest::wait_until([&] { return gone->load(); })) << "a thread still holds the tunnel";
  EXPECT_EQ(posts(), 1u) << "nothing was opened after the close";
}

TEST_F(Tunnel, PostConnectionLostAfterBytesLeftBreaksTheTunnel) {
  // The relay reads the head, then ends the connection at the first body byte.
  relay_->command("tunnel post stall");
  object<recording_sink> sink;
  object<httpt> tunnel = bare_tunnel(sink);
  tunnel->connect(10, relay_->mux_port(), front(), "", "127.0.0.1");
  ASSERT_TRUE(nettest::wait_until([&] { return relay_log().find("\"outcome\":\"stalled\"") != std::string::npos; }));
  send(tunnel, mux_request);
  ASSERT_TRUE(nettest::wait_until([&] { return sink->broken_count() == 1; }))
      << "bytes that may be lost are not renewed over silently";
  EXPECT_EQ(posts(), 1u);
}

TEST_F(Tunnel, UntouchedPostConnectionIsRenewedSilently) {
  relay_->command("tunnel post refuse 503");
  object<recording_sink> sink;
  object<httpt> tunnel = bare_tunnel(sink);
  tunnel->connect(10, relay_->mux_port(), front(), "", "127.0.0.1");
  ASSERT_TRUE(nettest::wait_until([&] { return posts() >= 3; }));
  relay_->command("tunnel post normal");
  // A POST already refused may still be attached: send once one is taken.
  ASSERT_TRUE(nettest::wait_until([&] { return relay_log().find("\"outcome\":\"post\"") != std::string::npos; }));
  send(tunnel, mux_request);
  EXPECT_TRUE(nettest::wait_until([&] { return sink->data().find("ORXMUX") != std::string::npos; }));
  EXPECT_EQ(sink->broken_count(), 0);
  tunnel->close();
}

TEST(TunnelTarget, HostAndTargetFollowTheRoute) {
  nettest::start_library();
  struct route {
    iaddr endpoint;
    std::string proxied;
    std::string target_prefix, host;
  };
  // Nothing listens on 127.1.2.3: each connect fails, but the forms are set.
  constexpr uint32_t unused = 0x7f010203u;
  const std::vector<route> routes = {
      {iaddr(unused, 80), "", "/cgi-bin/orx.cgi?id=", "127.1.2.3"},
      {iaddr(unused, 8080), "", "/cgi-bin/orx.cgi?id=", "127.1.2.3:8080"},
      {iaddr(unused, 3128), "relay.example:80", "http://relay.example/cgi-bin/orx.cgi?id=", "relay.example"},
      {iaddr(unused, 3128), "relay.example:8080", "http://relay.example:8080/cgi-bin/orx.cgi?id=",
       "relay.example:8080"},
  };
  for (const route& r : routes) {
    object<recording_sink> sink(new recording_sink);
    object<httpt> tunnel(new httpt(sink, {}));
    EXPECT_NE(nettest::code_of([&] { tunnel->connect(2, 4000, r.endpoint, r.proxied, "relay.example"); }), 0);
    EXPECT_EQ(tunnel->request_target().rfind(r.target_prefix, 0), 0u) << tunnel->request_target();
    EXPECT_NE(tunnel->request_target().find("&port=4000"), std::string::npos);
    EXPECT_EQ(tunnel->host(), r.host);
  }
}

TEST(TunnelTarget, HostsWithLineBreaksNeverReachAHead) {
  nettest::start_library();
  object<recording_sink> sink(new recording_sink);
  for (const std::string& bad : std::vector<std::string>{"relay\r\nX: 1:443", "relay 1:443", "relay-no-port"}) {
    object<httpt> tunnel(new httpt(sink, {}));
    EXPECT_EQ(nettest::code_of([&] { tunnel->connect(2, 4000, iaddr(loopback, 1), bad, "relay"); }), 20005) << bad;
    object<httpt> stream(new httpt(sink, {}));
    EXPECT_EQ(nettest::code_of([&] { stream->connect_https(2, iaddr(loopback, 1), bad); }), 20005) << bad;
  }
  object<httpt> tunnel(new httpt(sink, {}));
  EXPECT_EQ(nettest::code_of([&] { tunnel->connect(2, 4000, iaddr(loopback, 1), "", "relay\nX"); }), 20005);
}

// Through the scripted proxy: requests after its script are carried on to
// the relay's tunnel front.
class TunnelScriptedProxy : public Tunnel {
 protected:
  nettest::tunnel_route through(const scripted_proxy& proxy) const {
    nettest::tunnel_route route;
    route.endpoint = proxy.endpoint();
    route.proxied_host = front_text();
    route.timeout_s = 5;
    route.post_base = 3000;
    route.post_spread = 3000;
    return route;
  }
};

TEST_F(TunnelScriptedProxy, SeveralSchemesGetDigestAndTheProbeCarriesLengthZero) {
  relay_->command("tunnel length 4000");
  scripted_proxy proxy = scripted_proxy::with_case("407-several");
  nettest::log_capture log;
  object<recording_supplier> supplier(new recording_supplier("alice", "wonderland"));
  nettest::tunnel_session session(relay_->mux_port(), through(proxy), supplier, "5001");
  std::string why;
  EXPECT_TRUE(session.exchange_both_ways(64 * 1024, 2048, 3, why)) << why;
  EXPECT_NE(log.text().find("Trying Digest"), std::string::npos);
  const auto requests = proxy.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[1].find("Proxy-Authorization: Digest"), std::string::npos) << requests[1];
  // The GET was challenged, so the first POST probes with an empty body.
  bool probe_seen = false;
  for (const std::string& line : requests)
    if (line.find("POST ") != std::string::npos && line.find("Content-Length: 0") != std::string::npos)
      probe_seen = true;
  EXPECT_TRUE(probe_seen);
  const auto asked = supplier->requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_FALSE(asked[0].ask_user) << "the first request may use remembered credentials";
  EXPECT_EQ(asked[0].prompt, "orx");
  EXPECT_EQ(asked[0].proxy, proxy.endpoint());
  EXPECT_EQ(log.text().find("wonderland"), std::string::npos);
}

TEST_F(TunnelScriptedProxy, SchemeOrderIsDigestBasicNtlmWhateverTheProxysOrder) {
  struct offer {
    std::string lines;  // Proxy-Authenticate lines of the 407, JSON-escaped
    std::string chosen;
  };
  const std::string line = "\\r\\nProxy-Authenticate: ";
  const std::vector<offer> offers = {
      {line + "NTLM" + line + "Basic realm=\\\"orx\\\"", "Basic"},
      {line + "NTLM" + line + "Digest realm=\\\"orx\\\", nonce=\\\"n1\\\", qop=\\\"auth-int\\\"", "NTLM"},
      {line + "Basic realm=\\\"orx\\\"" + line + "Digest realm=\\\"orx\\\", nonce=\\\"n1\\\"", "Digest"},
  };
  for (const offer& o : offers) {
    SCOPED_TRACE(o.chosen);
    scripted_proxy proxy = scripted_proxy::with_script(R"([{"reply": "HTTP/1.1 407 No)" + o.lines +
                                                       R"(\r\nContent-Length: 0\r\n\r\n"}])");
    object<recording_supplier> supplier(new recording_supplier("alice", "wonderland"));
    object<recording_sink> sink(new recording_sink);
    object<httpt> tunnel(new httpt(sink, supplier));
    nettest::code_of([&] { tunnel->connect(5, relay_->mux_port(), proxy.endpoint(), front_text(), "x"); });
    ASSERT_TRUE(proxy.wait_for_requests(2));
    EXPECT_NE(proxy.requests()[1].find("Proxy-Authorization: " + o.chosen + " "), std::string::npos)
        << proxy.requests()[1];
    tunnel->close();
  }
}

TEST_F(TunnelScriptedProxy, ChallengesWithChunkedOrLargeBodiesOrAClose) {
  for (const char* name : {"407-chunked", "407-large", "close-after-407"}) {
    SCOPED_TRACE(name);
    scripted_proxy proxy = scripted_proxy::with_case(name);
    object<recording_supplier> supplier(new recording_supplier("alice", "wonderland"));
    nettest::tunnel_session session(relay_->mux_port(), through(proxy), supplier, std::string("60") + name);
    std::string why;
    EXPECT_TRUE(session.exchange_both_ways(16 * 1024, 1024, 5, why)) << why;
    const auto requests = proxy.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Proxy-Authorization: Basic"), std::string::npos) << requests[1];
  }
}

TEST_F(TunnelScriptedProxy, NtlmLegsTwoAndThreeShareOneConnection) {
  scripted_proxy proxy = scripted_proxy::with_case("ntlm");
  object<recording_supplier> supplier(new recording_supplier("carol@ORXDOMAIN", "secret"));
  nettest::log_capture log;
  nettest::tunnel_session session(relay_->mux_port(), through(proxy), supplier, "5002");
  std::string why;
  EXPECT_TRUE(session.exchange_both_ways(16 * 1024, 1024, 9, why)) << why;
  const auto requests = proxy.requests();
  ASSERT_GE(requests.size(), 3u);
  auto conn_of = [](const std::string& line) {
    const size_t at = line.find("\"conn\":");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 7));
  };
  EXPECT_NE(conn_of(requests[0]), conn_of(requests[1])) << "a new connection after the first 407";
  EXPECT_EQ(conn_of(requests[1]), conn_of(requests[2])) << "negotiate and authenticate on one connection";
  EXPECT_NE(requests[2].find("Proxy-Authorization: NTLM "), std::string::npos);
  EXPECT_NE(log.text().find("NTLM user=[carol]"), std::string::npos);
  EXPECT_NE(log.text().find("domain=[ORXDOMAIN]"), std::string::npos);
}

TEST_F(TunnelScriptedProxy, RefusalsAndWrongCredentialsEndTheConnect) {
  // The proxy challenges every request: the credentials never work.
  std::string script = "[";
  for (int i = 0; i < 12; ++i)
    script += std::string(i ? "," : "") +
              R"({"reply": "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"orx\"\r\nContent-Length: 0\r\n\r\n"})";
  script += "]";
  struct outcome {
    bool refuse;
    size_t requests;
  };
  for (const outcome& o : {outcome{true, 2}, outcome{false, vora::max_credential_requests}}) {
    scripted_proxy proxy = scripted_proxy::with_script(script);
    object<recording_supplier> supplier(new recording_supplier("alice", "wrong"));
    supplier->refuse_when_asked = o.refuse;
    object<recording_sink> sink(new recording_sink);
    object<httpt> tunnel(new httpt(sink, supplier));
    EXPECT_NE(nettest::code_of([&] { tunnel->connect(5, relay_->mux_port(), proxy.endpoint(), front_text(), "x"); }), 0);
    const auto asked = supplier->requests();
    ASSERT_EQ(asked.size(), o.requests) << (o.refuse ? "refused" : "wrong");
    EXPECT_FALSE(asked[0].ask_user);
    for (size_t i = 1; i < asked.size(); ++i) EXPECT_TRUE(asked[i].ask_user) << "after credentials failed, ask";
  }
}

TEST_F(TunnelScriptedProxy, ConnectWaitsWhileTheUserIsAsked) {
  // The GET and the probe POST are each challenged once; the supplier's
  // second answer takes longer than connect's time limit.
  const std::string challenge =
      R"({"reply": "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"orx\"\r\nContent-Length: 0\r\n\r\n"})";
  scripted_proxy proxy = scripted_proxy::with_script("[" + challenge + R"(, {"then": "forward"}, )" + challenge + "]");
  object<recording_supplier> supplier(new recording_supplier("alice", "wonderland"));
  supplier->slow_request = 1;
  supplier->slow_for = std::chrono::milliseconds(2500);
  object<recording_sink> sink(new recording_sink);
  object<httpt> tunnel(new httpt(sink, supplier));
  EXPECT_EQ(nettest::code_of([&] { tunnel->connect(1, relay_->mux_port(), proxy.endpoint(), front_text(), "x"); }), 0);
  EXPECT_EQ(supplier->requests().size(), 2u);
  tunnel->close();
}

TEST_F(TunnelScriptedProxy, ChallengeWithoutSupplierFails) {
  scripted_proxy proxy = scripted_proxy::with_case("407-several");
  object<recording_sink> sink(new recording_sink);
  object<httpt> tunnel(new httpt(sink, {}));
  EXPECT_NE(nettest::code_of([&] { tunnel->connect(5, relay_->mux_port(), proxy.endpoint(), front_text(), "x"); }), 0);
}

TEST_F(TunnelScriptedProxy, BytesAfterTheConnectReplyFailTheHandshake) {
  scripted_proxy proxy = scripted_proxy::with_case("connect-extra");
  object<recording_sink> sink(new recording_sink);
  object<httpt> tunnel(new httpt(sink, {}));
  EXPECT_EQ(nettest::code_of([&] { tunnel->connect_https(5, proxy.endpoint(), front_text()); }), 20005);
}

TEST_F(TunnelScriptedProxy, ServerHeaderRenamesTheRelayForLaterRequests) {
  relay_->command("tunnel length 2000");
  relay_->command("tunnel server orx-relay 127.0.0.1");
  scripted_proxy proxy = scripted_proxy::with_script("[]");
  nettest::tunnel_route route = through(proxy);
  route.proxied_host = "localhost:" + std::to_string(relay_->tunnel_port());
  route.configured_host = "localhost";
  nettest::tunnel_session session(relay_->mux_port(), route, {}, "5003");
  std::string why;
  EXPECT_TRUE(session.exchange_both_ways(16 * 1024, 1024, 11, why)) << why;
  EXPECT_EQ(session.tunnel->request_target().rfind("http://127.0.0.1:" + std::to_string(relay_->tunnel_port()) + "/", 0), 0u)
      << session.tunnel->request_target();
  const std::string log = relay_log();
  EXPECT_NE(log.find("GET http://localhost:"), std::string::npos) << "the first GET used the configured name";
  EXPECT_NE(log.find("POST http://127.0.0.1:"), std::string::npos) << "later requests use the new one";
}

}  // namespace
