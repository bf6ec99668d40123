#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <urlmon.h>
#include <winhttp.h>
#include <wininet.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/inet/script_download.h"
#include "platform/kernel/module_internal.h"
#include "tests/net/pac_environment.h"
#include "tests/net/pac_server.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/net/vora-pac.h"

using orx::platform::absent_builtin;
using orx::platform::register_builtin_export;

namespace {

// ----- the detection thread's body -----

BOOL WINAPI failing_config_query(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*) {
  SetLastError(ERROR_CAN_NOT_COMPLETE);
  return FALSE;
}

// Puts the real export back after a test replaced it.
class replaced_config_query {
 public:
  replaced_config_query() {
    register_builtin_export("winhttp", "WinHttpGetIEProxyConfigForCurrentUser", &failing_config_query);
  }
  ~replaced_config_query() {
    register_builtin_export("winhttp", "WinHttpGetIEProxyConfigForCurrentUser", &WinHttpGetIEProxyConfigForCurrentUser);
  }
};

class PacDetection : public ::testing::Test {
 protected:
  pactest::proxy_environment env;

  void configure_manual_and_script() {
    env.set_number("", "ProxyEnable", 1);
    env.set_text("", "ProxyServer", "manual.corp:3128");
    env.set_text("", "AutoConfigURL", "http://config.corp/proxy.pac");
  }
};

TEST_F(PacDetection, OutcomeTable) {
  const vora::pac_cell none;
  const vora::pac_cell manual = u"manual.corp:3128";
  const vora::pac_cell configured = u"http://config.corp/proxy.pac";
  const vora::pac_cell detected = u"http://wpad.corp.example/wpad.dat";

  configure_manual_and_script();
  {
    SCOPED_TRACE("detection off, with a URL");
    auto found = vora::detect_pac_settings();
    EXPECT_EQ(found.proxy, manual);
    EXPECT_EQ(found.url, configured);
  }
  env.set_connection_flags(0x09);  // the detection bit, and one beside it
  {
    SCOPED_TRACE("detection on, failing: the configured URL");
    auto found = vora::detect_pac_settings();
    EXPECT_EQ(found.proxy, manual);
    EXPECT_EQ(found.url, configured);
  }
  env.wpad_names.insert("wpad.corp.example");
  {
    SCOPED_TRACE("detection on, succeeding");
    auto found = vora::detect_pac_settings();
    EXPECT_EQ(found.proxy, manual);
    EXPECT_EQ(found.url, detected);
  }
  {
    SCOPED_TRACE("module missing");
    absent_builtin gone("winhttp");
    auto found = vora::detect_pac_settings();
    EXPECT_EQ(found.proxy, none);
    EXPECT_EQ(found.url, none);
  }
  {
    SCOPED_TRACE("export missing");
    absent_builtin gone("winhttp", "WinHttpDetectAutoProxyConfigUrl");
    auto found = vora::detect_pac_settings();
    EXPECT_EQ(found.proxy, none);
    EXPECT_EQ(found.url, none);
  }
  {
    SCOPED_TRACE("query failing");
    replaced_config_query failing;
    auto found = vora::detect_pac_settings();
    EXPECT_EQ(found.proxy, none);
    EXPECT_EQ(found.url, none);
  }
}

TEST_F(PacDetection, ProxyDisabledAndNothingConfigured) {
  env.set_number("", "ProxyEnable", 0);
  env.set_text("", "ProxyServer", "manual.corp:3128");
  auto found = vora::detect_pac_settings();
  EXPECT_FALSE(found.proxy);
  EXPECT_FALSE(found.url);
}

TEST_F(PacDetection, DetectionIsOnlyTriedWhenConfigured) {
  // WPAD would answer, but nothing turns detection on; a detection bit in a
  // value too short to hold the flags word does not count.
  env.wpad_names.insert("wpad.corp.example");
  env.set_connection_flags(0x08, 8);
  EXPECT_FALSE(vora::detect_pac_settings().url);
  env.set_connection_flags(0x08, 9);
  EXPECT_EQ(vora::detect_pac_settings().url, vora::pac_cell(u"http://wpad.corp.example/wpad.dat"));
}

// ----- the PAC evaluator -----

constexpr const char* one_proxy_then_direct = R"(function FindProxyForURL(url, host) {
    if (url.substring(0, 5) == "http:") return "PROXY p1:8080; DIRECT";
    return "DIRECT";
  })";

class JsProxy : public ::testing::Test {
 protected:
  pactest::proxy_environment env;
  pactest::pac_server server;

  std::string evaluate(const std::string& script, const std::string& destination = "relay.example") {
    server.put("script.pac", script);
    std::string out;
    vora::get_js_http_proxy(out, destination, server.url("/script.pac"), false);
    EXPECT_FALSE(std::filesystem::exists(env.script_file())) << "script file left behind";
    return out;
  }

  std::vector<std::string> asked() {
    std::string log = orx::platform::inet::download_script(server.url("/_log")).value_or("");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      lines.push_back(log.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
};

TEST_F(JsProxy, AnswersOfServedScripts) {
  struct row {
    const char* what;
    std::string script;
    const char* expected;
  };
  const row rows[] = {
      {"one proxy, then DIRECT", one_proxy_then_direct, ";http=p1:8080"},
      {"per scheme",
       R"(function FindProxyForURL(url, host) {
            return url.indexOf("https:") == 0 ? "PROXY secure.corp:443" : "PROXY plain.corp:80; PROXY other:1"; })",
       ";http=plain.corp:80;https=secure.corp:443"},
      {"the host is the destination", R"(function FindProxyForURL(url, host) { return "PROXY " + host + ":9"; })",
       ";http=relay.example:9;https=relay.example:9"},
      {"SOCKS adds nothing", R"(function FindProxyForURL(u, h) { return "SOCKS s:1080; PROXY p:1"; })", ""},
      {"keywords are matched in capitals only", R"(function FindProxyForURL(u, h) { return "proxy p:1"; })", ""},
      {"a keyword without a proxy", R"(function FindProxyForURL(u, h) { return "PROXY"; })", ""},
      {"empty entries are dropped", R"(function FindProxyForURL(u, h) { return ";; PROXY p:2"; })",
       ";http=p:2;https=p:2"},
      {"a throwing script", R"(function FindProxyForURL(u, h) { throw new Error("no"); })", ""},
      {"a syntax error", R"(function FindProxyForURL(u, h) { return "PROXY p:1"; )", ""},
      {"the helpers reached from a script",
       R"(function FindProxyForURL(u, h) {
            var parts = [dnsResolve("localhost"), isResolvable("no-such-host.invalid"),
                         isInNet("10.1.2.3", "10.1.0.0", "255.255.0.0"), isInNet("10.2.2.3", "10.1.0.0", "255.255.0.0"),
                         isInNet("localhost", "127.0.0.0", "255.0.0.0"), String(dnsResolve("no-such-host.invalid"))];
            return "PROXY " + parts.join("/"); })",
       ";http=127.0.0.1/false/true/false/true/null;https=127.0.0.1/false/true/false/true/null"},
  };
  for (const row& r : rows) EXPECT_EQ(evaluate(r.script), r.expected) << r.what;
}

TEST_F(JsProxy, CandidateOrderAfterDetection) {
  // The detected URL ends in a cut-off name: it, then with "t", then with
  // "c" appended; the given URL only when none of those is there.
  static std::string detected;
  detected = server.url("/wpa");
  register_builtin_export("wininet", "DetectAutoProxyUrl", +[](LPSTR url, DWORD length, DWORD) -> BOOL {
    if (detected.size() + 1 > length) return FALSE;
    std::memcpy(url, detected.c_str(), detected.size() + 1);
    return TRUE;
  });
  server.put("wpac", one_proxy_then_direct);
  server.put("given.pac", R"(function FindProxyForURL(u, h) { return "PROXY given:1"; })");
  std::string out;
  vora::get_js_http_proxy(out, "relay.example", server.url("/given.pac"), true);
  EXPECT_EQ(out, ";http=p1:8080");
  EXPECT_EQ(asked(), (std::vector<std::string>{"/wpa", "/wpat", "/wpac"}));

  server.remove("wpac");
  out.clear();
  vora::get_js_http_proxy(out, "relay.example", server.url("/given.pac"), true);
  EXPECT_EQ(out, ";http=given:1;https=given:1");
  EXPECT_FALSE(std::filesystem::exists(env.script_file()));

  // Without the detect flag the detector is not asked.
  out.clear();
  vora::get_js_http_proxy(out, "relay.example", "", false);
  EXPECT_EQ(out, "");
  register_builtin_export("wininet", "DetectAutoProxyUrl", &DetectAutoProxyUrl);
}

TEST_F(JsProxy, DownloadsAreBoundedToHttpAndOneMebibyte) {
  server.put("ok.pac", one_proxy_then_direct);
  struct row {
    const char* what;
    std::string url;
    const char* expected;
  };
  const row rows[] = {
      {"redirect to http", server.url("/redirect?to=") + server.url("/ok.pac"), ";http=p1:8080"},
      {"redirect to a file", server.url("/redirect?to=file:///etc/hostname"), ""},
      {"a file URL", "file://" + (env.folder() / "ok.pac"), ""},
      {"over 1 MiB", server.url("/big.pac"), ""},
      {"not found", server.url("/missing.pac"), ""},
  };
  for (const row& r : rows) {
    std::string out;
    vora::get_js_http_proxy(out, "relay.example", r.url, false);
    EXPECT_EQ(out, r.expected) << r.what;
    EXPECT_FALSE(std::filesystem::exists(env.script_file())) << r.what;
  }
}

TEST_F(JsProxy, TheScriptFileIsNewAndPrivate) {
  server.put("ok.pac", one_proxy_then_direct);
  // A file or link of that name that is already there is neither written
  // through nor removed.
  std::string target = env.folder() / "elsewhere";
  orx::test::write_binary_file(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), env.script_file().c_str()), 0);
  std::string out;
  vora::get_js_http_proxy(out, "relay.example", server.url("/ok.pac"), false);
  EXPECT_EQ(out, "");
  EXPECT_EQ(orx::test::read_binary_file(target), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(env.script_file()));
  std::filesystem::remove(env.script_file());

  // The download's own file is made 0600.
  HRESULT rc = URLDownloadToFileA(nullptr, server.url("/ok.pac").c_str(), env.script_file().c_str(), 0, nullptr);
  ASSERT_EQ(rc, S_OK);
  struct stat info {};
  ASSERT_EQ(::stat(env.script_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(JsProxy, ALoopingScriptIsCutOffWithinTheBound) {
  orx::platform::inet::pac_limits saved = orx::platform::inet::default_pac_limits();
  orx::platform::inet::set_default_pac_limits({std::chrono::milliseconds(300), saved.heap_bytes});
  auto start = std::chrono::steady_clock::now();
  std::string out = evaluate(R"(function FindProxyForURL(u, h) { for (;;) {} })");
  auto took = std::chrono::steady_clock::now() - start;
  orx::platform::inet::set_default_pac_limits(saved);
  EXPECT_EQ(out, "");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(JsProxy, MissingModulesOrFunctionsGiveNothing) {
  server.put("ok.pac", one_proxy_then_direct);
  for (auto [module, name] : {std::pair{"jsproxy", ""}, {"wininet", ""}, {"jsproxy", "InternetGetProxyInfo"}}) {
    absent_builtin gone(module, name);
    std::string out = "kept";
    vora::get_js_http_proxy(out, "relay.example", server.url("/ok.pac"), false);
    EXPECT_EQ(out, "kept") << module << " " << name;
  }
}

// ----- the helpers on their own -----

TEST(PacHelpers, ResolveHostName) {
  char host[] = "127.0.0.1";
  char buffer[32] = {};
  DWORD length = 9;  // one byte short of "127.0.0.1" and its zero
  EXPECT_EQ(vora::pac_resolve_host_name(host, buffer, &length), 122u);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(vora::pac_resolve_host_name(host, buffer, &length), 0u);
  EXPECT_STREQ(buffer, "127.0.0.1");
  EXPECT_EQ(length, 10u);
  char unknown[] = "no-such-host.invalid";
  length = sizeof buffer;
  EXPECT_EQ(vora::pac_resolve_host_name(unknown, buffer, &length), 12007u);
  EXPECT_FALSE(vora::pac_is_resolvable(unknown));
  char local[] = "localhost";
  EXPECT_TRUE(vora::pac_is_resolvable(local));
  length = sizeof buffer;
  EXPECT_EQ(vora::pac_get_ip_address(buffer, &length), 0u);
  EXPECT_EQ(length, std::strlen(buffer) + 1);
}

TEST(PacHelpers, IsInNetTable) {
  struct row {
    std::string address, network, mask;
    BOOL expected;
  };
  const row rows[] = {
      {"10.1.2.3", "10.1.0.0", "255.255.0.0", TRUE},
      {"10.2.2.3", "10.1.0.0", "255.255.0.0", FALSE},
      {"10.1.2.3", "10.1.2.3", "255.255.255.255", TRUE},
      {"anything", "0.0.0.0", "0.0.0.0", FALSE},
      {"relay.example", "10.1.0.0", "255.255.0.0", FALSE},
      {"10.1.2.3", "not.a.net", "255.255.0.0", FALSE},
      {"192.168.1.9", "192.168.1.0", "255.255.255.0", TRUE},
  };
  for (row r : rows) {
    EXPECT_EQ(vora::pac_is_in_net(r.address.data(), r.network.data(), r.mask.data()), r.expected)
        << r.address << " " << r.network << " " << r.mask;
  }
}

TEST(PacHelpers, UrlsAreLoggedWithoutCredentials) {
  EXPECT_EQ(vora::url_for_log("http://user:secret@pac.corp:81/p.pac"), "http://pac.corp:81/p.pac");
  EXPECT_EQ(vora::url_for_log("http://pac.corp/a@b.pac"), "http://pac.corp/a@b.pac");
  EXPECT_EQ(vora::url_for_log("pac.corp/p.pac"), "pac.corp/p.pac");
}

}  // namespace
