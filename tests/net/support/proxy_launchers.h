// Real web proxies for the tests: squid (with its authentication helpers) and tinyproxy,
// each on a free loopback port with its own configuration, cache and log folders in a
// temporary folder, ended with the object. Every proxy allows CONNECT to any port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/temp_folder.h"

namespace nettest {

enum class proxy_scheme { basic, digest, ntlm };

struct squid_options {
  // The schemes squid asks for, offered in this order; none: no authentication.
  std::vector<proxy_scheme> schemes;
  std::string realm = "orx-test";
  std::string basic_user = "alice", basic_password = "wonderland";
  std::string digest_user = "bob", digest_password = "builder";
  // ntlm_fake_auth takes any user; the access log shows DOMAIN\user.
};

// What both launchers share: the folder, the process, the log, the checks at the end.
class proxy_process {
 public:
  ~proxy_process();
  proxy_process(const proxy_process&) = delete;
  proxy_process& operator=(const proxy_process&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // The proxy's access log as it stands.
  std::string access_log() const;
  // Waits (bounded) until the access log holds the text.
  bool wait_for_access_log(const std::string& text,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Stops the proxy; true when no process of it (helpers included) is left.
  bool stop();

 protected:
  proxy_process() = default;
  // Starts the program and waits until it accepts connections on port().
  void start(const std::vector<std::string>& argv, const std::string& log_name);
  // As root the proxy runs as an unprivileged user, who must be able to use the folder.
  static std::string unprivileged_user();
  void hand_folder_to(const std::string& user);

  orx::test::temp_folder folder_;
  std::uint16_t port_ = 0;

 private:
  std::string log_path_;
  std::unique_ptr<orx::test::program> process_;
};

class squid_proxy : public proxy_process {
 public:
  explicit squid_proxy(const squid_options& options = {});
  static bool available();
};

// tinyproxy: no authentication.
class tinyproxy_proxy : public proxy_process {
 public:
  tinyproxy_proxy();
  static bool available();
};

}  // namespace nettest
