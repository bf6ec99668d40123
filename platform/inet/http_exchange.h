// One HTTP request and its response on the curl engine, as WinINet's
// blocking calls see it: the caller's thread waits for the response head,
// takes the body as it comes and streams a request body of known length.
// curl's callbacks fill the buffers on the engine's thread; both sides meet
// under one mutex.
#pragma once

#include "platform/inet/curl_engine.h"
#include "platform/inet/proxy_logins.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orx::platform::inet {

struct exchange_setup {
  std::string url;
  std::string agent;
  std::string method = "GET";
  std::vector<std::string> headers;      // "Name: value"
  std::optional<std::string> proxy;      // "host:port"; none: straight to the server
  std::optional<proxy_login> login;      // for that proxy
  std::optional<std::string> ca_file;    // trust only this file (else the system's store)
  std::string body;                      // sent whole (HttpSendRequestA's optional data)
  std::optional<int64_t> stream_length;  // a body of this length, given by write()
};

struct response_head {
  int status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string raw;                                           // the head's lines, CR LF each, then CR LF
};

class http_exchange : public curl_transfer, public std::enable_shared_from_this<http_exchange> {
 public:
  // Most body bytes buffered before the transfer pauses; most request body
  // bytes queued before a write waits.
  static constexpr size_t body_buffer_limit = 256 * 1024;
  static constexpr size_t upload_buffer_limit = 256 * 1024;

  explicit http_exchange(exchange_setup setup);
  ~http_exchange() override;
  http_exchange(const http_exchange&) = delete;
  http_exchange& operator=(const http_exchange&) = delete;

  // Hands the transfer to the engine.
  void start();

  // Each returns ERROR_SUCCESS or the WinINet error of the failure.
  // Waits until the response head is there (at most `limit`).
  DWORD wait_for_head(std::chrono::milliseconds limit);
  // Waits until the request body has begun to leave (the connection stands)
  // or the exchange is over, at most `limit`.
  DWORD wait_for_upload_start(std::chrono::milliseconds limit);
  // Waits until body bytes are there or the body has ended; `count` 0 at
  // the end.
  DWORD available(DWORD& count);
  DWORD read(void* buffer, DWORD size, DWORD& count);
  // Queues request body bytes (waiting while the queue is full).
  DWORD write(const void* buffer, DWORD size, DWORD& count);

  // Request body bytes write() has still to be given.
  int64_t upload_owed() const;

  // Ends the exchange from any thread; waiting calls return
  // ERROR_INTERNET_OPERATION_CANCELLED.
  void cancel();

  // The head once wait_for_head succeeded.
  response_head head() const;

  CURL* easy() const override { return easy_; }
  void finished(CURLcode code) override;

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_upload(char* data, size_t size, size_t count, void* self);
  static int on_request_ready(void* self, char* primary_ip, char* local_ip, int primary_port, int local_port);
  void mark_head_ready();
  void take_connect_head();
  DWORD failure_locked() const;
  void resume_if(bool paused);

  exchange_setup setup_;
  char error_text_[CURL_ERROR_SIZE] = {};
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  response_head incoming_;  // the head being read
  response_head head_;      // the last complete head
  bool head_complete_ = false;
  response_head connect_head_;  // a proxy's answer to the CONNECT
  bool request_sent_ = false;   // heads from here on are the server's
  bool head_ready_ = false;
  bool done_ = false;
  bool cancelled_ = false;
  CURLcode result_ = CURLE_OK;
  std::string body_;
  size_t body_taken_ = 0;
  bool body_paused_ = false;
  std::string upload_;
  size_t upload_taken_ = 0;
  int64_t upload_left_ = 0;  // bytes write() may still accept
  bool upload_paused_ = false;
  bool upload_started_ = false;
};

// The WinINet error for a failed curl transfer (curl's error text tells the
// certificate faults apart).
DWORD wininet_error_of(CURLcode code, const std::string& detail);

}  // namespace orx::platform::inet
