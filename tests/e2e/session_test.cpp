// A whole session between a desk and a client program through the test
// relay: the relay calls each side makes, the greeting, chat both ways, a
// dropped relay connection, refusals and redirects, end-to-end TLS, closing,
// and the relay's other fronts.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/app/session_code.h"
#include "tests/e2e/support/session_ground.h"
#include "tests/net/support/tls_support.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using e2e::control::chat_pane;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class Session : public ::testing::Test {
 protected:
  // Both panes show every line.
  void expect_in_both_panes(const std::vector<std::string>& lines) {
    for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()}) {
      for (const std::string& line : lines) {
        EXPECT_TRUE(side->wait_for_control_text(chat_pane, line, 20s))
            << line << " not in the " << (side == &ground_.desk() ? "desk's" : "client's") << " pane:\n"
            << side->control_text(chat_pane);
      }
    }
  }

  // The visible top-level windows of a program other than its main window.
  static std::vector<std::string> other_windows(e2e::program_instance& side) {
    std::vector<std::string> titles;
    const long main = side.main_window();
    for (const e2e::top_window& window : side.automation().windows())
      if (window.visible && window.handle != main) titles.push_back(window.title);
    return titles;
  }

  // The text of the first message box the program shows (its rich text
  // control), once it is there; "" when none comes within the limit.
  static std::string wait_for_box(e2e::program_instance& side, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const long main = side.main_window();
    for (;;) {
      for (const e2e::top_window& window : side.automation().windows()) {
        if (!window.visible || window.handle == main) continue;
        // The box fills its text after it shows.
        for (const e2e::child_window& child : side.automation().children(window.handle))
          if (child.id == 1088 && !child.text.empty()) return child.text;
      }
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(50ms);
    }
  }

  e2e::session_ground ground_;
};

TEST_F(Session, EachSideMakesItsRelayCallsInOrder) {
  ground_.relay().command("login desk s3cret");
  ground_.start_desk({}, {"--username", "desk", "--password", "s3cret"});
  const std::string code = ground_.desk_code();
  ground_.start_client(code);
  ASSERT_TRUE(ground_.client().wait_for_host_event(2, 30s)) << ground_.client().log();
  ASSERT_TRUE(ground_.desk().wait_for_host_event(2, 30s)) << ground_.desk().log();

  const auto calls = ground_.calls_by_connection();
  const std::string desk = ground_.caller_of(11), client = ground_.caller_of(30);
  ASSERT_FALSE(desk.empty());
  ASSERT_FALSE(client.empty());
  // Method 9 passed the relay's digest check (MD5 of the password and the
  // challenge): the desk went on without asking for a login. The calls of the
  // session itself (the plugin list, ...) follow.
  auto first_calls = [&](const std::string& conn, size_t count) {
    const std::vector<int>& made = calls.at(conn);
    return std::vector<int>(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(std::min(count, made.size())));
  };
  EXPECT_EQ(first_calls(desk, 9), (std::vector<int>{27, 10, 8, 9, 25, 11, 23, 31, 18}));
  EXPECT_EQ(first_calls(client, 3), (std::vector<int>{27, 30, 18}));
  EXPECT_EQ(other_windows(ground_.desk()), std::vector<std::string>{});

  // The client asked for the session on the port its code decodes to; the
  // desk by the session's id and key.
  const uint16_t port = orx::decode_session_code(static_cast<uint32_t>(std::stoul(code)),
                                                 orx::default_session_code_scheme());
  bool client_asked = false, desk_asked = false;
  for (const std::string& entry : ground_.log_entries("session_request")) {
    const std::string request = e2e::entry_field(entry, "request");
    const std::string conn = e2e::entry_field(entry, "conn");
    if (conn == client) {
      client_asked = true;
      EXPECT_NE(request.find("Port: " + std::to_string(port) + "\r\n"), std::string::npos) << request;
      EXPECT_EQ(e2e::entry_field(entry, "outcome"), "accepted") << entry;
    } else if (conn == desk) {
      desk_asked = true;
      EXPECT_NE(request.find("ID: "), std::string::npos) << request;
      EXPECT_NE(request.find("Key: "), std::string::npos) << request;
    }
  }
  EXPECT_TRUE(client_asked);
  EXPECT_TRUE(desk_asked);
  // The password reached the relay only as the digest.
  EXPECT_EQ(ground_.desk().log().find("s3cret"), std::string::npos);
}

TEST_F(Session, EachSideGreetsTheOtherWithItsVersion) {
  ground_.start_session();
  for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()}) {
    EXPECT_TRUE(side->wait_for_log("new request :version 3.0.4", 20s)) << side->log();
  }
}

TEST_F(Session, ChatBothWaysShowsInBothPanes) {
  ground_.start_session();
  ground_.desk().send_chat("Good morning from the desk");
  ground_.client().send_chat("Hello, this is the client");
  expect_in_both_panes({"Good morning from the desk", "Hello, this is the client"});
  // Each line once in each pane: the sender's own copy and the peer's.
  for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()}) {
    const std::string pane = side->control_text(chat_pane);
    EXPECT_EQ(count_of(pane, "Good morning from the desk"), 1u) << pane;
    EXPECT_EQ(count_of(pane, "Hello, this is the client"), 1u) << pane;
  }
}

TEST_F(Session, ARelayDropMidChatReconnectsWithoutLosingOrRepeatingALine) {
  ground_.start_session();
  std::vector<std::string> lines;
  auto say = [&](int number) {
    e2e::program_instance& side = number % 2 ? ground_.desk() : ground_.client();
    const std::string line = "line-" + std::to_string(100 + number) + (number % 2 ? "-desk" : "-client");
    side.send_chat(line);
    lines.push_back(line);
  };
  for (int i = 0; i < 6; ++i) say(i);
  ground_.relay().command("drop client");
  for (int i = 6; i < 12; ++i) say(i);
  EXPECT_TRUE(ground_.client().wait_for_control_text(chat_pane, "The connection was lost", 30s))
      << ground_.client().control_text(chat_pane);
  EXPECT_TRUE(ground_.client().wait_for_control_text(chat_pane, "The connection is restored", 60s))
      << ground_.client().log();
  expect_in_both_panes(lines);
  for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()}) {
    const std::string pane = side->control_text(chat_pane);
    for (const std::string& line : lines) EXPECT_EQ(count_of(pane, line), 1u) << line << " in\n" << pane;
  }
}

TEST_F(Session, ARefusedSessionRequestShowsTheRelaysReason) {
  ground_.start_desk();
  const std::string code = ground_.desk_code();
  ASSERT_NO_THROW(ground_.relay().command("wait session_request 1 20"));
  ground_.relay().command("session refuse 403 Session locked");
  e2e::program_instance& client = ground_.start_client(code);
  const std::string text = wait_for_box(client, 30s);
  // The running text, then the relay's reason phrase.
  EXPECT_NE(text.find("refused the session:"), std::string::npos) << text << "\n" << client.log();
  EXPECT_NE(text.find("Session locked"), std::string::npos) << text;
  // No reconnection follows a refusal.
  EXPECT_EQ(ground_.log_entries("session_request").size(), 2u);
}

TEST_F(Session, ARedirectMovesTheClientToTheSecondRelayWithoutABox) {
  orx_test::relay_process second(ORX_SOURCE_DIR, {"--keepalive", "1"});
  ground_.start_desk();
  const std::string code = ground_.desk_code();
  ASSERT_NO_THROW(ground_.relay().command("wait session_request 1 20"));
  ground_.relay().command("session redirect 127.0.0.1:" + std::to_string(second.mux_port()));
  e2e::program_instance& client = ground_.start_client(code);
  EXPECT_NO_THROW(second.command("wait session_request 1 30", 40s)) << client.log();
  EXPECT_EQ(other_windows(client), std::vector<std::string>{});
}

TEST_F(Session, EndToEndTlsWithTheDesksCertificateAndTheRightCa) {
  const nettest::test_pki& pki = nettest::test_pki::get();
  const std::map<std::string, std::string> desk_tls = {
      {"UseSSL", "TRUE"}, {"Cert", pki.server_cert}, {"PKey", pki.server_key}};
  ground_.start_desk(desk_tls);
  std::filesystem::copy_file(pki.dh_2048, ground_.desk().work_file("dh.pem"));
  const std::string code = ground_.desk_code();
  ground_.start_client(code, {{"UseSSL", "TRUE"}, {"CACert", pki.ca}});
  std::filesystem::copy_file(pki.dh_2048, ground_.client().work_file("dh.pem"));
  ASSERT_TRUE(ground_.client().wait_for_host_event(2, 30s)) << ground_.client().log();
  ground_.desk().send_chat("over TLS from the desk");
  ground_.client().send_chat("over TLS from the client");
  expect_in_both_panes({"over TLS from the desk", "over TLS from the client"});
  EXPECT_TRUE(ground_.client().wait_for_log("Trying SSL connection", 1s));
}

TEST_F(Session, EndToEndTlsFailsWithTheWrongCa) {
  const nettest::test_pki& pki = nettest::test_pki::get();
  ground_.start_desk({{"UseSSL", "TRUE"}, {"Cert", pki.server_cert}, {"PKey", pki.server_key}});
  std::filesystem::copy_file(pki.dh_2048, ground_.desk().work_file("dh.pem"));
  const std::string code = ground_.desk_code();
  // The self-signed certificate is not the CA that signed the desk's.
  ground_.start_client(code, {{"UseSSL", "TRUE"}, {"CACert", pki.self_signed_cert}});
  std::filesystem::copy_file(pki.dh_2048, ground_.client().work_file("dh.pem"));
  // The desk's certificate fails the client's check, so the session never
  // comes up: neither side reaches the peer.
  EXPECT_TRUE(ground_.client().wait_for_log("certificate verify failed", 30s)) << ground_.client().log();
  EXPECT_FALSE(ground_.desk().wait_for_log("new request :version 3.0.4", 3s));
  for (e2e::program_instance* side : {&ground_.desk(), &ground_.client()}) {
    const std::vector<long long> events = side->host_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), 2), 0);
  }
}

TEST_F(Session, TheClientClosingEndsBothSidesWithTheirFilesGone) {
  ground_.start_session();
  e2e::program_instance& client = ground_.client();
  e2e::program_instance& desk = ground_.desk();
  // SIGTERM is the session's end without questions (as a log-off).
  client.process().signal(SIGTERM);
  auto status = client.wait_for_end(30s);
  ASSERT_TRUE(status.has_value()) << client.log();
  EXPECT_TRUE(status->succeeded()) << status->describe();
  EXPECT_TRUE(client.wait_for_host_event(0, 5s));
  EXPECT_EQ(client.leftovers(), std::vector<std::string>{});
  // The desk sees the session end and goes back to idle.
  EXPECT_TRUE(desk.wait_for_host_event(0, 30s)) << desk.log();
  desk.process().signal(SIGTERM);
  status = desk.wait_for_end(30s);
  ASSERT_TRUE(status.has_value()) << desk.log();
  EXPECT_TRUE(status->succeeded()) << status->describe();
  EXPECT_EQ(desk.leftovers(), std::vector<std::string>{});
}

// The same session through the relay's other fronts.
class SessionOverFront : public ::testing::Test {
 protected:
  void chat_over(e2e::session_ground& ground, const std::map<std::string, std::string>& settings,
                 const std::string& front) {
    ground.start_session(settings);
    ground.desk().send_chat("desk via " + front);
    ground.client().send_chat("client via " + front);
    for (e2e::program_instance* side : {&ground.desk(), &ground.client()}) {
      for (const std::string& line : {"desk via " + front, "client via " + front}) {
        EXPECT_TRUE(side->wait_for_control_text(chat_pane, line, 20s)) << line;
      }
    }
    size_t through_front = 0;
    for (const std::string& entry : ground.log_entries("connected"))
      if (e2e::entry_field(entry, "front") == front) ++through_front;
    EXPECT_GE(through_front, 2u);
  }
};

TEST_F(SessionOverFront, TheHttpTunnel) {
  e2e::session_ground ground({"--keepalive", "1", "--tunnel-port", "0"});
  // Nothing listens on port 1, so the direct attempt fails and the tunnel is next.
  chat_over(ground,
            {{"ProxyHost", "127.0.0.1:1"}, {"TransportHttptPort", std::to_string(ground.relay().tunnel_port())}},
            "tunnel");
}

// The TLS attempt goes to port 443 only, so the relay's TLS front must have it.
TEST_F(SessionOverFront, Tls) {
  const nettest::test_pki& pki = nettest::test_pki::get();
  std::unique_ptr<e2e::session_ground> ground;
  try {
    ground = std::make_unique<e2e::session_ground>(
        std::vector<std::string>{"--keepalive", "1", "--tls-port", "443", "--cert", pki.server_cert, "--key",
                                 pki.server_key});
  } catch (const std::exception& error) {
    GTEST_SKIP() << "the relay cannot listen on port 443 here: " << error.what();
  }
  ground->environment.emplace_back("SSL_CERT_FILE", pki.ca);  // the programs trust the test CA
  chat_over(*ground, {{"ProxyHost", "127.0.0.1:443"}, {"TransportUseHTTPS", "true"}}, "tls");
}

}  // namespace
