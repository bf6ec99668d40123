// The HTTP tunnel end to end through real squid (no authentication, Basic,
// Digest, NTLM) to the test relay, where its session is paired with a desk
// on a plain connection: 8 MiB each way, byte-exact, over short random GET
// and POST bodies; per-request TLS and stream mode through CONNECT; the
// exchange shapes squid and the relay saw; certificates that must fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/net/support/net_support.h"
#include "tests/net/support/proxy_launchers.h"
#include "tests/net/support/tls_support.h"
#include "tests/net/support/tunnel_support.h"
#include "tests/relay/relay_process.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/net/vora-ssl.h"

namespace {

using nettest::proxy_scheme;
using nettest::recording_supplier;
using nettest::tunnel_route;
using vora::iaddr;
using vora::object;

constexpr uint32_t loopback = 0x7f000001u;
constexpr size_t matrix_bytes = 8u << 20;

// Also the key of the shared squids: none goes straight to the relay, plain is a squid that asks
// for no login, and the others each demand one scheme.
enum class proxy_kind { none, plain, basic, digest, ntlm };

// The relay and the squids are shared by all tests of the suite. A squid is started when a test
// first asks for its kind and then kept, so only the kinds in use cost a start. State that a test
// changes on the relay stays there until something sets it back.
class TunnelThroughSquid : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nettest::start_library();
    const auto& pki = nettest::test_pki::get();
    // Port 0 leaves the choice of port to the system, so the tests ask the relay object for the
    // real ports.
    relay_ = std::make_unique<orx_test::relay_process>(
        ORX_SOURCE_DIR, std::vector<std::string>{"--tunnel-port", "0", "--tunnel-tls-port", "0", "--tls-port", "0",
                                                 "--cert", pki.server_cert, "--key", pki.server_key});
  }

  static void TearDownTestSuite() {
    // No single test ends a shared squid, so this is the place where each one has to prove that it
    // stops.
    for (auto& [kind, squid] : squids_) EXPECT_TRUE(squid->stop()) << "squid is still running";
    squids_.clear();
    relay_.reset();
  }

  void SetUp() override {
    if (!nettest::squid_proxy::available()) GTEST_SKIP() << "squid is not installed";
    // The relay's certificate comes from the same test_pki, so its CA must be trusted before a
    // test opens TLS to one of the relay's fronts.
    vora::set_ssl_trust_file(nettest::test_pki::get().ca);
    // IntegrityMatrix and ChunkedGetBodiesAreDecoded leave other lengths behind on the shared
    // relay, so each test starts from this one again.
    relay_->command("tunnel length 100000");
  }

  void TearDown() override { vora::set_ssl_trust_file(""); }

  // Returns the squid of this kind, starting it on the first call. The map owns it through a
  // pointer, so the reference stays good until TearDownTestSuite clears the map.
  static nettest::squid_proxy& squid(proxy_kind kind) {
    auto found = squids_.find(kind);
    if (found != squids_.end()) return *found->second;
    nettest::squid_options options;
    if (kind == proxy_kind::basic) options.schemes = {proxy_scheme::basic};
    if (kind == proxy_kind::digest) options.schemes = {proxy_scheme::digest};
    if (kind == proxy_kind::ntlm) options.schemes = {proxy_scheme::ntlm};
    return *squids_.emplace(kind, std::make_unique<nettest::squid_proxy>(options)).first->second;
  }

  // Each scheme has its own user, so a name in squid's log also tells which login was used. The
  // kinds without a login get an empty object.
  static object<recording_supplier> supplier_for(proxy_kind kind) {
    if (kind == proxy_kind::basic) return object<recording_supplier>(new recording_supplier("alice", "wonderland"));
    if (kind == proxy_kind::digest) return object<recording_supplier>(new recording_supplier("bob", "builder"));
    if (kind == proxy_kind::ntlm) return object<recording_supplier>(new recording_supplier("carol@ORXDOMAIN", "secret"));
    return {};
  }

  static std::string local(uint16_t port) { return "localhost:" + std::to_string(port); }

  static tunnel_route route(proxy_kind kind, uint16_t relay_front, bool tls = false) {
    tunnel_route r;
    r.post_base = 20000;
    r.post_spread = 100000;
    if (kind == proxy_kind::none) {
      r.endpoint = iaddr(loopback, relay_front);
      return r;
    }
    r.endpoint = iaddr(loopback, squid(kind).port());
    r.proxied_host = tls ? local(relay_front) : "127.0.0.1:" + std::to_string(relay_front);
    r.configured_host = "localhost";
    return r;
  }

  // GET bodies of a random length for this run (the relay's answers).
  static void random_get_length(uint32_t seed, int longest) {
    // The same seed gives the same length again, so a failing run can be repeated. The range runs
    // from a tenth of longest up to longest: 200000 gives 20000 to 200000.
    std::mt19937 pick(seed);
    relay_->command("tunnel length " + std::to_string(std::uniform_int_distribution<int>(longest / 10, longest)(pick)));
  }

  static std::unique_ptr<orx_test::relay_process> relay_;
  static std::map<proxy_kind, std::unique_ptr<nettest::squid_proxy>> squids_;
};

std::unique_ptr<orx_test::relay_process> TunnelThroughSquid::relay_;
std::map<proxy_kind, std::unique_ptr<nettest::squid_proxy>> TunnelThroughSquid::squids_;

TEST_F(TunnelThroughSquid, IntegrityMatrix) {
  struct road {
    const char* name;
    proxy_kind proxy;
    bool per_request_tls, stream_mode;
    // Requests that cost several round trips (NTLM's legs, a TLS
    // handshake each) carry longer bodies, so the run stays short.
    bool costly_requests;
  };
  // No road sets both TLS flags, so the order in which the front is chosen below does not matter.
  const std::vector<road> roads = {
      {"direct", proxy_kind::none, false, false, false},
      {"squid", proxy_kind::plain, false, false, false},
      {"squid Basic", proxy_kind::basic, false, false, false},
      {"squid Digest", proxy_kind::digest, false, false, false},
      {"squid NTLM", proxy_kind::ntlm, false, false, true},
      {"per-request TLS", proxy_kind::plain, true, false, true},
      {"stream mode through Basic", proxy_kind::basic, false, true, false},
  };
  // Raised before each use, so the seven roads run with 101 to 107. The seed picks the GET length,
  // drives the exchange and ends the session's name, which makes them 70101 to 70107 and keeps
  // them apart on the shared relay.
  uint32_t seed = 100;
  for (const road& r : roads) {
    SCOPED_TRACE(r.name);
    random_get_length(++seed, r.costly_requests ? 1000000 : 200000);
    // Made anew for each road and before its session, so the text covers the login to the proxy
    // and nothing from earlier roads.
    nettest::log_capture log;
    // Each mode has its own front on the relay: stream mode the TLS port, per-request TLS the
    // tunnel's TLS port, and the rest the plain tunnel port.
    const uint16_t front = r.stream_mode       ? relay_->tls_port()
                           : r.per_request_tls ? relay_->tunnel_tls_port()
                                               : relay_->tunnel_port();
    // Both TLS modes ask for the route that names the relay localhost.
    tunnel_route road_route = route(r.proxy, front, r.per_request_tls || r.stream_mode);
    road_route.per_request_tls = r.per_request_tls;
    road_route.stream_mode = r.stream_mode;
    if (r.costly_requests) road_route.post_base = 200000, road_route.post_spread = 300000;
    object<recording_supplier> supplier = supplier_for(r.proxy);
    std::unique_ptr<nettest::tunnel_session> session;
    // A session that can't be set up throws from its constructor. That is recorded with the log
    // and the loop goes on, so one broken road doesn't hide the results of the others.
    try {
      session = std::make_unique<nettest::tunnel_session>(relay_->mux_port(), road_route, supplier,
                                                          "70" + std::to_string(seed));
    } catch (const vora::exception& e) {
      ADD_FAILURE() << e.description() << "\n" << log.text();
      continue;
    }
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(session->exchange_both_ways(matrix_bytes, 3000, seed, why)) << why;
    std::fprintf(stderr, "road %s: %.1f s\n", r.name,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Read while the session still lives, since both sinks are reached through it. Neither side
    // may have seen a break during the exchange.
    EXPECT_EQ(session->client_received->broken_count(), 0);
    EXPECT_EQ(session->desk_received->broken_count(), 0);
    // Ended before the log is read, so that lines written while closing are searched too.
    session.reset();
    // Nothing secret in the log: neither passwords nor encoded credentials.
    const std::string text = log.text();
    // One of the passwords is the plain word secret, so a harmless log message with that word
    // would fail this check as well.
    for (const std::string secret : {"wonderland", "builder", "secret", "YWayI7H1s05wSZMoyNDxWE"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(TunnelThroughSquid, BasicExchangeShapes) {
  nettest::log_capture log;
  object<recording_supplier> supplier = supplier_for(proxy_kind::basic);
  nettest::squid_proxy& proxy = squid(proxy_kind::basic);
  {
    // The inner block ends the session before the logs are examined.
    nettest::tunnel_session session(relay_->mux_port(), route(proxy_kind::basic, relay_->tunnel_port()), supplier,
                                    "7101");
    std::string why;
    EXPECT_TRUE(session.exchange_both_ways(256 * 1024, 3000, 1, why)) << why;
  }
  // 407 for the unauthorised GET and the probe POST, then authorised requests.
  EXPECT_TRUE(proxy.wait_for_access_log("TCP_DENIED/407"));
  const std::string access = proxy.access_log();
  // The spaces around the name match it as a field of its own in the log line, not as part of an
  // address.
  EXPECT_NE(access.find(" alice "), std::string::npos) << access;
  EXPECT_NE(access.find("POST"), std::string::npos);
  const std::string text = log.text();
  EXPECT_NE(text.find("Using null POST probe to retrieve server challenge"), std::string::npos);
  EXPECT_NE(text.find("Content-Length: 0"), std::string::npos) << "the probe's head";
  EXPECT_NE(text.find("Resetting connection"), std::string::npos);
  const auto asked = supplier->requests();
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(asked.empty());
  for (const auto& request : asked) {
    EXPECT_FALSE(request.ask_user) << "right credentials: never asked again";
    EXPECT_EQ(request.prompt, "orx-test");
  }
}

TEST_F(TunnelThroughSquid, NtlmNamesTheUserAndDomain) {
  nettest::squid_proxy& proxy = squid(proxy_kind::ntlm);
  {
    // The supplier gives the user as carol@ORXDOMAIN, while squid logs domain and user the other
    // way round. The raw string below therefore looks for the domain, two backslashes and the
    // name.
    nettest::tunnel_session session(relay_->mux_port(), route(proxy_kind::ntlm, relay_->tunnel_port()),
                                    supplier_for(proxy_kind::ntlm), "7102");
    std::string why;
    EXPECT_TRUE(session.exchange_both_ways(64 * 1024, 3000, 2, why)) << why;
  }
  EXPECT_TRUE(proxy.wait_for_access_log(R"(ORXDOMAIN\\carol)"));
}

TEST_F(TunnelThroughSquid, WrongCredentialsAskTheUserOnceAndARefusalEndsIt) {
  object<recording_supplier> supplier(new recording_supplier("alice", "not-the-password"));
  // The supplier still answers the first, silent request with its wrong password, and turns down
  // the one that asks the user.
  supplier->refuse_when_asked = true;
  object<nettest::recording_sink> sink(new nettest::recording_sink);
  object<vora::httpt> tunnel(new vora::httpt(sink, supplier));
  tunnel_route r = route(proxy_kind::basic, relay_->tunnel_port());
  // A non-zero code means that connect threw. The refusal must end the attempt instead of starting
  // another round of challenges.
  EXPECT_NE(nettest::code_of([&] { tunnel->connect(10, relay_->mux_port(), r.endpoint, r.proxied_host, "localhost"); }),
            0);
  const auto asked = supplier->requests();
  // Exactly two requests: the silent one, whose password squid rejects, then the one for the user.
  // It is an ASSERT because the lines below index both entries.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[0].ask_user);
  EXPECT_TRUE(asked[1].ask_user);
}

TEST_F(TunnelThroughSquid, ChunkedGetBodiesAreDecoded) {
  // This stays set on the relay after the test, until the next SetUp gives a length again.
  relay_->command("tunnel length none");
  nettest::log_capture log;
  {
    nettest::tunnel_session session(relay_->mux_port(), route(proxy_kind::plain, relay_->tunnel_port()), {}, "7103");
    std::string why;
    EXPECT_TRUE(session.exchange_both_ways(1u << 20, 3000, 3, why)) << why;
  }
  // Header names may come in any case, so the log is lowered before the search.
  EXPECT_NE(kstd::to_lower(log.text()).find("transfer-encoding: chunked"), std::string::npos)
      << "squid turned the body without a length into chunks";
}

TEST_F(TunnelThroughSquid, InsideTlsASilentRelayTimesOutAndA407FailsTheRequest) {
  const iaddr proxy(loopback, squid(proxy_kind::plain).port());
  struct answer {
    const char* mode;
    double at_least_s, at_most_s;
  };
  // The bounds belong to the timeout of 2 passed to connect below. A stalled relay must hold the
  // attempt for about that long, so 1.5 s leaves room for timer slack, while a refusal must fail
  // at once and has no lower bound.
  for (const answer& a : {answer{"stall", 1.5, 6.0}, answer{"refuse 407", 0.0, 3.0}}) {
    SCOPED_TRACE(a.mode);
    relay_->command(std::string("tunnel get ") + a.mode);
    // The supplier has credentials ready, so an empty request list shows that the tunnel never
    // asked, not that there was nothing to give.
    object<recording_supplier> supplier(new recording_supplier("alice", "wonderland"));
    object<nettest::recording_sink> sink(new nettest::recording_sink);
    object<vora::httpt> tunnel(new vora::httpt(sink, supplier));
    // This squid asks for no login and only passes the CONNECT on, so the 407 comes from the
    // relay, inside TLS.
    tunnel->per_request_tls = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(nettest::code_of([&] {
                tunnel->connect(2, relay_->mux_port(), proxy, local(relay_->tunnel_tls_port()), "localhost");
              }),
              0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, a.at_least_s);
    EXPECT_LE(seconds, a.at_most_s);
    EXPECT_TRUE(supplier->requests().empty()) << "a challenge inside TLS is not answered";
  }
  // SetUp resets the length but not this mode, and a relay left refusing would break the tests
  // after this one.
  relay_->command("tunnel get normal");
}

TEST_F(TunnelThroughSquid, UntrustedOrWrongNameCertificatesFail) {
  const auto& pki = nettest::test_pki::get();
  struct certificate {
    const char* name;
    std::string cert, key;
  };
  for (const certificate& c : {certificate{"wrong name", pki.wrong_name_cert, pki.wrong_name_key},
                               certificate{"self-signed", pki.self_signed_cert, pki.self_signed_key}}) {
    SCOPED_TRACE(c.name);
    // The certificate is fixed when a relay starts, so each case needs a relay of its own beside
    // the shared one.
    orx_test::relay_process other(ORX_SOURCE_DIR, {"--tunnel-tls-port", "0", "--tls-port", "0", "--cert", c.cert,
                                                   "--key", c.key});
    object<nettest::recording_sink> sink(new nettest::recording_sink);
    object<vora::httpt> per_request(new vora::httpt(sink, {}));
    per_request->per_request_tls = true;
    const iaddr proxy(loopback, squid(proxy_kind::plain).port());
    EXPECT_NE(nettest::code_of([&] {
                per_request->connect(10, other.mux_port(), proxy, local(other.tunnel_tls_port()), "localhost");
              }),
              0);
    // A second tunnel object for stream mode, which does its TLS handshake in connect_https. Both
    // ways in must reject the certificate.
    object<vora::httpt> stream(new vora::httpt(sink, {}));
    EXPECT_NE(nettest::code_of([&] { stream->connect_https(10, proxy, local(other.tls_port())); }), 0);
    // Both tunnels report to this one sink. A connect that fails tells its caller by throwing and
    // must not report a broken connection as well.
    EXPECT_EQ(sink->broken_count(), 0);
  }
}

}  // namespace
