// TLS on OpenSSL: the context and connection classes, the client handshake
// on a socket, the TLS filter over any transport, and the builders of
// library exceptions from OpenSSL errors.
#pragma once

#include <winsock.h>

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "vora-rpt/core/vora-byte-queue.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"
#include "vora-rpt/net/vora-socket.h"

namespace vora {

// The CA file that TLS clients made by the library trust instead of the
// system store; empty: the system store. Process-wide, set by the
// application from its configuration.
void set_ssl_trust_file(const std::string& file);
std::string ssl_trust_file();

class ssl_ctx {
 public:
  // Peer verification on (mode 7), the system's trust store loaded.
  explicit ssl_ctx(bool server);
  virtual ~ssl_ctx();
  ssl_ctx(const ssl_ctx&) = delete;
  ssl_ctx& operator=(const ssl_ctx&) = delete;

  void set_verify(bool on);
  // From now on only the certificates of this file are trusted.
  void set_trusted_ca(const std::string& file);
  // True once set_trusted_ca succeeded: the system store is out.
  bool trusts_given_ca_only() const { return given_ca_only_; }
  // The pass phrase reaches OpenSSL only through the callback and is never
  // logged.
  void set_cert(const std::string& certificate_file, const std::string& key_file, const std::string& pass_phrase);
  // Diffie-Hellman parameters of 2048 bits or more from a PEM file.
  void set_dh(const std::string& file);

  SSL_CTX* get() const { return context_; }

 private:
  SSL_CTX* context_ = nullptr;
  bool given_ca_only_ = false;
};

class ssl {
 public:
  // Over a socket descriptor, or over no descriptor (INVALID_SOCKET) when
  // the owner gives the connection its BIO.
  ssl(object<ssl_ctx> context, SOCKET descriptor);
  virtual ~ssl();
  ssl(const ssl&) = delete;
  ssl& operator=(const ssl&) = delete;

  // True with bytes (as many records as are ready, up to about max_bytes),
  // true with an empty string when the peer closed, false when nothing
  // could be decrypted yet.
  bool read(std::string& out, size_t max_bytes = record_size);
  // False when part of the queue is still waiting for the connection.
  bool write(const char* data, size_t length);

  // The most plaintext one TLS record carries.
  static constexpr size_t record_size = 16384;
  bool connect();
  bool accept();
  bool shutdown();

  // A client asks for this name (SNI, not for an address) and checks that
  // the certificate is made out to it: a host name, or a dotted address.
  void set_peer_name(const std::string& name);

  SSL* get() const { return connection_; }
  size_t queued() const { return write_queue_.size(); }
  bool handshake_done() const { return SSL_is_init_finished(connection_) == 1; }

 private:
  void prepare(const char* where);
  // Decrypted or encrypted bytes already here for a further SSL_read.
  bool more_to_read() const;
  // read's answer for an SSL_read result and its SSL_get_error.
  bool read_outcome(int error, int result);
  // SSL_write of the bytes from written on; false when the connection
  // takes no more now (written tells how far it got).
  bool write_some(const char* data, size_t length, size_t& written);

  object<ssl_ctx> context_;
  SSL* connection_ = nullptr;
  // Plaintext SSL_write has not taken yet, taken from the front by offset.
  byte_queue write_queue_;
  // An end or failure met after bytes were read, answered by the next read.
  int deferred_error_ = SSL_ERROR_NONE;
  int deferred_result_ = 0;
  SOCKET descriptor_ = INVALID_SOCKET;
  bool attached_ = false;
};

// Client handshake on a connected socket, bounded by the given seconds
// (code 20005 after that); the server is checked against the trust file or
// the system store and against host_name (empty: the socket's address).
void ssl_connect(int seconds, object<socket> socket, const std::string& host_name = "");

// TLS over any transport: a transport to the layer above, a sink of the
// layer below.
class rptSSL : public rptTransport, public rptTransportSink {
 public:
  enum { client_handshake = 0, server_handshake = 1, established = 2, closed = 3 };

  // A client checks the server against peer_name as ssl::set_peer_name does;
  // a client without a name is refused (20005).
  rptSSL(object<rptTransportSink> sink, object<ssl_ctx> context, bool server, const std::string& peer_name = "");
  // A client that checks the chain and no name, for ends that have no name
  // to check (the two sides of a session through the relay). Only over a
  // context that trusts a given CA file alone (20005 otherwise), so a
  // certificate from the system store never passes without its name.
  struct chain_only_t {};
  static constexpr chain_only_t chain_only{};
  rptSSL(object<rptTransportSink> sink, object<ssl_ctx> context, chain_only_t);
  ~rptSSL() override;

  void set_transport(object<rptTransport> lower);

  void send(const std::string& data) override;
  void close() override;
  void set_sink(object<rptTransportSink> sink) override;
  // Plaintext and records not yet handed below, and what below still holds.
  size_t backlog() override;

  // Plaintext handed up in one received call at most (about).
  static constexpr size_t max_delivery = 256 * 1024;

  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  int state() const { return state_; }

 private:
  static int bio_write(BIO* bio, const char* data, int length);
  static int bio_read(BIO* bio, char* buffer, int length);
  static int bio_puts(BIO* bio, const char* text);
  static long bio_ctrl(BIO* bio, int command, long number, void* pointer);
  static BIO_METHOD* bio_method();
  // The connection over this filter's own BIO.
  void make_connection(object<ssl_ctx> context);

  // The records OpenSSL wrote meanwhile, as one send below.
  void send_records();
  void flush();
  // One pass of the handshake and data steps; false when the peer closed.
  bool flush_pass();
  void notify_writable_if_owed();

  object<rptTransportSink> sink_;
  object<rptTransport> lower_;
  std::string plaintext_out_;
  // Records made by the OpenSSL call in progress, sent below after it.
  std::string ciphertext_out_;
  byte_queue ciphertext_in_;
  // The read being received, taken by OpenSSL straight from the caller's
  // bytes; what it leaves goes to ciphertext_in_.
  std::string_view ciphertext_arriving_;
  int state_ = client_handshake;
  object<ssl> tls_;
  // Inside flush or an OpenSSL call: what arrives meanwhile waits for it.
  bool busy_ = false;
  bool again_ = false;
  bool writable_owed_ = false;
  bool close_requested_ = false;
};

// Code 22018 from the first queued OpenSSL error.
exception ExceptionFromSSL(const char* where, const char* step);
// Code 22025 from an SSL_get_error value; with the connection, a refused
// certificate also gives the verify result's reason.
exception ExceptionFromSSL2(int error, const char* where, const char* step, const SSL* connection = nullptr);

}  // namespace vora

// Loads OpenSSL's error strings and algorithms (its locking is its own).
void init_ssl_library();
