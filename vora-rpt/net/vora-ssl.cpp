/*
 * Runs TLS through OpenSSL in two ways: directly on a Winsock descriptor, or as a filter between a
 * lower transport and a sink, where OpenSSL reads and writes memory buffers. Contexts hold the
 * trust settings and keys, and each connection is made from one context. In the filter, arriving
 * ciphertext is decrypted and handed to the sink, while sent plaintext becomes records that go to
 * the lower transport in one piece. The flush loop drives all of this under the global lock, with
 * a busy flag keeping OpenSSL from being re-entered. Trust file and peer name must be set before
 * the handshake starts.
 */
#include "vora-rpt/net/vora-ssl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-log.h"
#include "vora-rpt/core/vora-tick.h"

namespace vora {

namespace {

// The last two flags matter on a server only: a client without a certificate is refused, and it is
// asked for one just once per connection.
constexpr int verify_mode_on = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
constexpr int minimum_dh_bits = 2048;

// Guards trust_file_name, which is handed out only as a copy, so a handshake never reads it half
// changed.
std::mutex trust_file_mutex;
std::string trust_file_name;


// Takes the oldest entry out of this thread's OpenSSL error queue, so a second call reports the
// next entry or nothing. Call it before any other OpenSSL call can add to or clear the queue.
std::string first_error_reason() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "";
}

// Hands the pass phrase to OpenSSL for the length of one key load.
int pass_phrase_callback(char* buffer, int size, int, void* data) {
  // The phrase is cut to fit the buffer with its closing zero: with size 4, a phrase of 5
  // characters gives 3 and returns 3. The return value is the length without the zero.
  const std::string* phrase = static_cast<const std::string*>(data);
  if (!phrase || size <= 0) return 0;
  size_t n = std::min(phrase->size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, phrase->data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

// The connection's BIO over a socket: Winsock send and recv, so that a
// peer that went away never raises SIGPIPE.
int socket_bio_write(BIO* bio, const char* data, int length) {
  // A retry flag left from an earlier call would make a real failure look like "try again". The
  // flag is set anew only for WSAEWOULDBLOCK, which SSL_get_error then reports as
  // SSL_ERROR_WANT_WRITE.
  BIO_clear_retry_flags(bio);
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(BIO_get_data(bio)));
  int n = ::send(s, data, length, 0);
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_write(bio);
  return n;
}

// The counterpart of socket_bio_write: a socket with nothing waiting becomes SSL_ERROR_WANT_READ,
// and a result of 0 is the end of the stream.
int socket_bio_read(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  SOCKET s = static_cast<SOCKET>(reinterpret_cast<uintptr_t>(BIO_get_data(bio)));
  int n = ::recv(s, buffer, length, 0);
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_read(bio);
  return n;
}

int socket_bio_puts(BIO* bio, const char* text) { return socket_bio_write(bio, text, static_cast<int>(std::strlen(text))); }

// FLUSH has to answer 1, since OpenSSL flushes during the handshake and takes 0 or less as a
// failure. BIO_CTRL_PENDING falls to the default 0, so for a socket more_to_read depends on what
// OpenSSL itself holds.
long socket_bio_ctrl(BIO*, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_RESET:
    case BIO_CTRL_GET_CLOSE:
    case BIO_CTRL_SET_CLOSE:
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

// Built once, on first use, and shared by all socket connections. It has no destroy function, so
// freeing a BIO leaves the descriptor open; closing that is the socket's task.
BIO_METHOD* socket_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vora socket");
    BIO_meth_set_write(m, socket_bio_write);
    BIO_meth_set_read(m, socket_bio_read);
    BIO_meth_set_puts(m, socket_bio_puts);
    BIO_meth_set_ctrl(m, socket_bio_ctrl);
    return m;
  }();
  return method;
}

bool looks_dotted(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

// Affects handshakes that ssl_connect starts later; contexts already made keep their trust. An
// empty name leaves the system's default locations in use.
void set_ssl_trust_file(const std::string& file) {
  std::lock_guard<std::mutex> hold(trust_file_mutex);
  trust_file_name = file;
}

std::string ssl_trust_file() {
  std::lock_guard<std::mutex> hold(trust_file_mutex);
  return trust_file_name;
}

// Returns the exception instead of throwing it, so a caller can release its objects first. The
// reason comes from the error queue, which must still be as the failed call left it.
exception ExceptionFromSSL(const char* where, const char* step) {
  std::string reason = first_error_reason();
  log_channel("ExceptionFromSSL", true).log("SSL exception in %1%, cause %2%, reason '%3%'", where, step, reason);
  return exception(where, 22018, nullptr, step, reason);
}

// For calls whose result SSL_get_error explains. The text begins with the error number: a failed
// protocol step (1) gives "1 (SSL_ERROR_SSL: 'reason')". Only connect and accept pass the
// connection, because the verify result belongs to the handshake.
exception ExceptionFromSSL2(int error, const char* where, const char* step, const SSL* connection) {
  // Read before anything else can change it.
  const int system_error = errno;
  std::string text = std::to_string(error) + " ";
  switch (error) {
    case SSL_ERROR_NONE: text += "(SSL_ERROR_NONE)"; break;
    case SSL_ERROR_SSL: {
      std::string reason = first_error_reason();
      // A refused certificate says why: expired, not yet valid, name mismatch, unknown issuer...
      const long verify = connection ? SSL_get_verify_result(connection) : X509_V_OK;
      if (verify != X509_V_OK) reason += std::string(": ") + X509_verify_cert_error_string(verify);
      text += "(SSL_ERROR_SSL: '" + reason + "')";
      break;
    }
    case SSL_ERROR_WANT_READ: text += "(SSL_ERROR_WANT_READ)"; break;
    case SSL_ERROR_WANT_WRITE: text += "(SSL_ERROR_WANT_WRITE)"; break;
    case SSL_ERROR_WANT_X509_LOOKUP: text += "(SSL_ERROR_WANT_X509_LOOKUP)"; break;
    case SSL_ERROR_SYSCALL:
      // No system error: the peer ended the stream.
      text += system_error == 0 ? std::string("(end of stream: the peer closed the connection)")
                                : std::string("(SSL_ERROR_SYSCALL: '") + std::strerror(system_error) + "')";
      break;
    case SSL_ERROR_ZERO_RETURN: text += "(SSL_ERROR_ZERO_RETURN)"; break;
    case SSL_ERROR_WANT_CONNECT: text += "(SSL_ERROR_WANT_CONNECT)"; break;
    default: text += "(unknown error)"; break;
  }
  log_channel("ExceptionFromSSL2", true).log("SSL exception in %1%, cause %2%, SSL_get_error %3%", where, step, text);
  return exception(where, 22025, nullptr, step, text);
}

// ---- context ------------------------------------------------------------

ssl_ctx::ssl_ctx(bool server) {
  const char* where = "vora::ssl_ctx::ssl_ctx";
  const SSL_METHOD* method = server ? TLS_server_method() : TLS_client_method();
  if (!method) throw ExceptionFromSSL(where, server ? "SSLv23_server_method" : "SSLv23_client_method");
  context_ = SSL_CTX_new(method);
  if (!context_) throw ExceptionFromSSL(where, "SSL_CTX_new");
  // Peer checks are on from the start for both roles, so a server made this way demands client
  // certificates until set_verify(false).
  SSL_CTX_set_verify(context_, verify_mode_on, nullptr);
  if (SSL_CTX_set_default_verify_paths(context_) != 1) {
    // The exception is built first, while the error queue still holds the reason. The context is
    // then freed by hand because no destructor runs for an object whose constructor throws.
    exception failure = ExceptionFromSSL(where, "SSL_CTX_set_default_verify_paths");
    SSL_CTX_free(context_);
    context_ = nullptr;
    throw failure;
  }
}

ssl_ctx::~ssl_ctx() { SSL_CTX_free(context_); }

// SSL_new copies the verify mode, so a change here reaches only connections made afterwards.
void ssl_ctx::set_verify(bool on) { SSL_CTX_set_verify(context_, on ? verify_mode_on : SSL_VERIFY_NONE, nullptr); }

void ssl_ctx::set_trusted_ca(const std::string& file) {
  const char* where = "vora::ssl_ctx::set_trusted_ca";
  // Opened once just to learn why a file cannot be read: errno gives a clearer reason than
  // OpenSSL's error queue.
  if (std::FILE* readable = std::fopen(file.c_str(), "r")) {
    std::fclose(readable);
  } else {
    const std::string reason = "cannot open the trust file '" + file + "': " + std::strerror(errno);
    log_channel("ExceptionFromSSL", true).log("SSL exception in %1%, cause %2%, reason '%3%'", where,
                                              "SSL_CTX_load_verify_locations", reason);
    throw exception(where, 22018, nullptr, "SSL_CTX_load_verify_locations", reason);
  }
  // A fresh store replaces the one holding the default locations, so that afterwards only this
  // file vouches for a peer. It is filled before it is installed, so a file that fails to load
  // leaves the context's trust unchanged.
  X509_STORE* store = X509_STORE_new();
  if (!store) throw ExceptionFromSSL(where, "SSL_CTX_load_verify_locations");
  if (X509_STORE_load_file(store, file.c_str()) != 1) {
    X509_STORE_free(store);
    throw ExceptionFromSSL(where, "SSL_CTX_load_verify_locations");
  }
  SSL_CTX_set_cert_store(context_, store);  // the context owns it now
  // Read through trusts_given_ca_only by the rptSSL constructor that takes no peer name.
  given_ca_only_ = true;
}

void ssl_ctx::set_cert(const std::string& certificate_file, const std::string& key_file,
                       const std::string& pass_phrase) {
  const char* where = "vora::ssl_ctx::set_cert";
  // Removes the callback and its pointer on every way out, including a throw. The pointer refers
  // to the caller's pass phrase, which need not outlive this call.
  struct callback_scope {
    SSL_CTX* context;
    ~callback_scope() {
      SSL_CTX_set_default_passwd_cb(context, nullptr);
      SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    }
  } scope{context_};
  SSL_CTX_set_default_passwd_cb(context_, pass_phrase_callback);
  SSL_CTX_set_default_passwd_cb_userdata(context_, const_cast<std::string*>(&pass_phrase));
  if (SSL_CTX_use_certificate_file(context_, certificate_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw ExceptionFromSSL(where, "SSL_CTX_use_certificate_file");
  if (SSL_CTX_use_PrivateKey_file(context_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw ExceptionFromSSL(where, "SSL_CTX_use_PrivateKey_file");
  // Catches a key that does not belong to the certificate here, rather than in the first
  // handshake.
  if (SSL_CTX_check_private_key(context_) != 1) throw ExceptionFromSSL(where, "SSL_CTX_check_private_key");
}

void ssl_ctx::set_dh(const std::string& file) {
  const char* where = "vora::ssl_ctx::set_dh";
  BIO* in = BIO_new_file(file.c_str(), "r");
  if (!in) throw ExceptionFromSSL(where, "BIO_new_file");
  EVP_PKEY* parameters = PEM_read_bio_Parameters(in, nullptr);
  BIO_free(in);
  // Both names are accepted because OpenSSL 3 calls plain parameters "DH" and those in X9.42 form
  // "DHX". The free below accepts null, so it also serves a file that could not be parsed.
  if (!parameters || (EVP_PKEY_is_a(parameters, "DH") != 1 && EVP_PKEY_is_a(parameters, "DHX") != 1)) {
    EVP_PKEY_free(parameters);
    throw ExceptionFromSSL(where, "PEM_read_bio_DHparams");
  }
  // A 1024-bit group is refused, a 2048-bit one passes. OpenSSL has reported no error at this
  // point, so the reason is written by hand and the queue is emptied.
  if (EVP_PKEY_get_bits(parameters) < minimum_dh_bits) {
    EVP_PKEY_free(parameters);
    ERR_clear_error();
    log_channel("ExceptionFromSSL", true).log("SSL exception in %1%, cause %2%, reason '%3%'", where,
                                              "SSL_CTX_set_tmp_dh", "dh key too small");
    throw exception(where, 22018, nullptr, "SSL_CTX_set_tmp_dh", "dh key too small");
  }
  // On success the context owns the parameters.
  if (SSL_CTX_set0_tmp_dh_pkey(context_, parameters) != 1) {
    EVP_PKEY_free(parameters);
    throw ExceptionFromSSL(where, "SSL_CTX_set_tmp_dh");
  }
}

// ---- connection ---------------------------------------------------------

ssl::ssl(object<ssl_ctx> context, SOCKET descriptor) : context_(context), descriptor_(descriptor) {
  connection_ = SSL_new(context_->get());
  if (!connection_) throw ExceptionFromSSL("vora::ssl::get_new_SSL", "SSL_new");
  // SSL_write may return after part of the data, which lets write_some count what has gone and
  // continue from there.
  SSL_set_mode(connection_, SSL_MODE_ENABLE_PARTIAL_WRITE);
  // A write that would block is retried from write_queue_, not from the caller's bytes. Without
  // this mode OpenSSL refuses a retry whose buffer address has changed.
  SSL_set_mode(connection_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

ssl::~ssl() { SSL_free(connection_); }

// Runs before the OpenSSL calls of each operation. SSL_get_error looks at the thread's error
// queue, so an entry left by another connection would turn a plain "would block" into a failure.
void ssl::prepare(const char* where) {
  ERR_clear_error();
  // The socket BIO is attached once, on first use. With INVALID_SOCKET the owner, rptSSL, has
  // installed its own BIO, which must stay.
  if (descriptor_ == INVALID_SOCKET || attached_) return;
  BIO* bio = BIO_new(socket_bio_method());
  if (!bio) throw ExceptionFromSSL(where, "SSL_set_fd");
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<uintptr_t>(descriptor_)));
  BIO_set_init(bio, 1);
  SSL_set_bio(connection_, bio, bio);
  attached_ = true;
}

// Must come before the handshake. A dotted address is matched against the certificate's IP entries
// and sends no SNI, which is not allowed to carry addresses; a host name is both sent as SNI and
// checked. An empty name adds no check.
void ssl::set_peer_name(const std::string& name) {
  if (name.empty()) return;
  if (looks_dotted(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection_), name.c_str()) != 1)
      throw ExceptionFromSSL("vora::ssl::set_peer_name", "X509_VERIFY_PARAM_set1_ip_asc");
    return;
  }
  if (SSL_set_tlsext_host_name(connection_, name.c_str()) != 1 || SSL_set1_host(connection_, name.c_str()) != 1)
    throw ExceptionFromSSL("vora::ssl::set_peer_name", "SSL_set1_host");
}

// Returns true with bytes, true with an empty string at the end of the stream, and false when
// nothing has arrived. max_bytes is a stopping mark, not a hard limit: with 100 and reads of 60
// bytes, it stops at 120.
bool ssl::read(std::string& out, size_t max_bytes) {
  out.clear();
  // Before prepare, which clears the error queue the failure's reason is in.
  if (deferred_error_ != SSL_ERROR_NONE) return read_outcome(std::exchange(deferred_error_, SSL_ERROR_NONE), deferred_result_);
  prepare("vora::ssl::read");
  for (;;) {
    // Decrypted straight into the caller's string, record after record.
    const size_t used = out.size();
    // Grown by a full read before the call and trimmed to what really came, so no second buffer is
    // needed.
    out.resize(used + record_size);
    const int n = SSL_read(connection_, out.data() + used, static_cast<int>(record_size));
    if (n > 0) {
      out.resize(used + static_cast<size_t>(n));
      // Only records already here: a blocking socket must not wait for more.
      if (out.size() >= max_bytes || !more_to_read()) return true;
      continue;
    }
    out.resize(used);
    const int error = SSL_get_error(connection_, n);
    if (used == 0) return read_outcome(error, n);
    // The bytes go up first; an end or a failure is the next call's answer.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      // Kept because OpenSSL reported it while out already held bytes. The next read returns it
      // before touching the connection. A mere "would block" is not kept, since asking again finds
      // it out.
      deferred_error_ = error;
      deferred_result_ = n;
    }
    return true;
  }
}

// Looks at both places where input can wait: inside OpenSSL, and in the BIO below, where the
// filter reports its unread ciphertext.
bool ssl::more_to_read() const {
  BIO* below = SSL_get_rbio(connection_);
  return SSL_has_pending(connection_) == 1 || (below != nullptr && BIO_pending(below) > 0);
}

// Turns an SSL_read without bytes into read's answer: true means the end of the stream (out is
// empty), false means try later, anything else throws.
bool ssl::read_outcome(int error, int result) {
  if (error == SSL_ERROR_ZERO_RETURN) return true;
  // Either direction may be what the record layer waits for (a key update,
  // a renegotiation); both are "nothing yet".
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
  if (result == 0 && error == SSL_ERROR_SYSCALL) return true;
  throw ExceptionFromSSL2(error, "vora::ssl::read", "SSL_read");
}

// False does not mean the bytes were refused: the rest is kept in write_queue_, so the caller must
// not send it again. If 60 of 100 bytes go, 40 are queued; a later write of 50 then works on 90,
// the old ones first.
bool ssl::write(const char* data, size_t length) {
  prepare("vora::ssl::write");
  if (write_queue_.empty()) {
    // Nothing waits: written from the caller's bytes, and only what the
    // connection does not take now is queued.
    size_t written = 0;
    const bool done = write_some(data, length, written);
    if (!done) write_queue_.append(std::string_view(data + written, length - written));
    return done;
  }
  // New bytes go behind the waiting ones, since TLS has to deliver them in order and OpenSSL
  // expects a blocked write to be repeated with the same data at its start.
  write_queue_.append(std::string_view(data, length));
  size_t written = 0;
  const bool done = write_some(write_queue_.data(), write_queue_.size(), written);
  write_queue_.consume(written);
  return done;
}

// Reports its progress through written even when it returns false; write uses that to queue or
// consume exactly the right bytes.
bool ssl::write_some(const char* data, size_t length, size_t& written) {
  while (written < length) {
    // Keeps the length within the int that SSL_write takes.
    const size_t chunk = std::min<size_t>(length - written, 1u << 30);
    const int n = SSL_write(connection_, data + written, static_cast<int>(chunk));
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    const int error = SSL_get_error(connection_, n);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return false;
    throw ExceptionFromSSL2(error, "vora::ssl::write", "SSL_write");
  }
  return true;
}

// One handshake step: call it again until it returns true. False means it waits for the network.
bool ssl::connect() {
  prepare("vora::ssl::connect");
  int n = SSL_connect(connection_);
  if (n > 0) return true;
  int error = SSL_get_error(connection_, n);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_CONNECT) return false;
  throw ExceptionFromSSL2(error, "vora::ssl::connect", "SSL_connect", connection_);
}

bool ssl::accept() {
  prepare("vora::ssl::accept");
  int n = SSL_accept(connection_);
  if (n > 0) return true;
  int error = SSL_get_error(connection_, n);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
  throw ExceptionFromSSL2(error, "vora::ssl::accept", "SSL_accept", connection_);
}

// The first call sends the close notice and gives 0 while the peer's notice is missing; the second
// looks for that notice. False means it has not arrived on a non-blocking connection, though the
// own notice may already be out.
bool ssl::shutdown() {
  prepare("vora::ssl::shutdown");
  int n = SSL_shutdown(connection_);
  if (n == 0) n = SSL_shutdown(connection_);
  if (n >= 0) return true;
  int error = SSL_get_error(connection_, n);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
  throw ExceptionFromSSL2(error, "vora::ssl::shutdown", "SSL_shutdown");
}

// ---- client handshake on a socket ---------------------------------------

void ssl_connect(int seconds, object<socket> s, const std::string& host_name) {
  // Non-blocking, so that each step returns and the deadline below is checked even when the server
  // stays silent.
  s->set_nonblocking(true);
  object<ssl_ctx> context(new ssl_ctx(false));
  std::string trust = ssl_trust_file();
  if (!trust.empty()) context->set_trusted_ca(trust);
  // Context and name are set before the first ssl_connect_step, because that step creates the TLS
  // connection from them.
  s->set_ssl_ctx(context);
  s->set_ssl_peer_name(host_name);
  const int64_t start = static_cast<int64_t>(get_tick_count64() / 1000);
  for (;;) {
    if (s->ssl_connect_step()) break;
    // Counted in whole seconds, so the limit is passed up to one second late: with 5 seconds and a
    // start at 10.0, second 10 + 5 must be exceeded, which happens at 16.0.
    if (static_cast<int64_t>(get_tick_count64() / 1000) > start + seconds) {
      const std::string peer = host_name.empty() ? std::string("the server") : host_name;
      throw exception("vora::ssl_connect", 20005, nullptr, __FILE__, __LINE__,
                      "vora::ssl_connect: the TLS handshake with " + peer + " did not finish within " +
                          std::to_string(seconds) + " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  s->set_nonblocking(false);
}

// ---- filter -------------------------------------------------------------

BIO_METHOD* rptSSL::bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(0, "rptSSL");
    BIO_meth_set_write(m, rptSSL::bio_write);
    BIO_meth_set_read(m, rptSSL::bio_read);
    BIO_meth_set_puts(m, rptSSL::bio_puts);
    BIO_meth_set_ctrl(m, rptSSL::bio_ctrl);
    return m;
  }();
  return method;
}

// Gives OpenSSL ciphertext from memory. When both sources are empty, the retry flag makes the TLS
// call report SSL_ERROR_WANT_READ, and flush ends until received brings more. A closed or
// destroyed filter gives -1 without that flag, which is a failure.
int rptSSL::bio_read(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  rptSSL* self = static_cast<rptSSL*>(BIO_get_data(bio));
  if (!self || self->state_ == closed || length <= 0) return -1;
  // What an earlier read left comes before the read arriving now.
  if (!self->ciphertext_in_.empty()) {
    const size_t n = std::min(static_cast<size_t>(length), self->ciphertext_in_.size());
    std::memcpy(buffer, self->ciphertext_in_.data(), n);
    self->ciphertext_in_.consume(n);
    return static_cast<int>(n);
  }
  std::string_view& arriving = self->ciphertext_arriving_;
  if (arriving.empty()) {
    BIO_set_retry_read(bio);
    return -1;
  }
  const size_t n = std::min(static_cast<size_t>(length), arriving.size());
  std::memcpy(buffer, arriving.data(), n);
  // Shrinks the view the filter keeps, so received can see afterwards how much was left.
  arriving.remove_prefix(n);
  return static_cast<int>(n);
}

int rptSSL::bio_write(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  rptSSL* self = static_cast<rptSSL*>(BIO_get_data(bio));
  if (!self || self->state_ == closed || length < 0) return -1;
  // Without a layer below, the handshake waits here with SSL_ERROR_WANT_WRITE; set_transport
  // starts it again through flush.
  if (self->lower_.empty()) {
    BIO_set_retry_write(bio);
    return -1;
  }
  // Sent below as one after the OpenSSL call (send_records): a write of
  // many records costs one send.
  self->ciphertext_out_.append(data, static_cast<size_t>(length));
  return length;
}

int rptSSL::bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::strlen(text))); }

// Both BIOs answer the same few controls; this one also says how many
// bytes wait to be read.
long rptSSL::bio_ctrl(BIO* bio, int command, long number, void* pointer) {
  if (command == BIO_CTRL_PENDING) {
    const rptSSL* self = static_cast<const rptSSL*>(BIO_get_data(bio));
    return self == nullptr ? 0 : static_cast<long>(self->ciphertext_in_.size() + self->ciphertext_arriving_.size());
  }
  return socket_bio_ctrl(bio, command, number, pointer);
}

// Sends nothing yet: the handshake begins with the first flush. The peer name is set after the
// connection exists and before that flush.
rptSSL::rptSSL(object<rptTransportSink> sink, object<ssl_ctx> context, bool server, const std::string& peer_name)
    : sink_(sink), state_(server ? server_handshake : client_handshake) {
  // Without a name a client would take any certificate the chain vouches for.
  if (!server && peer_name.empty()) {
    throw exception("vora::rptSSL::rptSSL", 20005, nullptr, __FILE__, __LINE__,
                    "vora::rptSSL::rptSSL: a TLS client needs the server's name to check its certificate");
  }
  make_connection(context);
  if (!server) tls_->set_peer_name(peer_name);
}

// Skips the name check, so any certificate the chain accepts would do. That is why the context
// must trust one given CA file only, not the system's default locations.
rptSSL::rptSSL(object<rptTransportSink> sink, object<ssl_ctx> context, chain_only_t)
    : sink_(sink), state_(client_handshake) {
  if (context.empty() || !context->trusts_given_ca_only()) {
    throw exception("vora::rptSSL::rptSSL", 20005, nullptr, __FILE__, __LINE__,
                    "vora::rptSSL::rptSSL: a TLS client without a name trusts only a given CA file");
  }
  make_connection(context);
}

void rptSSL::make_connection(object<ssl_ctx> context) {
  // INVALID_SOCKET keeps ssl::prepare from attaching a socket BIO over the one installed below.
  tls_ = object<ssl>(new ssl(context, INVALID_SOCKET));
  BIO* bio = BIO_new(bio_method());
  if (!bio) throw error_20005("vora::rptSSL::rptSSL");
  // A plain pointer that holds no reference; the destructor clears it, and the BIO functions check
  // it for null.
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(tls_->get(), bio, bio);
}

rptSSL::~rptSSL() {
  // The connection may outlive this object through its handle.
  if (BIO* bio = SSL_get_rbio(tls_->get())) BIO_set_data(bio, nullptr);
}

// For a client this sends the first handshake message, and also moves on whatever was held back
// for want of a lower layer.
void rptSSL::set_transport(object<rptTransport> lower) {
  global_guard hold;
  lower_ = lower;
  flush();
}

void rptSSL::send(const std::string& data) {
  global_guard hold;
  // Only collected here. Text sent before the handshake is done waits and goes out once the state
  // is established; text sent from inside a delivery is picked up by the running loop.
  plaintext_out_ += data;
  writable_owed_ = true;
  flush();
}

void rptSSL::received(const std::string& data) {
  global_guard hold;
  // A read that comes while OpenSSL still takes an earlier one (from inside
  // a delivery) queues behind that one's rest.
  if (!ciphertext_arriving_.empty()) {
    ciphertext_in_.append(ciphertext_arriving_);
    ciphertext_arriving_ = {};
  }
  if (ciphertext_in_.empty()) {
    // A view into the caller's string, which avoids a copy but is valid only during this call. If
    // a flush is already running, the nested flush returns at once and the bytes are copied into
    // ciphertext_in_ below.
    ciphertext_arriving_ = data;
  } else {
    ciphertext_in_.append(data);
  }
  try {
    // A failing flush has already closed the filter and told the sink through broken, so the layer
    // below gets no exception for data it delivered.
    flush();
  } catch (...) {
  }
  // Only what OpenSSL did not take is copied.
  if (!ciphertext_arriving_.empty() && state_ != closed) ciphertext_in_.append(ciphertext_arriving_);
  ciphertext_arriving_ = {};
}

void rptSSL::broken() { close(); }

void rptSSL::writable() {
  global_guard hold;
  writable_owed_ = true;
  // The running flush gives the notice when it ends, so the sink is not called in the middle of an
  // OpenSSL call.
  if (busy_) {
    again_ = true;
    return;
  }
  notify_writable_if_owed();
}

// Adds up the stages a byte can wait in: plaintext, the TLS write queue, finished records and the
// layer below. With 100, 0, 40 and 500 it is 640.
size_t rptSSL::backlog() {
  global_guard hold;
  object<rptTransport> lower = lower_;
  return plaintext_out_.size() + tls_->queued() + ciphertext_out_.size() + (lower.empty() ? 0 : lower->backlog());
}

void rptSSL::notify_writable_if_owed() {
  if (!writable_owed_ || state_ != established || !plaintext_out_.empty() || tls_->queued() != 0) return;
  if (sink_.empty()) return;
  // While the layer below holds a backlog, its writable on draining brings
  // this one: a producer driven by writable must not outrun the network.
  object<rptTransport> lower = lower_;
  if (!lower.empty() && lower->backlog() != 0) return;
  // Cleared before the call, because the sink may send from inside writable, which sets it again
  // for the next notice.
  writable_owed_ = false;
  object<rptTransportSink> sink = sink_.checked_copy();
  sink->writable();
}

void rptSSL::set_sink(object<rptTransportSink> sink) {
  global_guard hold;
  // After close the filter has no sink, so a new one can no longer be set.
  if (sink.empty() || sink_.empty()) throw error_20005("vora::rptSSL::set_sink");
  sink_ = sink;
}

// Works in two stages: state and buffers are cleared under the guard, then sink and lower layer
// are told through copies of their handles. As the members are empty by then, a close that comes
// back from either finds nobody left to tell. Plaintext not yet written is dropped. The lock must
// allow re-entry, since flush calls this while its callers hold it.
void rptSSL::close() {
  object<rptTransportSink> former_sink;
  object<rptTransport> former_lower;
  {
    global_guard hold;
    if (busy_) {
      // Finished by flush once the OpenSSL call in progress has returned.
      close_requested_ = true;
      again_ = true;
      return;
    }
    if (state_ == established) {
      // Marks the OpenSSL call so that anything the lower layer calls back during the send does
      // not enter OpenSSL again.
      busy_ = true;
      try {
        tls_->shutdown();
        send_records();
      } catch (...) {
      }
      busy_ = false;
    }
    state_ = closed;
    former_sink = sink_;
    former_lower = lower_;
    sink_.reset();
    lower_.reset();
    plaintext_out_.clear();
    ciphertext_out_.clear();
    ciphertext_in_.clear();
  }
  if (!former_sink.empty()) {
    try {
      former_sink->broken();
    } catch (...) {
    }
  }
  if (!former_lower.empty()) {
    try {
      former_lower->close();
    } catch (...) {
    }
  }
}

// Runs with busy_ set, so no new records can be added while the lower layer works on the buffer. A
// failed send closes the filter, since the TLS stream cannot go on with records missing.
void rptSSL::send_records() {
  if (ciphertext_out_.empty()) return;
  object<rptTransport> lower = lower_;
  if (lower.empty()) {
    ciphertext_out_.clear();
    return;
  }
  try {
    lower->send(ciphertext_out_);
  } catch (...) {
    ciphertext_out_.clear();
    state_ = closed;
    throw;
  }
  // Cleared, not swapped: the next write reuses the storage.
  ciphertext_out_.clear();
}

// Moves everything possible once: a handshake step, then writing and reading in turn until nothing
// is left to read. Returns false only when the peer has ended the stream.
bool rptSSL::flush_pass() {
  if (state_ == client_handshake || state_ == server_handshake) {
    bool done = state_ == client_handshake ? tls_->connect() : tls_->accept();
    // Sent whether or not the step finished: a completed handshake may still have its last message
    // in the buffer, and the peer waits for it.
    send_records();
    if (done && state_ != closed) {
      state_ = established;
      writable_owed_ = true;
    }
  }
  while (state_ == established && !close_requested_) {
    if (!plaintext_out_.empty()) {
      std::string out;
      // Taken out first, so that text the sink sends during the delivery below collects in an
      // empty buffer and is written in the next round.
      out.swap(plaintext_out_);
      tls_->write(out.data(), out.size());
      send_records();
    }
    std::string in;
    const bool got = tls_->read(in, max_delivery);
    // Reading can produce records as well, such as the answer to a key update.
    send_records();
    if (!got) break;
    if (in.empty()) return false;
    if (sink_.empty()) continue;
    object<rptTransportSink> sink = sink_.checked_copy();
    try {
      sink->received(in);
    } catch (const exception& e) {
      log_channel("SSL transport", true).log("sink failed on received data, closing: %1%", e.description());
      // A failing sink ends the connection but not with an exception: the loop stops and flush
      // closes the filter.
      close_requested_ = true;
    } catch (const std::exception& e) {
      log_channel("SSL transport", true).log("sink failed on received data, closing: %1%", e.what());
      close_requested_ = true;
    } catch (...) {
      log_channel("SSL transport", true).log("sink failed on received data, closing");
      close_requested_ = true;
    }
  }
  return true;
}

void rptSSL::flush() {
  // A call from inside a running pass only asks for another round, which keeps OpenSSL from being
  // entered twice and the stack from growing.
  if (busy_) {
    again_ = true;
    return;
  }
  // A callback of the sink or the lower layer may drop the last outside handle while this method
  // still uses its members.
  object<rptSSL> keep_alive(this);
  bool peer_closed = false;
  busy_ = true;
  do {
    again_ = false;
    try {
      if (!flush_pass()) peer_closed = true;
    } catch (const exception& e) {
      // The alert OpenSSL wrote for the failure still goes to the peer.
      try {
        send_records();
      } catch (...) {
      }
      state_ = closed;
      log_channel("SSL transport", true).log("error %1%", e.description());
    } catch (...) {
      break;
    }
  } while (again_ && state_ != closed && !peer_closed && !close_requested_);
  busy_ = false;
  // Three ways out: a failure closes and throws 20005, an end by the peer or a requested close
  // closes quietly, and otherwise the sink may learn that it can write. busy_ is already false
  // here, as close would otherwise only postpone itself again.
  if (state_ == closed) {
    close();
    throw error_20005("vora::rptSSL::flush");
  }
  if (peer_closed || close_requested_) {
    close_requested_ = false;
    close();
    return;
  }
  notify_writable_if_owed();
}

}  // namespace vora

// Loads the error texts that first_error_reason puts into exceptions and log lines; calling it
// again does no harm.
void init_ssl_library() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}
