// The objects behind WinINet's handles: a root (agent and proxy settings), a
// connection (one server) and a request (verb, target, headers and the
// exchange that carries it). Closing a handle closes its children and
// cancels what waits on them.
#pragma once

#include "platform/inet/http_exchange.h"
#include "platform/inet/proxy_choice.h"
#include "platform/kernel/handle_table.h"

#include <wininet.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orx::platform::inet {

class internet_handle : public kernel_object, public std::enable_shared_from_this<internet_handle> {
 public:
  explicit internet_handle(DWORD type) : type_(type) {}
  DWORD type() const { return type_; }
  uintptr_t number() const { return number_; }
  bool closed() const { return closed_; }

  // Puts the object into the handle table (as a child of `parent`, if any).
  HINTERNET publish(const std::shared_ptr<internet_handle>& parent);
  // Marks this handle and its children closed and takes them out of the table.
  void close();

 protected:
  virtual void on_close() {}

 private:
  DWORD type_;
  uintptr_t number_ = 0;
  std::atomic<bool> closed_{false};
  std::mutex children_mutex_;
  std::vector<std::weak_ptr<internet_handle>> children_;
};

class internet_root : public internet_handle {
 public:
  internet_root() : internet_handle(INTERNET_HANDLE_TYPE_INTERNET) {}
  std::string agent;
  std::optional<std::string> proxy;   // "host:port" or "http=...;https=..."
  std::optional<std::string> bypass;  // host patterns
};

class internet_connection : public internet_handle {
 public:
  internet_connection() : internet_handle(INTERNET_HANDLE_TYPE_CONNECT_HTTP) {}
  std::shared_ptr<internet_root> root;
  std::string host;
  INTERNET_PORT port = 0;
};

class http_request : public internet_handle {
 public:
  http_request() : internet_handle(INTERNET_HANDLE_TYPE_HTTP_REQUEST) {}
  std::shared_ptr<internet_connection> connection;
  std::string verb;
  std::string target;
  DWORD flags = 0;

  bool secure() const { return (flags & INTERNET_FLAG_SECURE) != 0; }
  // The proxy this request goes through ("host:port"), or none.
  std::optional<std::string> proxy() const;

  std::mutex mutex;
  std::vector<std::string> headers;             // added with HttpAddRequestHeadersA
  std::optional<int64_t> content_length;        // from an added Content-Length
  std::shared_ptr<http_exchange> exchange;      // the latest send
  std::optional<response_head> head;            // its head, once there

 private:
  void on_close() override;
};

template <class T>
std::shared_ptr<T> internet_object(HINTERNET handle) {
  auto object = object_of<T>(handle);
  return object && !object->closed() ? object : nullptr;
}

}  // namespace orx::platform::inet
