/*
 * Tests the TLS filter rptSSL, the context ssl_ctx and the blocking call ssl_connect. The first
 * group joins a client and a server filter through an in-memory transport that delivers on the
 * caller's stack, so a whole handshake runs inside one set_transport call and results can be
 * checked on the next line. The second group talks to the openssl command line tools over
 * loopback, where filter callbacks arrive on the poller thread and the tests have to wait for
 * them. In both, the server side must be ready before the client gets its transport, because that
 * step sends the hello.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/net/support/net_support.h"
#include "tests/net/support/tls_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/net/vora-rptsocket.h"
#include "vora-rpt/net/vora-ssl.h"

using nettest::recording_sink;
using nettest::test_pki;
using vora::object;
using vora::rptSSL;
using vora::ssl_ctx;
using vsocket = vora::socket;

namespace {

using nettest::code_of;

// Two connected in-memory transports. What one end sends reaches the other
// end's sink at once, in pieces of a fixed size; each send is followed by
// writable to the sender's own sink, and closing one end breaks the other.
struct memory_link {
  // Indexed by side: sinks[0] belongs to the end built with side 0, and 1 - side gives the other
  // end. An empty slot means that the link is closed.
  object<rptTransportSink> sinks[2];
  // Must not be zero, since the send loop advances by this amount.
  size_t piece = 1;
};

class memory_end : public rptTransport {
 public:
  memory_end(std::shared_ptr<memory_link> link, int side) : link_(std::move(link)), side_(side) {}

  // Delivers synchronously: the peer's received runs, and may send back, before this call returns.
  // With piece 5, twelve bytes arrive as 5, 5 and 2.
  void send(const std::string& data) override {
    if (closed_) throw vora::exception("memory_end::send", 20005, nullptr, __FILE__, __LINE__, "memory_end::send");
    for (size_t at = 0; at < data.size(); at += link_->piece) {
      // Looked up again for each piece, because received can close the link and empty the slot
      // midway; the remaining pieces are then dropped. The local handle is used for the call, not
      // the slot.
      object<rptTransportSink> peer = link_->sinks[1 - side_];
      if (peer.empty()) break;
      peer->received(data.substr(at, link_->piece));
    }
    object<rptTransportSink> own = link_->sinks[side_];
    if (!own.empty()) own->writable();
  }

  // Tells only the other end. Both slots are emptied before broken is called, so if the peer
  // answers by closing its own end, that close finds no sink and the notice does not bounce back.
  void close() override {
    if (closed_) return;
    // Set before any callback, so a nested close returns at once.
    closed_ = true;
    link_->sinks[side_].reset();
    object<rptTransportSink> peer = link_->sinks[1 - side_];
    link_->sinks[1 - side_].reset();
    if (!peer.empty()) peer->broken();
  }

  void set_sink(object<rptTransportSink> sink) override { link_->sinks[side_] = sink; }

 private:
  std::shared_ptr<memory_link> link_;
  int side_;
  bool closed_ = false;
};

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    nettest::start_library();
    pki_ = &test_pki::get();
    // This setting lives outside the fixture and outlasts a test, so it is set anew for each one
    // and replaced in TearDown. Tests may therefore change it freely.
    vora::set_ssl_trust_file(pki_->ca);
  }
  void TearDown() override { vora::set_ssl_trust_file(""); }

  object<ssl_ctx> server_context() {
    object<ssl_ctx> c(new ssl_ctx(true));
    c->set_cert(pki_->server_cert, pki_->server_key, "");
    // The server does not ask for a client certificate; the client context has none to offer.
    c->set_verify(false);
    c->set_dh(pki_->dh_2048);
    return c;
  }
  object<ssl_ctx> client_context() {
    object<ssl_ctx> c(new ssl_ctx(false));
    c->set_trusted_ca(pki_->ca);
    return c;
  }

  const test_pki* pki_ = nullptr;
};

// A client and a server filter over a memory link.
struct memory_pair {
  // Plain pointers for reading the records. The handles on the next line own the sinks, so these
  // are valid only while the handles, or the filters, hold on.
  recording_sink *client_sink, *server_sink;
  object<rptTransportSink> client_sink_handle, server_sink_handle;
  object<rptSSL> client, server;
  object<rptTransport> client_lower, server_lower;

  // Wires the link up to the filters but not the filters down to the link. No handshake starts
  // until set_transport is called, which lets a test send early or swap a sink first.
  memory_pair(object<ssl_ctx> client_context, object<ssl_ctx> server_context, size_t piece,
              const std::string& name = "localhost") {
    client_sink = new recording_sink;
    server_sink = new recording_sink;
    client_sink_handle = object<rptTransportSink>(client_sink);
    server_sink_handle = object<rptTransportSink>(server_sink);
    client = object<rptSSL>(new rptSSL(client_sink_handle, client_context, false, name));
    server = object<rptSSL>(new rptSSL(server_sink_handle, server_context, true));
    auto link = std::make_shared<memory_link>();
    link->piece = piece;
    client_lower = object<rptTransport>(new memory_end(link, 0));
    server_lower = object<rptTransport>(new memory_end(link, 1));
    client_lower->set_sink(object<rptTransportSink>(client));
    server_lower->set_sink(object<rptTransportSink>(server));
  }
  ~memory_pair() {
    // The link's slots hold handles to the filters, and closing empties them. An exception must
    // not leave a destructor, least of all while a failed test unwinds.
    try {
      client->close();
      server->close();
    } catch (...) {
    }
  }
  void connect() {
    // The server comes first: the client's set_transport sends the hello at once, and the server
    // needs a lower transport to answer it. When the second call returns, the handshake is over.
    server->set_transport(server_lower);
    client->set_transport(client_lower);
  }
};

TEST_F(Tls, EarlyBytesLeaveAfterTheHandshakeFollowedByOneWritable) {
  memory_pair p(client_context(), server_context(), 1);
  p.server->set_transport(p.server_lower);
  // Without a transport the filter has to keep these bytes. They may leave only after the
  // handshake, since they would otherwise go out unencrypted or be lost.
  p.client->send("early");
  EXPECT_EQ(p.client->state(), rptSSL::client_handshake) << "no lower transport: nothing sent";
  EXPECT_EQ(p.server_sink->data_size(), 0u);
  EXPECT_EQ(p.client_sink->writable_count(), 0);

  p.client->set_transport(p.client_lower);  // the hello leaves at once; one-byte pieces
  EXPECT_EQ(p.client->state(), rptSSL::established);
  EXPECT_EQ(p.server->state(), rptSSL::established);
  EXPECT_EQ(p.server_sink->data(), "early");
  // The link reports writable after each of its own sends, including the handshake messages. The
  // filter passes up just one, once the early bytes are gone.
  EXPECT_EQ(p.client_sink->writable_count(), 1);

  p.server->send("late reply");
  EXPECT_EQ(p.client_sink->data(), "late reply");
  EXPECT_EQ(p.client_sink->broken_count(), 0);
}

TEST_F(Tls, SendFromWritableWaitsForTheOpenSslCallInProgress) {
  // The memory link reports writable inside the filter's own OpenSSL calls;
  // a sink that sends from writable must not reach OpenSSL from there.
  memory_pair p(client_context(), server_context(), 5);
  bool sent = false;
  // The callback keeps its own handle on the client, and is mutable because send is called through
  // that captured copy.
  object<rptSSL> client = p.client;
  p.client_sink->on_writable = [&sent, client]() mutable {
    if (sent) return;
    // Set before the send, because that send leads to another writable and would otherwise
    // recurse.
    sent = true;
    client->send("sent from writable");
  };
  p.connect();
  EXPECT_TRUE(sent);
  EXPECT_EQ(p.server_sink->data(), "sent from writable");
  EXPECT_EQ(p.client->state(), rptSSL::established);
  // The callback holds the client, which was built with this sink. Clearing it breaks that circle
  // of handles so both can be freed.
  p.client_sink->on_writable = nullptr;
}

TEST_F(Tls, EightMegabytesBothWays) {
  // Pieces of 7919 bytes do not line up with the 100000-byte sends or with TLS records, so records
  // arrive split at shifting places.
  memory_pair p(client_context(), server_context(), 7919);
  p.connect();
  const std::string up = nettest::pattern_bytes(8 << 20, 1), down = nettest::pattern_bytes(8 << 20, 2);
  // 8 << 20 is 8388608 bytes, which makes 83 full chunks and a last one of 88608; substr shortens
  // that one by itself. Sending alternately keeps both directions busy on one session.
  for (size_t at = 0; at < up.size(); at += 100000) {
    p.client->send(up.substr(at, 100000));
    p.server->send(down.substr(at, 100000));
  }
  // Digests are compared so that a mismatch prints two short strings instead of megabytes.
  EXPECT_EQ(nettest::sha256_hex(p.server_sink->data()), nettest::sha256_hex(up));
  EXPECT_EQ(nettest::sha256_hex(p.client_sink->data()), nettest::sha256_hex(down));
}

TEST_F(Tls, CloseNotifyFromEitherSideGivesOneBroken) {
  for (bool client_closes : {true, false}) {
    memory_pair p(client_context(), server_context(), 3);
    p.connect();
    ASSERT_EQ(p.client->state(), rptSSL::established);
    (client_closes ? p.client : p.server)->close();
    // The side that calls close hears broken as well, exactly once, just like its peer.
    EXPECT_EQ(p.client_sink->broken_count(), 1) << client_closes;
    EXPECT_EQ(p.server_sink->broken_count(), 1) << client_closes;
    EXPECT_EQ(p.client->state(), rptSSL::closed);
    EXPECT_EQ(p.server->state(), rptSSL::closed);
    // A closed filter refuses data with an exception; it does not drop it silently.
    EXPECT_EQ(code_of([&] { p.client->send("after"); }), 20005);
    EXPECT_FALSE(p.client_sink->anything_after_broken());
    EXPECT_FALSE(p.server_sink->anything_after_broken());
  }
}

TEST_F(Tls, FilterOverFilterPassesDataUpAndClosesEveryLayerOnce) {
  // Inner TLS pair over memory; an outer TLS pair over the inner filters.
  memory_pair inner(client_context(), server_context(), 11);
  auto* top_client_sink = new recording_sink;
  auto* top_server_sink = new recording_sink;
  object<rptTransportSink> top_client_handle(top_client_sink), top_server_handle(top_server_sink);
  object<rptSSL> outer_client(new rptSSL(top_client_handle, client_context(), false, "localhost"));
  object<rptSSL> outer_server(new rptSSL(top_server_handle, server_context(), true));
  // The outer filters take the place of the sinks given to the inner pair, so decrypted inner data
  // becomes the outer pair's ciphertext. This is done before connect, so that no inner event goes
  // to the old sinks.
  inner.client->set_sink(object<rptTransportSink>(outer_client));
  inner.server->set_sink(object<rptTransportSink>(outer_server));
  inner.connect();
  // Same order as in memory_pair::connect: the outer server must be able to answer before the
  // outer client sends its hello.
  outer_server->set_transport(object<rptTransport>(inner.server));
  outer_client->set_transport(object<rptTransport>(inner.client));
  ASSERT_EQ(outer_client->state(), rptSSL::established);
  outer_client->send("through two layers");
  EXPECT_EQ(top_server_sink->data(), "through two layers");
  EXPECT_GE(top_client_sink->writable_count(), 1);

  // The close travels from the outer client down to the inner client, across the link to the inner
  // server, and up through the outer server to its sink.
  outer_client->close();
  EXPECT_EQ(inner.client->state(), rptSSL::closed) << "close went down the stack";
  EXPECT_EQ(inner.server->state(), rptSSL::closed);
  EXPECT_EQ(top_client_sink->broken_count(), 1);
  EXPECT_EQ(top_server_sink->broken_count(), 1) << "broken came up the other stack once";
  EXPECT_FALSE(top_server_sink->anything_after_broken());
}

TEST_F(Tls, WrongNameFailsTheFilterHandshake) {
  memory_pair p(client_context(), server_context(), 512, "wrong.example");
  p.server->set_transport(p.server_lower);
  // The check fails inside the handshake, which runs on this stack, so the exception comes out of
  // set_transport itself. The sinks are told through broken as well.
  EXPECT_EQ(code_of([&] { p.client->set_transport(p.client_lower); }), 20005);
  EXPECT_EQ(p.client->state(), rptSSL::closed);
  EXPECT_EQ(p.client_sink->broken_count(), 1);
  EXPECT_EQ(p.server_sink->broken_count(), 1);
}

TEST_F(Tls, SinkFailureOnDataClosesAndBreaksOnce) {
  class failing : public recording_sink {
   public:
    void received(const std::string& data) override {
      // Recorded before the throw, so the test can show that the data did arrive and that broken
      // followed it.
      recording_sink::received(data);
      throw std::runtime_error("upper layer failed");
    }
  };
  memory_pair p(client_context(), server_context(), 64);
  auto* f = new failing;
  p.server_sink = f;
  p.server_sink_handle = object<rptTransportSink>(f);
  // The filter was built with the old sink and has to be switched before connect; changing the
  // members of the pair alone would not reach it.
  p.server->set_sink(p.server_sink_handle);
  p.connect();
  // The receiving sink throws on this same call stack. The server filter has to absorb that, since
  // an exception escaping from here would fail the test.
  p.client->send("trigger");
  EXPECT_EQ(f->data(), "trigger");
  EXPECT_EQ(f->broken_count(), 1);
  EXPECT_EQ(p.server->state(), rptSSL::closed);
  EXPECT_EQ(p.client_sink->broken_count(), 1) << "the close went down to the peer";
}

TEST_F(Tls, SetSinkRefusesEmptyAndClosed) {
  memory_pair p(client_context(), server_context(), 64);
  EXPECT_EQ(code_of([&] { p.client->set_sink(object<rptTransportSink>()); }), 20005);
  p.client->close();
  EXPECT_EQ(code_of([&] { p.client->set_sink(object<rptTransportSink>(new recording_sink)); }), 20005);
}

TEST_F(Tls, EncryptedKeyNeedsItsPassPhraseWhichNeverReachesTheLog) {
  // The observer is passed as a plain function, so the lambda cannot capture; static variables are
  // what it can still reach. The mutex covers log lines written by other threads.
  static std::mutex lines_mutex;
  static std::string lines;
  vora::set_log_observer([](const char* text) {
    std::lock_guard<std::mutex> hold(lines_mutex);
    lines += text;
    lines += "\n";
  });
  object<ssl_ctx> right(new ssl_ctx(true));
  // A result of 0 from code_of means that the call did not throw.
  EXPECT_EQ(code_of([&] { right->set_cert(pki_->encrypted_cert, pki_->encrypted_key, pki_->pass_phrase); }), 0);
  const std::string wrong_phrase = "not the phrase 12345";
  object<ssl_ctx> wrong(new ssl_ctx(true));
  try {
    wrong->set_cert(pki_->encrypted_cert, pki_->encrypted_key, wrong_phrase);
    FAIL() << "wrong pass phrase accepted";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 22018);
    // The message names the OpenSSL call that failed, while the phrase must appear neither in the
    // exception nor in the log.
    EXPECT_NE(e.message().find("SSL_CTX_use_PrivateKey_file"), std::string::npos);
    EXPECT_EQ(e.description().find(wrong_phrase), std::string::npos);
  }
  // The observer is removed before the text is examined, so that later log lines are not added to
  // it.
  vora::set_log_observer(nullptr);
  std::lock_guard<std::mutex> hold(lines_mutex);
  EXPECT_NE(lines.find("SSL_CTX_use_PrivateKey_file"), std::string::npos) << "the failure was logged";
  EXPECT_EQ(lines.find(wrong_phrase), std::string::npos);
  EXPECT_EQ(lines.find(pki_->pass_phrase), std::string::npos);
}

TEST_F(Tls, DiffieHellmanParametersBelow2048BitsAreRefused) {
  object<ssl_ctx> c(new ssl_ctx(true));
  // The limit is inclusive: 2048 bits pass, and the 1024-bit file is refused by the same call on
  // the same context.
  EXPECT_EQ(code_of([&] { c->set_dh(pki_->dh_2048); }), 0);
  try {
    c->set_dh(pki_->dh_1024);
    FAIL() << "1024-bit parameters accepted";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 22018);
    EXPECT_NE(e.message().find("SSL_CTX_set_tmp_dh"), std::string::npos);
  }
  try {
    // A missing file fails when it is opened, before there are parameters to measure, so a
    // different OpenSSL call is named.
    c->set_dh(pki_->dir + "/missing.pem");
    FAIL();
  } catch (const vora::exception& e) {
    EXPECT_NE(e.message().find("BIO_new_file"), std::string::npos);
  }
}

// ---- against the openssl tools ------------------------------------------

struct s_server {
  // Declared before process because the command line uses it, and members are initialised in order
  // of declaration.
  uint16_t port = nettest::free_port();
  nettest::child_process process;
  s_server(const std::string& cert, const std::string& key)
      : process({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key,
                 "-tlsextdebug"}) {
    // Connecting before the tool listens would be refused, so the constructor returns only after
    // its ACCEPT line. With -tlsextdebug it also prints the client's extensions, which is how
    // tests see the server name.
    if (!process.wait_for_output("ACCEPT", std::chrono::seconds(20))) throw std::runtime_error("s_server did not start");
  }
};

object<vsocket> connected_socket(uint16_t port) {
  object<vsocket> s(new vsocket(vsocket::tcp, vora::iaddr(0x7f000001u, port), true));
  s->connect_with_timeout(10);
  return s;
}

TEST_F(Tls, SslConnectTalksToServerAndSendsSni) {
  s_server server(pki_->server_cert, pki_->server_key);
  object<vsocket> s = connected_socket(server.port);
  // From here on the socket's ordinary send and receive calls carry TLS.
  vora::ssl_connect(10, s, "localhost");
  EXPECT_TRUE(server.process.wait_for_output("server name", std::chrono::seconds(10))) << server.process.output();
  ASSERT_TRUE(s->send(std::string("hello from the client\n")));
  EXPECT_TRUE(server.process.wait_for_output("hello from the client", std::chrono::seconds(10)));
  server.process.write_input("hello from the server\n");
  std::string got, piece;
  // A stream may deliver the line in several parts, so they are gathered until the text is
  // complete. An empty piece ends the test instead of looping forever.
  while (got.find("hello from the server") == std::string::npos) {
    ASSERT_TRUE(s->receive_with_timeout(10, piece, nullptr, 4096));
    ASSERT_FALSE(piece.empty());
    got += piece;
  }
}

TEST_F(Tls, SslConnectChecksTheDottedAddressWithoutAName) {
  s_server server(pki_->server_cert, pki_->server_key);
  object<vsocket> s = connected_socket(server.port);
  EXPECT_EQ(code_of([&] { vora::ssl_connect(10, s); }), 0);
  s_server other(pki_->wrong_name_cert, pki_->wrong_name_key);
  object<vsocket> t = connected_socket(other.port);
  EXPECT_EQ(code_of([&] { vora::ssl_connect(10, t); }), 22025) << "certificate for another address";
}

TEST_F(Tls, SslConnectRefusesServersThatDoNotVerify) {
  // The reason is the verify result's text.
  struct {
    const char* what;
    std::string cert, key, name, trust;
    const char* reason;
  } cases[] = {
      {"self-signed", pki_->self_signed_cert, pki_->self_signed_key, "localhost", pki_->ca, "self-signed certificate"},
      {"expired", pki_->expired_cert, pki_->expired_key, "localhost", pki_->ca, "certificate has expired"},
      {"wrong certificate name", pki_->wrong_name_cert, pki_->wrong_name_key, "localhost", pki_->ca, "hostname mismatch"},
      {"wrong host name", pki_->server_cert, pki_->server_key, "other.example", pki_->ca, "hostname mismatch"},
      {"untrusted CA", pki_->server_cert, pki_->server_key, "localhost", "", "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    // Trust is part of each case, so it is set before the connection is made.
    vora::set_ssl_trust_file(c.trust);
    s_server server(c.cert, c.key);
    object<vsocket> s = connected_socket(server.port);
    try {
      vora::ssl_connect(10, s, c.name);
      // ADD_FAILURE does not return, so the remaining cases still run after one is wrongly
      // accepted.
      ADD_FAILURE() << c.what << " accepted";
    } catch (const vora::exception& e) {
      // Every refusal has the same code, so the text is what tells one cause from another.
      EXPECT_EQ(e.code(), 22025) << c.what << ": " << e.description();
      EXPECT_NE(e.description().find(c.reason), std::string::npos) << c.what << ": " << e.description();
    }
  }
}

TEST_F(Tls, SslConnectToAPeerThatClosesInTheHandshakeSaysTheStreamEnded) {
  uint16_t port = 0;
  object<vsocket> listener = nettest::listening_socket(port);
  object<vsocket> s = connected_socket(port);
  // The kernel completed the connection from the listen queue, so connecting before accepting
  // works on one thread. The returned handle is discarded, which closes this end.
  nettest::accept_socket(*listener.get());  // taken and dropped at once: closed
  try {
    vora::ssl_connect(10, s, "localhost");
    FAIL() << "handshake with a closed peer";
  } catch (const vora::exception& e) {
    EXPECT_NE(e.description().find("end of stream"), std::string::npos) << e.description();
    // An orderly end of stream sets no system error, and printing errno 0 would give the
    // misleading text 'Success'.
    EXPECT_EQ(e.description().find("'Success'"), std::string::npos) << e.description();
  }
}

TEST_F(Tls, AMissingTrustFileNamesTheFileAndTheSystemError) {
  object<ssl_ctx> context(new ssl_ctx(false));
  try {
    context->set_trusted_ca("/nonexistent/trust.pem");
    FAIL() << "no trust file";
  } catch (const vora::exception& e) {
    EXPECT_NE(e.description().find("/nonexistent/trust.pem"), std::string::npos) << e.description();
    // strerror supplies the expected text, so the check follows the platform's wording for ENOENT.
    EXPECT_NE(e.description().find(std::strerror(ENOENT)), std::string::npos) << e.description();
  }
}

TEST_F(Tls, AClientFilterWithoutAPeerNameIsRefused) {
  object<rptTransportSink> sink(new recording_sink);
  // The constructor itself throws, so no client filter can exist that has nothing to compare the
  // certificate with. A server has no such need, and the next line builds one.
  EXPECT_EQ(code_of([&] { object<rptSSL> filter(new rptSSL(sink, client_context(), false, "")); }), 20005);
  EXPECT_EQ(code_of([&] { object<rptSSL> filter(new rptSSL(sink, server_context(), true, "")); }), 0);
}

TEST_F(Tls, SslConnectGivesUpOnASilentServer) {
  uint16_t port = 0;
  // The TCP connection still succeeds through the listen queue, so the time limit that expires is
  // that of the handshake, not of the connect.
  object<vsocket> listener = nettest::listening_socket(port);  // never answers
  object<vsocket> s = connected_socket(port);
  auto start = std::chrono::steady_clock::now();
  try {
    vora::ssl_connect(3, s, "localhost");
    FAIL() << "handshake with nobody";
  } catch (const vora::exception& e) {
    EXPECT_EQ(e.code(), 20005);
    EXPECT_NE(e.message().find("vora::ssl_connect"), std::string::npos);
    EXPECT_NE(e.message().find("TLS handshake with localhost did not finish within 3 seconds"), std::string::npos)
        << e.message();
    EXPECT_NE(e.message().find("vora-ssl.cpp"), std::string::npos) << e.message();
  }
  auto took = std::chrono::steady_clock::now() - start;
  // The limit is 3 seconds; 100 milliseconds are allowed for timer rounding, and the wide upper
  // bound leaves room for a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(15));
}

// rptSSL over rptSocket, with the sink on the poller thread.
struct filter_over_tcp {
  // Initialised before sink_handle, which takes ownership of it, so the order of these two members
  // matters.
  recording_sink* sink = new recording_sink;
  object<rptTransportSink> sink_handle{sink};
  object<rptSSL> filter;
  object<vora::rptSocket> tcp{new vora::rptSocket};

  filter_over_tcp(object<vsocket> s, object<ssl_ctx> context, bool server, const std::string& name) {
    filter = object<rptSSL>(new rptSSL(sink_handle, context, server, name));
    // Held until the constructor ends, so the poller thread cannot hand data to the filter between
    // start and set_transport.
    vora::global_guard hold;
    tcp->start(object<rptTransportSink>(filter), s);
    try {
      filter->set_transport(object<rptTransport>(tcp));
    } catch (...) {
    }
  }
  ~filter_over_tcp() { filter->close(); }
  int state() {
    // The state changes on the poller thread, so it is read under the same lock.
    vora::global_guard hold;
    return filter->state();
  }
};

TEST_F(Tls, FilterAsClientOfSServer) {
  s_server server(pki_->server_cert, pki_->server_key);
  filter_over_tcp f(connected_socket(server.port), client_context(), false, "localhost");
  ASSERT_TRUE(nettest::wait_until([&] { return f.state() == rptSSL::established; })) << server.process.output();
  EXPECT_TRUE(server.process.wait_for_output("server name", std::chrono::seconds(10)));
  f.filter->send("filter says hi\n");
  EXPECT_TRUE(server.process.wait_for_output("filter says hi", std::chrono::seconds(10)));
  server.process.write_input("server says hi\n");
  EXPECT_TRUE(nettest::wait_until([&] { return f.sink->data() == "server says hi\n"; }));
  EXPECT_GE(f.sink->writable_count(), 1);
}

TEST_F(Tls, FilterAsClientRefusesAWrongName) {
  s_server server(pki_->wrong_name_cert, pki_->wrong_name_key);
  filter_over_tcp f(connected_socket(server.port), client_context(), false, "localhost");
  ASSERT_TRUE(nettest::wait_until([&] { return f.sink->broken_count() == 1; }));
  EXPECT_EQ(f.state(), rptSSL::closed);
  // Nothing from the peer may reach the upper layer before the certificate has been accepted.
  EXPECT_EQ(f.sink->data_size(), 0u);
}

TEST_F(Tls, AFailedHandshakeStillSendsItsAlert) {
  // The peer learns why: the fatal alert OpenSSL writes for the failure goes
  // out before the filter closes, instead of a bare end of stream.
  s_server server(pki_->wrong_name_cert, pki_->wrong_name_key);
  filter_over_tcp f(connected_socket(server.port), client_context(), false, "localhost");
  ASSERT_TRUE(nettest::wait_until([&] { return f.sink->broken_count() == 1; }));
  EXPECT_TRUE(server.process.wait_for_output("alert", std::chrono::seconds(10))) << server.process.output();
}

TEST_F(Tls, FilterAsServerAnswersSClient) {
  uint16_t port = 0;
  object<vsocket> listener = nettest::listening_socket(port);
  nettest::child_process client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                                 pki_->ca, "-verify_return_error", "-servername", "localhost"});
  // s_client connects by itself in another process, so accepting here waits for it. The filter
  // then plays the server and needs no peer name.
  filter_over_tcp f(nettest::accept_socket(*listener.get()), server_context(), true, "");
  ASSERT_TRUE(client.wait_for_output("Verify return code: 0 (ok)", std::chrono::seconds(20))) << client.output();
  ASSERT_TRUE(nettest::wait_until([&] { return f.state() == rptSSL::established; }));
  f.filter->send("welcome\n");
  EXPECT_TRUE(client.wait_for_output("welcome", std::chrono::seconds(10)));
  client.write_input("thanks\n");
  EXPECT_TRUE(nettest::wait_until([&] { return f.sink->data() == "thanks\n"; }));
  client.close_input();  // s_client ends the session with a close-notify
  EXPECT_TRUE(nettest::wait_until([&] { return f.sink->broken_count() == 1; }));
  // A second broken would come from the poller, so it gets some more rounds before the count is
  // checked again.
  ASSERT_TRUE(nettest::wait_for_poller_rounds());
  EXPECT_EQ(f.sink->broken_count(), 1);
}

}  // namespace
