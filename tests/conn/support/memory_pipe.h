// An in-memory byte pipe: two transports whose sends arrive at the other
// end's sink at once, on the sender's thread, under the global lock.
#pragma once

#include <string>
#include <utility>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"

namespace conntest {

class memory_end;

class memory_end : public rptTransport {
 public:
  void send(const std::string& data) override;
  // Ends the pipe: the other end's sink hears broken.
  void close() override;
  void set_sink(vora::object<rptTransportSink> sink) override;
  ~memory_end() override;

  // Cuts the pipe as a lost connection would: both sinks hear broken.
  void sever();
  // Two connected ends.
  static std::pair<vora::object<memory_end>, vora::object<memory_end>> make_pair();

 private:
  void deliver(const std::string& data);
  void peer_closed();

  vora::object<rptTransportSink> sink_;
  memory_end* peer_ = nullptr;  // valid while open; both ends unlink on close
  bool open_ = true;
};

}  // namespace conntest
