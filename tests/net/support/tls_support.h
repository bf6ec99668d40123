// Certificates made with the openssl command at test time, and openssl
// s_server / s_client child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nettest {

// A temporary folder holding a test CA and certificates signed by it.
struct test_pki {
  std::string dir;
  std::string ca;                  // CA certificate
  std::string server_cert, server_key;  // CN localhost, SAN localhost and 127.0.0.1
  std::string wrong_name_cert, wrong_name_key;  // signed by the CA for another name
  std::string expired_cert, expired_key;        // signed by the CA, expired
  std::string self_signed_cert, self_signed_key;
  std::string encrypted_key, encrypted_cert;  // key under the pass phrase below
  std::string pass_phrase = "correct horse battery";
  std::string dh_2048, dh_1024;

  // Made once per test process.
  static const test_pki& get();
};

// Runs "openssl" with the arguments and waits; true on exit status 0.
bool run_openssl(const std::vector<std::string>& arguments);

// A child process with pipes to its standard input and output (standard
// error joins the output). Killed and reaped on destruction.
class child_process {
 public:
  explicit child_process(const std::vector<std::string>& argv);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  void write_input(const std::string& data);
  void close_input();
  // Reads output until it contains the text or the time runs out.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
  std::string output();

 private:
  void read_available(int timeout_ms);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string seen_;
};

// A loopback port that was free a moment ago.
uint16_t free_port();
// Waits until something accepts connections on the loopback port.
bool wait_for_listener(uint16_t port, std::chrono::milliseconds limit);

}  // namespace nettest
