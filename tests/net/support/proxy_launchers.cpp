/*
 * Writes a configuration for squid or tinyproxy into a temporary folder, runs the proxy in the
 * foreground on a loopback port and ends it again. Both constructors take the same path: check the
 * binary, pick a port, write the configuration, hand the folder to an unprivileged account when
 * running as root, then call start(), which polls the port until something accepts. The folder's
 * path ties the parts together: it stands on the proxy's command line, and stop() searches /proc
 * for it to learn whether processes remain. The port and the finished configuration must therefore
 * be in place before start().
 */
#include "tests/net/support/proxy_launchers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/net/support/tls_support.h"
#include "tests/support/tools.h"

namespace nettest {

namespace fs = std::filesystem;

namespace {

// Bounds the whole start, across the many short listener waits in start().
constexpr auto start_limit = std::chrono::seconds(60);
const char squid_binary[] = "/usr/sbin/squid";
// Ends with a slash because the helper names are appended to it directly.
const char squid_helpers[] = "/usr/lib/squid/";
const char tinyproxy_binary[] = "/usr/bin/tinyproxy";

// Processes whose command line mentions the text (our folder's paths name them).
std::vector<pid_t> processes_mentioning(const std::string& text) {
  // If /proc can't be opened, the error code makes the loop run zero times and the result is empty
  // instead of an exception.
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process folders have all-digit names; skipping others such as "self" also keeps std::stoi
    // below from throwing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command_line;
    try {
      command_line = orx::test::read_binary_file(entry.path() / "cmdline");
    } catch (const std::exception&) {
      continue;  // the process ended while the folder was read
    }
    // The kernel separates arguments with NUL bytes, so the text matches when it lies within one
    // argument, as a path does.
    if (command_line.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

std::string apr1_hash(const std::string& password) {
  // basic_ncsa_auth reads Apache MD5 ("$apr1$") entries.
  auto result = orx::test::run_program(orx::test::command({"openssl", "passwd", "-apr1", password}), std::chrono::seconds(30));
  // Keeps the first line without its newline; if there is no newline, find gives npos and the
  // whole output is kept.
  std::string hash = result.output.substr(0, result.output.find('\n'));
  if (!result.status.succeeded() || hash.rfind("$apr1$", 0) != 0) throw std::runtime_error("openssl passwd failed");
  return hash;
}

}  // namespace

// The body runs before the members are destroyed, so folder_ can still give the path that stop()
// looks for.
proxy_process::~proxy_process() { stop(); }

void proxy_process::start(const std::vector<std::string>& argv, const std::string& log_name) {
  log_path_ = folder_ / log_name;
  process_ = std::make_unique<orx::test::program>(orx::test::command(argv));
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  // Each turn waits at most 100 ms and then looks at the process, so a proxy that exits over a bad
  // configuration is reported at once rather than after the full limit.
  while (!wait_for_listener(port_, std::chrono::milliseconds(100))) {
    if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
      // Collected before stop(), which resets process_ and with it the captured output.
      const std::string said = process_->errors() + process_->output();
      stop();
      throw std::runtime_error(argv[0] + " did not start: " + said);
    }
  }
}

bool proxy_process::stop() {
  // After a first stop() the pointer is null, so the destructor's call goes straight to the search
  // for remaining processes.
  if (process_) {
    process_->stop(std::chrono::seconds(15));
    process_.reset();
  }
  // Helpers end with the proxy, a moment after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The basic and digest helpers are found this way too, since their password file's path in this
  // folder is one of their arguments.
  while (!processes_mentioning(folder_.path().string()).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string proxy_process::access_log() const { return orx::test::read_binary_file(log_path_); }

bool proxy_process::wait_for_access_log(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Rereads the file on each turn, and looks before checking the time, so text already logged
  // gives true even with a zero limit.
  while (access_log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string proxy_process::unprivileged_user() {
  // The order is a preference: "proxy" is taken when both accounts exist.
  for (const char* name : {"proxy", "nobody"})
    if (getpwnam(name)) return name;
  throw std::runtime_error("no unprivileged user to run the proxy as");
}

// Call it after the configuration and password files are written: it changes the owner of the
// entries that exist now, and files the proxy creates later belong to its own account anyway.
void proxy_process::hand_folder_to(const std::string& user) {
  // Points to storage that a later getpwnam call may overwrite, so don't look up another account
  // before the last use below.
  const passwd* account = getpwnam(user.c_str());
  if (!account) throw std::runtime_error("no user " + user);
  const fs::path& dir = folder_.path();
  // Mode 0755: the owner may create files such as logs and the pid file, others may read and
  // enter.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (chown(entry.path().c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("chown " + entry.path().string());
  if (chown(dir.c_str(), account->pw_uid, account->pw_gid) != 0) throw std::runtime_error("chown " + dir.string());
}

bool squid_proxy::available() { return fs::exists(squid_binary); }

squid_proxy::squid_proxy(const squid_options& options) {
  if (!available()) throw std::runtime_error("squid is not installed");
  const fs::path& dir = folder_.path();
  port_ = free_port();
  std::ofstream conf(dir / "squid.conf");
  conf << "http_port 127.0.0.1:" << port_ << "\n"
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
       << "strip_query_terms off\n";
  for (proxy_scheme scheme : options.schemes) {
    switch (scheme) {
      case proxy_scheme::basic:
        // The temporary stream closes at the end of the statement, so the password file is
        // complete before squid starts its helper.
        std::ofstream(dir / "htpasswd") << options.basic_user << ":" << apr1_hash(options.basic_password) << "\n";
        conf << "auth_param basic program " << squid_helpers << "basic_ncsa_auth " << (dir / "htpasswd").string()
             << "\nauth_param basic realm " << options.realm << "\nauth_param basic children 2 startup=1\n";
        break;
      case proxy_scheme::digest:
        // Unlike the htpasswd entry, this one holds the password in plain text, because a digest
        // answer can't be checked against an apr1 hash.
        std::ofstream(dir / "digest_passwd") << options.digest_user << ":" << options.digest_password << "\n";
        conf << "auth_param digest program " << squid_helpers << "digest_file_auth "
             << (dir / "digest_passwd").string() << "\nauth_param digest realm " << options.realm
             << "\nauth_param digest children 2 startup=1\n";
        break;
      case proxy_scheme::ntlm:
        conf << "auth_param ntlm program " << squid_helpers << "ntlm_fake_auth"
             << "\nauth_param ntlm children 2 startup=1\n";
        break;
    }
  }
  // No Safe_ports/SSL_ports rules: CONNECT goes to any port, as the tunnel tests need.
  if (options.schemes.empty()) {
    conf << "http_access allow all\n";
  } else {
    // Squid takes the first http_access rule that matches, so "deny all" must stay last; it
    // catches what the rule before it did not let through.
    conf << "acl authenticated proxy_auth REQUIRED\n"
         << "http_access allow authenticated\n"
         << "http_access deny all\n";
  }
  // Squid switches to another account only when started as root, so an ordinary user's run needs
  // neither the line nor the change of owner.
  if (geteuid() == 0) {
    const std::string user = unprivileged_user();
    conf << "cache_effective_user " << user << "\n";
    conf.close();
    hand_folder_to(user);
  }
  // Flushes the configuration before squid reads it. After the root branch has closed the file,
  // this second close just sets the stream's fail bit.
  conf.close();
  // With -N squid doesn't detach, so the process that start() watches and stop() ends is the proxy
  // itself. The log name must match the access_log line above.
  start({squid_binary, "-N", "-f", (dir / "squid.conf").string()}, "access.log");
}

bool tinyproxy_proxy::available() { return fs::exists(tinyproxy_binary); }

tinyproxy_proxy::tinyproxy_proxy() {
  if (!available()) throw std::runtime_error("tinyproxy is not installed");
  const fs::path& dir = folder_.path();
  port_ = free_port();
  std::ofstream conf(dir / "tinyproxy.conf");
  // No ConnectPort lines: CONNECT goes to any port.
  conf << "Port " << port_ << "\n"
       << "Listen 127.0.0.1\n"
       << "Timeout 60\n"
       << "MaxClients 20\n"
       << "LogFile \"" << (dir / "tinyproxy.log").string() << "\"\n"
       << "LogLevel Info\n"
       << "PidFile \"" << (dir / "tinyproxy.pid").string() << "\"\n"
       << "Allow 127.0.0.1\n";
  if (geteuid() == 0) {
    const std::string user = unprivileged_user();
    // The Group line is given a name, so the account's primary group id is turned into one first.
    conf << "User " << user << "\nGroup " << getgrgid(getpwnam(user.c_str())->pw_gid)->gr_name << "\n";
    conf.close();
    hand_folder_to(user);
  }
  conf.close();
  // With -d tinyproxy stays in the foreground, as the process checks in start() and stop() need.
  // The log name must match the LogFile line, since access_log() reads that file.
  start({tinyproxy_binary, "-d", "-c", (dir / "tinyproxy.conf").string()}, "tinyproxy.log");
}

}  // namespace nettest
