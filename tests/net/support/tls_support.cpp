/*
 * Supplies TLS tests with certificates, child processes and loopback ports. The certificates come
 * from the openssl command line tool: the first test_pki::get() builds a CA and a set of good and
 * deliberately bad certificates in a temporary folder, later calls share them, and the folder is
 * removed at program exit. child_process runs a program with its input and both outputs on pipes
 * and gathers what it says in one growing string, which the waiting functions search.
 */
#include "tests/net/support/tls_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <winsock.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nettest {

namespace {

// The pointers lead into the given strings, so these must outlive the result and stay unchanged.
// The closing null is how the spawn functions find the end.
std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("openssl failed: ") + what);
}

// The stream closes on return, so the text is on file before openssl is started to read it.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// A certificate for the name, signed by the CA (or self-signed without one).
void make_certificate(const std::string& dir, const std::string& name, const std::string& san, const std::string& ca,
                      const std::string& ca_key, const std::string& days, const std::string& key,
                      const std::string& cert) {
  // Named after the certificate's name, so the several "localhost" calls overwrite each other's
  // request and extension files. That does no harm while they run one after another; key and cert
  // need distinct paths.
  const std::string csr = dir + "/" + name + ".csr";
  const std::string ext = dir + "/" + name + ".ext";
  // "openssl x509 -req" doesn't copy extensions from the request by default, so the names are
  // passed in a file of their own.
  write_file(ext, "subjectAltName=" + san + "\n");
  // With -nodes the key is written unencrypted, so openssl doesn't ask for a pass phrase.
  must(run_openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    key, "-out", csr, "-subj", "/CN=" + name}),
       "req");
  if (ca.empty()) {
    must(run_openssl({"x509", "-req", "-in", csr, "-key", key, "-out", cert, "-days", days, "-extfile", ext}),
         "self-signed x509");
  } else {
    must(run_openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
                      "-days", days, "-extfile", ext}),
         "x509");
  }
}

test_pki make_pki() {
  test_pki p;
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, not a
  // pointer to a literal.
  char pattern[] = "/tmp/orx-tls-XXXXXX";
  char* dir = mkdtemp(pattern);
  if (!dir) throw std::runtime_error("mkdtemp");
  p.dir = dir;
  const std::string ca_key = p.dir + "/ca.key";
  p.ca = p.dir + "/ca.pem";
  must(run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    ca_key, "-out", p.ca, "-days", "30", "-subj", "/CN=orx test CA"}),
       "CA");
  const std::string good_san = "DNS:localhost,IP:127.0.0.1";
  p.server_key = p.dir + "/server.key";
  p.server_cert = p.dir + "/server.pem";
  make_certificate(p.dir, "localhost", good_san, p.ca, ca_key, "30", p.server_key, p.server_cert);
  p.wrong_name_key = p.dir + "/wrong.key";
  p.wrong_name_cert = p.dir + "/wrong.pem";
  make_certificate(p.dir, "wrong.example", "DNS:wrong.example,IP:10.9.9.9", p.ca, ca_key, "30", p.wrong_name_key,
                   p.wrong_name_cert);
  p.expired_key = p.dir + "/expired.key";
  p.expired_cert = p.dir + "/expired.pem";
  // Minus one day puts the end of validity in the past at the moment of signing, while name and
  // issuer stay good.
  make_certificate(p.dir, "localhost", good_san, p.ca, ca_key, "-1", p.expired_key, p.expired_cert);
  p.self_signed_key = p.dir + "/self.key";
  p.self_signed_cert = p.dir + "/self.pem";
  // The empty CA selects the self-signed branch: the name fits, but trusting the test CA doesn't
  // cover it.
  make_certificate(p.dir, "localhost", good_san, "", "", "30", p.self_signed_key, p.self_signed_cert);
  p.encrypted_key = p.dir + "/encrypted.key";
  p.encrypted_cert = p.dir + "/encrypted.pem";
  const std::string plain_key = p.dir + "/plain-for-encrypted.key";
  // The certificate is made with the plain key, and that same key is then encrypted, so the pair
  // still matches once the pass phrase is given.
  make_certificate(p.dir, "localhost", good_san, p.ca, ca_key, "30", plain_key, p.encrypted_cert);
  must(run_openssl({"pkey", "-in", plain_key, "-out", p.encrypted_key, "-aes256", "-passout", "pass:" + p.pass_phrase}),
       "encrypt key");
  p.dh_2048 = p.dir + "/dh.pem";
  // A named group needs no search for a prime, which would be slow.
  must(run_openssl({"genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "dh_param:ffdhe2048", "-out", p.dh_2048}),
       "dh 2048");
  p.dh_1024 = p.dir + "/dh1024.pem";
  // -dsaparam makes generating the parameters much faster than searching for a safe prime.
  must(run_openssl({"dhparam", "-dsaparam", "-out", p.dh_1024, "1024"}), "dh 1024");
  return p;
}

// The member's initializer does the work, so constructing the holder creates the files. If it
// throws, the static in get() stays uninitialized and the next call tries again.
struct pki_holder {
  test_pki pki = make_pki();
  ~pki_holder() {
    if (!pki.dir.empty()) {
      pid_t pid;
      std::vector<std::string> rm = {"rm", "-rf", pki.dir};
      auto argv = argv_of(rm);
      // Waits for rm, so the folder is dealt with before the program ends; a failure here is
      // ignored.
      if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

const test_pki& test_pki::get() {
  // A function-local static is initialized once even when several threads make the first call.
  static pki_holder holder;
  return holder.pki;
}

bool run_openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> full = {"openssl"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  auto argv = argv_of(full);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // An empty standard input makes an unexpected prompt end at once instead of hanging the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A nonzero result means no child was started, so there is nothing to wait for.
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

child_process::child_process(const std::vector<std::string>& argv_strings) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. Otherwise the child would hold
  // the write end of its own input and would not see it end after close_input(). The dup2 copies
  // below don't inherit the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  auto argv = argv_of(argv_strings);
  int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends have just been closed here, so reading the output reports its end once no
  // process holds the write side.
  input_ = in[1];
  output_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("spawn " + argv_strings[0]);
  }
  // read_available() reads until nothing is left; on a blocking descriptor its last read would
  // hang while the child is silent.
  fcntl(output_, F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);  // writes to a child that ended must not end the test
}

child_process::~child_process() {
  // The input goes first so a child reading it sees the end, then comes the signal, and waitpid
  // collects the child so that no zombie remains.
  close_input();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

void child_process::write_input(const std::string& data) {
  // A pipe may take part of the data, so the loop continues from where the last write stopped. On
  // an error, such as a child that has ended, the rest is dropped silently.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(input_, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void child_process::close_input() {
  if (input_ >= 0) ::close(input_);
  // Marks the input as closed, so the destructor's call after an explicit one does nothing.
  input_ = -1;
}

void child_process::read_available(int timeout_ms) {
  pollfd p{output_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    // Zero is the end of the output; a negative result usually means the pipe is empty for now.
    // Either way what was read so far is kept.
    if (n <= 0) return;
    seen_.append(buffer, static_cast<size_t>(n));
  }
}

bool child_process::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Searches everything gathered since the start, so text that came before this call matches at
  // once, and waiting twice for the same text doesn't wait for a second copy.
  while (seen_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    read_available(50);
  }
  return true;
}

std::string child_process::output() {
  read_available(0);
  return seen_;
}

uint16_t free_port() {
  // Binding with port 0 lets the system choose, and getsockname reads the choice back. The socket
  // is closed again so that the program under test can bind the port, which stays unreserved until
  // then.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  closesocket(s);
  return ntohs(a.sin_port);
}

bool wait_for_listener(uint16_t port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try uses a new socket, since one whose connect failed can't be relied on for another.
    // The server sees a successful try as a connection that closes without sending data.
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    if (up) return true;
    // Refusals on loopback come back at once, so without this pause the loop would spin. A limit
    // of 100 ms gives about two tries, a limit of zero none.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace nettest
