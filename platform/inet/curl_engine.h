// The WinINet layer's one libcurl multi handle, driven by a thread of its
// own. Every easy handle of the layer is added, resumed and removed there
// (libcurl handles are not to be touched from two threads at once), so the
// callbacks of every transfer run on that thread.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace orx::platform::inet {

// A transfer the engine runs: it owns its easy handle and hears how it ended.
class curl_transfer {
 public:
  virtual ~curl_transfer() = default;
  virtual CURL* easy() const = 0;
  // On the engine's thread, once, after the handle left the multi handle
  // (code CURLE_ABORTED_BY_CALLBACK when it was cancelled).
  virtual void finished(CURLcode code) = 0;
};

class curl_engine {
 public:
  // Started on first use and never destroyed: transfers may end while the
  // process runs its exit destructors.
  static curl_engine& instance();

  // The engine holds the transfer until it has finished.
  void start(std::shared_ptr<curl_transfer> transfer);
  // Unpauses both directions of a running transfer (after its reader took
  // data or its writer gave some).
  void resume(const std::shared_ptr<curl_transfer>& transfer);
  // Ends a running transfer; finished() follows on the engine's thread.
  void cancel(const std::shared_ptr<curl_transfer>& transfer);
  // Connections per server (0: no limit).
  void set_max_host_connections(long count);

 private:
  curl_engine();
  class state;
  std::shared_ptr<state> state_;
};

}  // namespace orx::platform::inet
