// Numbered text calls in both directions over one message transport:
// callers block (without the global lock) until the reply with their id
// comes back; calls from the peer go to the sink, whose return is the reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"

namespace vora {

// The receiver of the peer's calls; the defaults answer that nothing is
// implemented and ignore the rest.
class rpcWrapperSink {
 public:
  virtual ~rpcWrapperSink();
  virtual std::string call(const std::string& text);
  virtual void closed();
  virtual void unmatched_result();
  // A reply to one of our own calls came in: the connection is alive, as a
  // keep-alive would have shown. Called without the global lock.
  virtual void reply_received();
};

class rpcWrapper : public rptTransportSink {
 public:
  struct sCall {
    semaphore done{3, 0};
    std::string reply;
  };

  // The text that keeps the connection alive; a result for no call.
  static constexpr const char* keepalive_text = "result 0\n";

  // An empty sink gets the default one.
  rpcWrapper(object<rptTransport> transport, object<rpcWrapperSink> sink);
  ~rpcWrapper() override;

  void received(const std::string& message) override;
  void broken() override;
  void writable() override;
  // Nothing in the system reopens a wrapper; kept for its interface.
  virtual void clear_closed();

  // Sends the call and waits for its reply: without limit when the time-out
  // is negative. 22015 when the connection is or goes broken, 20005 when the
  // time-out expires.
  std::string call(const std::string& text, int32_t* call_id = nullptr, int64_t timeout_s = -1);
  void ping();
  object<rptTransport> get_transport();

 private:
  int32_t next_call_id();
  void forget_call(int32_t id);
  void handle(const std::string& message);
  // Wakes every waiting caller; the caller holds the global lock.
  void wake_all();

  std::map<int32_t, object<sCall>> pending_;
  object<rptTransport> transport_;
  int32_t next_id_ = 1;
  bool closed_ = false;
  std::atomic<bool> destroying_{false};
  object<rpcWrapperSink> sink_;
};

}  // namespace vora

VORA_OBJECT_TYPE_NAME(vora::rpcWrapper::sCall, "struct vora::rpcWrapper::sCall");
