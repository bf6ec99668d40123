// The real desk program asking for logins and keeping them: through squid
// with Basic (the web proxy's prompt), and the relay's own login. The user
// answers through the automation socket; the saved login must be in the
// registry file only in protected form, the next run must use it, and the
// password must turn up in no file, log or output of the run.
#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/net/support/proxy_launchers.h"
#include "tests/net/support/tls_support.h"
#include "tests/relay/relay_process.h"
#include "tests/support/program.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program_folder = ORX_BINARY_DIR "/client";
const std::string answer_login = ORX_SOURCE_DIR "/tests/app/automation/answer_login.py";
constexpr const char* proxy_title = "Proxy Server Authentication";
constexpr const char* relay_title = "Server Login";
constexpr const char* saved_key = "Software\\ZELK\\ZELK ORX Beam";

class SavedLoginProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }

  void write_configuration(const std::string& relay_address, uint16_t tunnel_port) {
    orx::test::write_binary_file(work_ / "ORXConfiguration.ini",
                                 "[ORXLanguage]\r\nlanguage0=English\r\n[ORXDeskBeam]\r\nProxyHost=" + relay_address + "\r\nTransportHttptPort=" +
                                     std::to_string(tunnel_port) + "\r\n");
  }

  // The desk making a session at start, headless, with its own settings.
  orx::test::program_options desk(const std::string& web_proxy = "") {
    orx::test::program_options run = orx::test::command({program_folder + "/orxdesk", "--get-code", "-debug"});
    run.working_folder = work_.path().string();
    run.env = {{"ORX_HEADLESS", "1"},
               {"XDG_RUNTIME_DIR", runtime_},
               {"XDG_CONFIG_HOME", home_ / "config"},
               {"XDG_DATA_HOME", home_ / "data"},
               {"ORX_REGISTRY_FILE", registry_file()},
               {"ORX_AUTOMATION", automation_socket()}};
    if (!web_proxy.empty()) run.env.push_back({"http_proxy", "http://" + web_proxy});
    run.unset_env = {"DISPLAY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    if (web_proxy.empty()) run.unset_env.push_back("http_proxy");
    return run;
  }

  // What the user did with the login dialog (answer_login.py's lines).
  std::string answer(const char* title, std::vector<std::string> how, const std::string& password) {
    std::vector<std::string> argv = {"python3", answer_login, automation_socket(), title};
    argv.insert(argv.end(), how.begin(), how.end());
    orx::test::program_options run = orx::test::command(argv);
    run.env = {{"ORX_TEST_PASSWORD", password}, {"ORX_TEST_SHOWN_PASSWORD", password}};
    orx::test::program driver(run);
    if (!driver.wait(90s)) return "the driver did not finish";
    return driver.output() + driver.errors();
  }

  std::string registry_file() const { return home_ / "registry"; }
  std::string automation_socket() const { return home_ / "automation.sock"; }

  // A value of the program's registry file, read through the layer.
  std::optional<std::string> saved_text(const std::string& name) {
    setenv("ORX_REGISTRY_FILE", registry_file().c_str(), 1);
    std::optional<std::string> text;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, saved_key, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      char buffer[8192] = {};
      DWORD size = sizeof buffer - 1;
      DWORD type = 0;
      if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
          ERROR_SUCCESS) {
        text = type == REG_DWORD ? std::to_string(*reinterpret_cast<DWORD*>(buffer)) : std::string(buffer);
      }
      RegCloseKey(key);
    }
    unsetenv("ORX_REGISTRY_FILE");
    return text;
  }

  // The plain text of a protected value, opened with the program's key and
  // the value's name as the entropy, as the program opens it.
  std::optional<std::string> opened(const std::string& name) {
    const std::optional<std::string> text = saved_text(name);
    const std::string marker = "ORXDP1:";
    if (!text || text->rfind(marker, 0) != 0) return std::nullopt;
    std::string sealed;
    try {
      sealed = kstd::decode_base64(text->substr(marker.size()));
    } catch (const kstd::exception&) {
      return std::nullopt;
    }
    setenv("ORX_DATA_PROTECTION_KEY", (home_ / "config/orx/data-protection.key").c_str(), 1);
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(sealed.data())};
    std::string entropy_bytes = name;
    DATA_BLOB entropy{static_cast<DWORD>(entropy_bytes.size()), reinterpret_cast<BYTE*>(entropy_bytes.data())};
    DATA_BLOB out{};
    std::optional<std::string> plain;
    if (CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out)) {
      plain.emplace(reinterpret_cast<const char*>(out.pbData), out.cbData);
      LocalFree(out.pbData);
    }
    unsetenv("ORX_DATA_PROTECTION_KEY");
    return plain;
  }

  // Every file under the folders that holds the text.
  static std::vector<std::string> files_holding(const std::string& text, const std::vector<fs::path>& folders) {
    std::vector<std::string> found;
    for (const fs::path& folder : folders) {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        try {
          if (orx::test::read_binary_file(it->path().string()).find(text) != std::string::npos) {
            found.push_back(it->path().string());
          }
        } catch (const std::exception&) {
          // gone while read (a log being rotated)
        }
      }
    }
    return found;
  }

  std::vector<fs::path> test_folders() const { return {work_.path(), home_.path()}; }

  orx::test::temp_folder work_, home_;
  std::string runtime_ = home_ / "runtime";
};

TEST_F(SavedLoginProgram, TheWebProxyLoginIsAskedOnceSavedProtectedAndUsedNextRun) {
  if (!nettest::squid_proxy::available()) GTEST_SKIP() << "squid is not installed";
  const std::string password = "Sq-Basic-93f1";
  nettest::squid_options options;
  options.schemes = {nettest::proxy_scheme::basic};
  options.basic_user = "proxy-desk";
  options.basic_password = password;
  nettest::squid_proxy squid(options);
  orx_test::relay_process relay(ORX_SOURCE_DIR, {"--tunnel-port", "0"});
  // Nothing listens at the relay address itself, so only the tunnel through
  // the proxy reaches the relay (its front takes any relay port).
  write_configuration("127.0.0.1:" + std::to_string(nettest::free_port()), relay.tunnel_port());
  const std::string proxy = "127.0.0.1:" + std::to_string(squid.port());
  {
    orx::test::program run(desk(proxy));
    const std::string user_did = answer(proxy_title, {"--user", "proxy-desk", "--toggle-save"}, password);
    EXPECT_NE(user_did.find("seen user=[] password=[empty] save=[0]"), std::string::npos) << user_did;
    EXPECT_NE(user_did.find("answered ok"), std::string::npos) << user_did;
    EXPECT_NO_THROW(relay.command("wait session_request 1 60", 70s)) << run.errors();
    EXPECT_EQ(files_holding(password, test_folders()), std::vector<std::string>{});
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait(30s)) << "the desk did not end";
    EXPECT_EQ(run.output().find(password), std::string::npos);
    EXPECT_EQ(run.errors().find(password), std::string::npos);
  }
  // Squid writes a request's line once it is over.
  EXPECT_TRUE(squid.wait_for_access_log("proxy-desk"));
  EXPECT_EQ(saved_text("LastHTTPProxySaved" + proxy), "1");
  EXPECT_EQ(opened("LastHTTPProxyUser" + proxy), "proxy-desk");
  EXPECT_EQ(opened("LastHTTPProxyPassword" + proxy), password);
  struct stat key_file {};
  ASSERT_EQ(::stat((home_ / "config/orx/data-protection.key").c_str(), &key_file), 0);
  EXPECT_EQ(key_file.st_mode & 0777, 0600u);

  // The next run goes through the proxy without asking.
  orx::test::program again(desk(proxy));
  EXPECT_NO_THROW(relay.command("wait session_request 2 60", 70s)) << again.errors();
  EXPECT_NE(answer(proxy_title, {"--absent", "--wait", "1"}, "").find("no dialog"), std::string::npos);
  again.signal(SIGTERM);
  EXPECT_TRUE(again.wait(30s));
  EXPECT_EQ(again.errors().find(password), std::string::npos);
  EXPECT_EQ(files_holding(password, test_folders()), std::vector<std::string>{});
  EXPECT_EQ(files_holding(password, {squid.folder()}), std::vector<std::string>{});
  EXPECT_TRUE(squid.stop());
}

TEST_F(SavedLoginProgram, TheRelayLoginIsSavedAndOfferedNextRun) {
  const std::string password = "Relay-Login-58c2";
  orx_test::relay_process relay(ORX_SOURCE_DIR);
  relay.command("login desk-user " + password);
  const std::string relay_address = "127.0.0.1:" + std::to_string(relay.mux_port());
  write_configuration(relay_address, 7615);
  {
    orx::test::program run(desk());
    const std::string user_did = answer(relay_title, {"--user", "desk-user", "--toggle-save"}, password);
    EXPECT_NE(user_did.find("seen user=[] password=[empty] save=[0]"), std::string::npos) << user_did;
    EXPECT_NO_THROW(relay.command("wait session_request 1 60", 70s)) << run.errors();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait(30s));
    EXPECT_EQ(run.errors().find(password), std::string::npos);
  }
  EXPECT_EQ(opened("LastVanteloPassword" + relay_address), password);
  // Offered as saved; OK logs in again.
  orx::test::program again(desk());
  const std::string user_did = answer(relay_title, {}, password);
  EXPECT_NE(user_did.find("seen user=[desk-user] password=[same] save=[1]"), std::string::npos) << user_did;
  EXPECT_NO_THROW(relay.command("wait session_request 2 60", 70s)) << again.errors();
  again.signal(SIGTERM);
  EXPECT_TRUE(again.wait(30s));
  EXPECT_EQ(files_holding(password, test_folders()), std::vector<std::string>{});
}

}  // namespace
