// Proxy authentication against a real squid on loopback: Basic
// (basic_ncsa_auth), Digest (digest_file_auth) and NTLM (ntlm_fake_auth),
// with a local web server behind the proxy, reached through the library's
// sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winsock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/net/knet-http-auth.h"
#include "vora-rpt/net/knet-http-ntlm.h"
#include "vora-rpt/net/kstd-http.h"
#include "vora-rpt/net/vora-ipv4.h"
#include "vora-rpt/net/vora-socket.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr auto start_limit = std::chrono::seconds(60);
constexpr int receive_limit_seconds = 30;
const char squid_binary[] = "/usr/sbin/squid";
const char helper_folder[] = "/usr/lib/squid/";
const std::string page_text = "hello from behind the proxy\n";

using orx::test::temp_folder;

// A child process that is stopped (TERM, then KILL) when the object goes.
class child_process {
 public:
  child_process(const std::vector<std::string>& arguments, const fs::path& output) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~child_process() { stop(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = clock_type::now() + std::chrono::seconds(15);
    while (clock_type::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(vora::get_iaddr("127.0.0.1"));
  return address;
}

// A loopback port that nobody listens on right now.
uint16_t free_port() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = loopback(0);
  uint16_t port = 0;
  int length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  closesocket(s);
  return port;
}

// One TCP connection through the library's socket.
class connection {
 public:
  explicit connection(uint16_t port) {
    try {
      socket_ = vora::object<vora::socket>(
          new vora::socket(vora::socket::tcp, vora::iaddr(vora::get_iaddr("127.0.0.1"), port), true));
      socket_->connect_with_timeout(receive_limit_seconds);
      connected_ = true;
    } catch (const vora::exception&) {
      socket_ = vora::object<vora::socket>();
    }
  }

  bool connected() const { return connected_; }

  // The socket blocks, so a send writes everything or fails.
  bool send_all(const std::string& bytes) {
    try {
      return socket_->send(bytes);
    } catch (const vora::exception&) {
      return false;
    }
  }

  // Up to 16 KiB, waiting at most the receive limit; empty at end of stream
  // or time-out.
  std::string receive() {
    std::string bytes;
    try {
      socket_->receive_with_timeout(receive_limit_seconds, bytes, nullptr, 16384);
    } catch (const vora::exception&) {
      bytes.clear();
    }
    return bytes;
  }

 private:
  vora::object<vora::socket> socket_;
  bool connected_ = false;
};

struct reply {
  kstd::http head;
  std::string body;
  bool complete = false;
};

// Sends a request and reads the whole response (head and Content-Length body).
reply exchange(connection& link, const kstd::http& request) {
  reply result;
  result.head.set_request(false);
  std::string text;
  request.to_string(text);
  if (!link.send_all(text)) return result;
  std::string rest;
  bool head_done = false;
  while (!head_done) {
    const std::string bytes = link.receive();
    if (bytes.empty()) return result;
    head_done = result.head.push(bytes, rest);
  }
  const std::size_t length = static_cast<std::size_t>(kstd::to_int(result.head.get_header("Content-Length")));
  result.body = rest;
  while (result.body.size() < length) {
    const std::string bytes = link.receive();
    if (bytes.empty()) return result;
    result.body += bytes;
  }
  result.complete = result.body.size() == length;
  return result;
}

bool wait_for_listener(uint16_t port, child_process& process) {
  const auto deadline = clock_type::now() + start_limit;
  while (clock_type::now() < deadline && process.running()) {
    if (connection(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class SquidAuth : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_socket();
    folder_ = std::make_unique<temp_folder>();
    const fs::path& dir = folder_->path();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(fs::exists(squid_binary)) << "squid is not installed";

    std::ofstream(dir / "hello.txt") << page_text;
    // basic_ncsa_auth reads Apache MD5 ("$apr1$") entries.
    const std::string hash_command = "openssl passwd -apr1 'wonderland' > '" + (dir / "apr1").string() + "'";
    ASSERT_EQ(std::system(hash_command.c_str()), 0);
    std::string apr1;
    std::getline(std::ifstream(dir / "apr1"), apr1);
    ASSERT_EQ(apr1.rfind("$apr1$", 0), 0u) << apr1;
    std::ofstream(dir / "htpasswd") << "alice:" << apr1 << "\n";
    std::ofstream(dir / "digest_passwd") << "bob:builder\n";

    proxy_port_ = free_port();
    web_port_ = free_port();
    ASSERT_NE(proxy_port_, 0);
    ASSERT_NE(web_port_, 0);

    std::ofstream conf(dir / "squid.conf");
    conf << "http_port 127.0.0.1:" << proxy_port_ << "\n"
         << "pid_filename " << (dir / "squid.pid").string() << "\n"
         << "cache_log " << (dir / "cache.log").string() << "\n"
         << "access_log stdio:" << (dir / "access.log").string() << "\n"
         << "cache_store_log none\n"
         << "coredump_dir " << dir.string() << "\n"
         << "netdb_filename none\n"
         << "pinger_enable off\n"
         << "cache deny all\n"
         << "cache_mem 8 MB\n"
         << "shutdown_lifetime 1 seconds\n"
         << "visible_hostname orx-test\n"
         << "auth_param digest program " << helper_folder << "digest_file_auth "
         << (dir / "digest_passwd").string() << "\n"
         << "auth_param digest realm orx-test\n"
         << "auth_param digest children 2 startup=1\n"
         << "auth_param ntlm program " << helper_folder << "ntlm_fake_auth\n"
         << "auth_param ntlm children 2 startup=1\n"
         << "auth_param basic program " << helper_folder << "basic_ncsa_auth " << (dir / "htpasswd").string()
         << "\n"
         << "auth_param basic realm orx-test\n"
         << "auth_param basic children 2 startup=1\n"
         << "acl authenticated proxy_auth REQUIRED\n"
         << "http_access allow authenticated\n"
         << "http_access deny all\n";
    // Squid refuses to keep root rights: as root it runs as an unprivileged
    // user, which must be able to use the folder.
    if (geteuid() == 0) {
      const passwd* user = getpwnam("proxy");
      if (!user) user = getpwnam("nobody");
      ASSERT_NE(user, nullptr);
      conf << "cache_effective_user " << user->pw_name << "\n";
      conf.close();
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
      for (const auto& entry : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(chown(entry.path().c_str(), user->pw_uid, user->pw_gid), 0);
      ASSERT_EQ(chown(dir.c_str(), user->pw_uid, user->pw_gid), 0);
    }
    conf.close();

    web_ = std::make_unique<child_process>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                 std::to_string(web_port_), "--directory", dir.string()},
        dir / "web.out");
    squid_ = std::make_unique<child_process>(
        std::vector<std::string>{squid_binary, "-N", "-f", (dir / "squid.conf").string()}, dir / "squid.out");
    ASSERT_TRUE(web_->started());
    ASSERT_TRUE(squid_->started());
    ASSERT_TRUE(wait_for_listener(web_port_, *web_)) << "web server did not start";
    ASSERT_TRUE(wait_for_listener(proxy_port_, *squid_)) << "squid did not start";
  }

  static void TearDownTestSuite() {
    squid_.reset();
    web_.reset();
    folder_.reset();
    WSACleanup();
  }

  void SetUp() override {
    if (!squid_ || !web_) GTEST_SKIP() << "proxy set-up failed";
  }

  static kstd::http page_request() {
    const std::string host = vora::iaddr_to_string(vora::iaddr(vora::get_iaddr("127.0.0.1"), web_port_));
    auto request = kstd::http::make_request("GET", "http://" + host + "/hello.txt", 1, 1);
    request.set_header("Host", host);
    request.set_header("User-Agent", "orx-test");
    request.set_header("Connection", "keep-alive");
    return request;
  }

  // The first, unauthenticated round: the proxy's challenges.
  static knet::auth_challenges challenges(connection& link) {
    const reply first = exchange(link, page_request());
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(first.head.status_code(), 407);
    knet::auth_challenges result;
    knet::get_http_auth(result, first.head, true);
    return result;
  }

  // Waits a little for squid to write the line.
  static bool access_log_mentions(const std::string& text) {
    const auto deadline = clock_type::now() + std::chrono::seconds(10);
    while (clock_type::now() < deadline) {
      std::ifstream log(folder_->path() / "access.log");
      const std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      if (content.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static std::unique_ptr<temp_folder> folder_;
  static std::unique_ptr<child_process> web_;
  static std::unique_ptr<child_process> squid_;
  static uint16_t proxy_port_;
  static uint16_t web_port_;
};

std::unique_ptr<temp_folder> SquidAuth::folder_;
std::unique_ptr<child_process> SquidAuth::web_;
std::unique_ptr<child_process> SquidAuth::squid_;
uint16_t SquidAuth::proxy_port_ = 0;
uint16_t SquidAuth::web_port_ = 0;

TEST_F(SquidAuth, OffersEveryScheme) {
  connection link(proxy_port_);
  ASSERT_TRUE(link.connected());
  const auto offered = challenges(link);
  EXPECT_EQ(offered.count("basic"), 1u);
  EXPECT_EQ(offered.count("digest"), 1u);
  EXPECT_EQ(offered.count("ntlm"), 1u);
  ASSERT_EQ(offered.count("digest"), 1u);
  EXPECT_EQ(knet::challenge_realm(offered.at("digest")), "orx-test");
  EXPECT_TRUE(knet::digest_supported(offered.at("digest"), false));
}

TEST_F(SquidAuth, Basic) {
  for (const auto& [password, status] : std::vector<std::pair<std::string, int>>{{"wrong", 407}, {"wonderland", 200}}) {
    connection link(proxy_port_);
    ASSERT_TRUE(link.connected());
    auto request = page_request();
    knet::set_basic_auth(request, true, "alice", password);
    const reply answer = exchange(link, request);
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.head.status_code(), status) << password;
    if (status == 200) {
      EXPECT_EQ(answer.body, page_text);
    }
  }
}

TEST_F(SquidAuth, Digest) {
  for (const auto& [password, status] : std::vector<std::pair<std::string, int>>{{"wrong", 407}, {"builder", 200}}) {
    connection link(proxy_port_);
    ASSERT_TRUE(link.connected());
    const auto offered = challenges(link);
    ASSERT_EQ(offered.count("digest"), 1u);
    auto request = page_request();
    knet::set_digest_auth(request, true, offered.at("digest"), "bob", password, false, "");
    const reply answer = exchange(link, request);
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.head.status_code(), status) << password;
    if (status == 200) {
      EXPECT_EQ(answer.body, page_text);
    }
  }
}

TEST_F(SquidAuth, NtlmThreeLegsOnOneConnection) {
  connection link(proxy_port_);
  ASSERT_TRUE(link.connected());
  auto request = page_request();
  knet::set_ntlm_auth1(request, true, "orxhost", "orxdomain");
  const reply challenge = exchange(link, request);
  ASSERT_TRUE(challenge.complete);
  ASSERT_EQ(challenge.head.status_code(), 407);
  EXPECT_NE(kstd::to_lower(challenge.head.get_header("Connection")), "close");

  knet::set_ntlm_auth3(request, true, challenge.head, "orxhost", "orxdomain", "carol", "secret");
  const reply answer = exchange(link, request);
  ASSERT_TRUE(answer.complete);
  EXPECT_EQ(answer.head.status_code(), 200);
  EXPECT_EQ(answer.body, page_text);
  // The helper read domain and user out of the authenticate message (the
  // log doubles the backslash between them).
  EXPECT_TRUE(access_log_mentions(R"(ORXDOMAIN\\carol)"));
}

}  // namespace
