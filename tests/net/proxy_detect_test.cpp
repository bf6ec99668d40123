#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/module_internal.h"
#include "tests/net/pac_environment.h"
#include "tests/net/pac_server.h"
#include "tests/net/support/net_support.h"
#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/net/vora-pac.h"
#include "vora-rpt/net/vora-proxy-detect.h"

using orx::platform::absent_builtin;
using orx::platform::inet::gnome_proxy;
using vora::iaddr;

namespace {

constexpr uint32_t loopback(uint32_t last) { return 0x7F000000u | last; }

// The log lines written while it lives.
class log_capture {
 public:
  log_capture() {
    std::lock_guard guard(mutex());
    lines().clear();
    vora::set_log_observer([](const char* text) {
      std::lock_guard guard(mutex());
      lines().emplace_back(text);
    });
  }
  ~log_capture() { vora::set_log_observer(nullptr); }
  bool contains(const std::string& part) const {
    std::lock_guard guard(mutex());
    for (const std::string& line : lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

// Replaces the detection thread's cells for a test (once the library's own
// thread has written them) and puts them back after.
class detection_cells {
 public:
  detection_cells() {
    nettest::start_library();
    EXPECT_TRUE(nettest::wait_until([] {
      vora::global_guard hold;
      return vora::pac_thread_proxy && vora::pac_thread_url;
    }));
    vora::global_guard hold;
    saved_proxy_ = std::move(vora::pac_thread_proxy);
    saved_url_ = std::move(vora::pac_thread_url);
    set({}, {});
  }
  ~detection_cells() {
    vora::global_guard hold;
    vora::pac_thread_proxy = std::move(saved_proxy_);
    vora::pac_thread_url = std::move(saved_url_);
  }
  void set(vora::pac_cell proxy, vora::pac_cell url) {
    vora::global_guard hold;
    vora::pac_thread_proxy = std::make_unique<vora::pac_cell>(std::move(proxy));
    vora::pac_thread_url = std::make_unique<vora::pac_cell>(std::move(url));
  }
  void clear() {
    vora::global_guard hold;
    vora::pac_thread_proxy.reset();
    vora::pac_thread_url.reset();
  }

 private:
  std::unique_ptr<vora::pac_cell> saved_proxy_;
  std::unique_ptr<vora::pac_cell> saved_url_;
};

class ProxyDiscovery : public ::testing::Test {
 protected:
  pactest::proxy_environment env;
  detection_cells cells;

  std::pair<iaddr, iaddr> detect(const std::string& setting = "") {
    iaddr http, https;
    vora::http_proxy_detect(http, https, "relay.example", setting);
    return {http, https};
  }
};

TEST_F(ProxyDiscovery, ConfiguredSettingGrammar) {
  struct row {
    const char* setting;
    iaddr http, https;
  };
  const row rows[] = {
      {"127.0.0.1:3128", {loopback(1), 3128}, {loopback(1), 3128}},
      {"localhost:3128, 80", {loopback(1), 3128}, {loopback(1), 3128}},
      {"127.0.0.1", {loopback(1), 8080}, {loopback(1), 8080}},
      // Only an https entry: the whole setting is the HTTP text, which does
      // not resolve, so the HTTPS proxy serves both.
      {"https=127.0.0.2:443", {loopback(2), 443}, {loopback(2), 443}},
      {"http=127.0.0.1:1;https=127.0.0.2:2", {loopback(1), 1}, {loopback(2), 2}},
      {"http=127.0.0.1:1;http=127.0.0.3:3", {loopback(3), 3}, {loopback(3), 3}},
      {";;ftp=127.0.0.9:1;127.0.0.1:5;;", {loopback(1), 5}, {loopback(1), 5}},
      {"a=b=c;127.0.0.4:4", {loopback(4), 4}, {loopback(4), 4}},
      {"no-such-host.invalid:80", {}, {}},
  };
  for (const row& r : rows) {
    auto [http, https] = detect(r.setting);
    EXPECT_EQ(http, r.http) << r.setting;
    EXPECT_EQ(https, r.https) << r.setting;
  }
}

TEST_F(ProxyDiscovery, ResolveProxy) {
  EXPECT_EQ(vora::resolve_proxy(""), iaddr());
  EXPECT_EQ(vora::resolve_proxy("127.0.0.1:81,82"), iaddr(loopback(1), 81));
  EXPECT_EQ(vora::resolve_proxy("localhost"), iaddr(loopback(1), 8080));
  log_capture log;
  EXPECT_EQ(vora::resolve_proxy("no-such-host.invalid"), iaddr());
  EXPECT_TRUE(log.contains("cannot resolve proxy [no-such-host.invalid]"));
}

TEST_F(ProxyDiscovery, RegistryTable) {
  struct row {
    const char* what;
    std::optional<DWORD> enable;
    std::optional<std::string> server;
    iaddr expected;
  };
  const row rows[] = {
      {"enabled", 1, "127.0.0.1:3128", {loopback(1), 3128}},
      {"enabled, bare host", 1, "127.0.0.1", {loopback(1), 8080}},
      {"disabled", 0, "127.0.0.1:3128", {}},
      {"no server", 1, std::nullopt, {}},
      {"no ProxyEnable", std::nullopt, "127.0.0.1:3128", {}},
      {"per scheme", 1, "http=127.0.0.5:5;https=127.0.0.6:6", {loopback(5), 5}},
  };
  for (const row& r : rows) {
    pactest::proxy_environment fresh;
    if (r.enable) fresh.set_number("", "ProxyEnable", *r.enable);
    if (r.server) fresh.set_text("", "ProxyServer", *r.server);
    if (!r.enable && !r.server) fresh.set_text("", "ProxyOverride", "<local>");
    EXPECT_EQ(detect().first, r.expected) << r.what;
  }
}

TEST_F(ProxyDiscovery, DefaultConnectionSettingsShorterThanNineBytesIsAbsent) {
  env.set_text("", "ProxyOverride", "<local>");
  {
    log_capture log;
    env.set_connection_flags(0x08, 8);
    detect();
    EXPECT_TRUE(log.contains("Cannot open DefaultConnectionSettings"));
    EXPECT_FALSE(log.contains("Auto detection from registry"));
  }
  {
    log_capture log;
    env.set_connection_flags(0x08, 9);
    detect();
    EXPECT_TRUE(log.contains("Auto detection from registry: 1"));
  }
}

TEST_F(ProxyDiscovery, TheDetectionThreadsProxyReplacesTheRegistrySetting) {
  env.set_number("", "ProxyEnable", 1);
  env.set_text("", "ProxyServer", "127.0.0.1:1");
  cells.set(u"127.0.0.2:2", {});
  EXPECT_EQ(detect(), std::make_pair(iaddr(loopback(2), 2), iaddr(loopback(2), 2)));
}

TEST_F(ProxyDiscovery, NoScriptUrlLoadsNoWinHttp) {
  log_capture log;
  detect();
  EXPECT_FALSE(log.contains("WinHTTP loaded"));
}

TEST_F(ProxyDiscovery, ScriptStageThroughWinHttp) {
  pactest::pac_server server;
  server.put("wpad.dat", R"(function FindProxyForURL(url, host) {
      if (host != "relay.example") return "DIRECT";
      return url.indexOf("https:") == 0 ? "PROXY 127.0.0.2:2; PROXY 127.0.0.3:3; DIRECT" : "proxy 127.0.0.1:1";
    })");
  server.put("socks.dat", R"(function FindProxyForURL(url, host) {
      return url.indexOf("https:") == 0 ? "SOCKS 127.0.0.9:1080" : "PROXY 127.0.0.1:1";
    })");
  env.set_number("", "ProxyEnable", 0);
  cells.set({}, vora::pac_cell(pactest::wide(server.url("/wpad.dat"))));
  // A list of several proxies gives its first; WinHTTP reads keywords in
  // any case.
  EXPECT_EQ(detect(), std::make_pair(iaddr(loopback(1), 1), iaddr(loopback(2), 2)));
  cells.set({}, vora::pac_cell(pactest::wide(server.url("/socks.dat"))));
  EXPECT_EQ(detect(), std::make_pair(iaddr(loopback(1), 1), iaddr(loopback(1), 1)));
}

TEST_F(ProxyDiscovery, WithoutWinHttpTheJsProxyEvaluatorRuns) {
  pactest::pac_server server;
  server.put("registry.pac", R"(function FindProxyForURL(url, host) { return "PROXY 127.0.0.7:7"; })");
  env.set_text("", "AutoConfigUrl", server.url("/registry.pac"));
  cells.set({}, vora::pac_cell(u"http://detected.invalid/wpad.dat"));
  absent_builtin gone("winhttp", "WinHttpGetProxyForUrl");
  EXPECT_EQ(detect(), std::make_pair(iaddr(loopback(7), 7), iaddr(loopback(7), 7)));
}

TEST_F(ProxyDiscovery, EnvironmentAndGnomeSourcesReachDiscovery) {
  struct row {
    const char* what;
    std::vector<std::pair<const char*, const char*>> variables;
    std::optional<gnome_proxy> gnome;
    std::pair<iaddr, iaddr> expected;
  };
  gnome_proxy manual;
  manual.mode = "manual";
  manual.http_host = "127.0.0.3";
  manual.http_port = 3;
  manual.https_host = "127.0.0.4";
  manual.https_port = 4;
  gnome_proxy none;
  none.mode = "none";
  none.http_host = "127.0.0.3";
  none.http_port = 3;
  const row rows[] = {
      {"http_proxy with credentials", {{"http_proxy", "http://user:secret@127.0.0.1:3128/"}}, std::nullopt,
       {{loopback(1), 3128}, {loopback(1), 3128}}},
      {"both schemes", {{"http_proxy", "127.0.0.1:1"}, {"HTTPS_PROXY", "http://127.0.0.2:2"}}, std::nullopt,
       {{loopback(1), 1}, {loopback(2), 2}}},
      {"curl's default port", {{"https_proxy", "http://127.0.0.2"}}, std::nullopt,
       {{loopback(2), 1080}, {loopback(2), 1080}}},
      {"upper-case HTTP_PROXY is not read", {{"HTTP_PROXY", "127.0.0.1:1"}}, std::nullopt, {}},
      {"a SOCKS proxy adds nothing", {{"http_proxy", "socks5://127.0.0.1:1080"}}, std::nullopt, {}},
      {"GNOME manual", {}, manual, {{loopback(3), 3}, {loopback(4), 4}}},
      {"GNOME none", {}, none, {}},
      {"the environment comes before GNOME", {{"http_proxy", "127.0.0.1:1"}}, manual,
       {{loopback(1), 1}, {loopback(1), 1}}},
  };
  for (const row& r : rows) {
    pactest::proxy_environment fresh;
    for (auto [name, value] : r.variables) ::setenv(name, value, 1);
    orx::platform::inet::set_gnome_proxy_reader([gnome = r.gnome] { return gnome; });
    log_capture log;
    vora::pac_detection found = vora::detect_pac_settings();
    cells.set(found.proxy, found.url);
    EXPECT_EQ(detect(), r.expected) << r.what;
    EXPECT_FALSE(log.contains("secret")) << r.what;
  }
}

TEST_F(ProxyDiscovery, RegistryValuesComeBeforeTheEnvironment) {
  ::setenv("http_proxy", "127.0.0.1:1", 1);
  env.set_number("", "ProxyEnable", 0);
  EXPECT_FALSE(vora::detect_pac_settings().proxy);
}

TEST_F(ProxyDiscovery, GnomeAutomaticMode) {
  gnome_proxy automatic;
  automatic.mode = "auto";
  automatic.autoconfig_url = "http://pac.corp/proxy.pac";
  orx::platform::inet::set_gnome_proxy_reader([&] { return std::optional(automatic); });
  EXPECT_EQ(vora::detect_pac_settings().url, vora::pac_cell(u"http://pac.corp/proxy.pac"));
  // Without a URL, automatic mode turns WPAD on.
  automatic.autoconfig_url.clear();
  env.wpad_names.insert("wpad.corp.example");
  EXPECT_EQ(vora::detect_pac_settings().url, vora::pac_cell(u"http://wpad.corp.example/wpad.dat"));
}

class ProxyDiscoveryWait : public ProxyDiscovery {
 protected:
  void SetUp() override { orx::platform::test_clock::stop(); }
  void TearDown() override { orx::platform::test_clock::resume(); }

  // Moves the stopped clock in 100 ms steps, each once the discovery is
  // back in its Sleep, until it has ended or `limit` has passed.
  void advance_until(const std::atomic<bool>& done, int64_t limit_ms) {
    for (int64_t moved = 0; moved < limit_ms && !done; moved += 100) {
      nettest::wait_until([&] { return done || orx::platform::test_clock::sleeping_threads() > 0; });
      orx::platform::test_clock::advance(100);
    }
  }
};

TEST_F(ProxyDiscoveryWait, GivesUpAfterFifteenSecondsOfTicks) {
  cells.clear();
  log_capture log;
  std::atomic<bool> done{false};
  std::pair<iaddr, iaddr> result{{1, 1}, {1, 1}};
  std::thread worker([&] {
    result = detect();
    done = true;
  });
  ASSERT_TRUE(nettest::wait_until([] { return orx::platform::test_clock::sleeping_threads() > 0; }));
  advance_until(done, 14800);
  EXPECT_FALSE(done) << "gave up early";
  advance_until(done, 1000);
  EXPECT_TRUE(nettest::wait_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result, std::make_pair(iaddr(), iaddr()));
  EXPECT_TRUE(log.contains("WinHTTP autodetect proxy URL..."));
}

TEST_F(ProxyDiscoveryWait, TakesTheCellsOnceTheyAreFilled) {
  cells.clear();
  std::atomic<bool> done{false};
  std::pair<iaddr, iaddr> result;
  std::thread worker([&] {
    result = detect();
    done = true;
  });
  ASSERT_TRUE(nettest::wait_until([] { return orx::platform::test_clock::sleeping_threads() > 0; }));
  orx::platform::test_clock::advance(300);
  cells.set(u"127.0.0.1:3128", {});
  advance_until(done, 2000);
  EXPECT_TRUE(nettest::wait_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result, std::make_pair(iaddr(loopback(1), 3128), iaddr(loopback(1), 3128)));
}

}  // namespace
