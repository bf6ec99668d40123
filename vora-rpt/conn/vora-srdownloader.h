// Named file downloads from the relay over its download sub-channel: the
// relay sends blocks and then a completion or an error; the total is held
// against the size the caller expects.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"

namespace vora {

class SRDownloaderSink {
 public:
  virtual ~SRDownloaderSink();
  virtual void data(const std::string& name, const std::string& bytes) = 0;
  virtual void error(const std::string& name, const std::string& text) = 0;
  virtual void cancelled(const std::string& name) = 0;
  virtual void done(const std::string& name) = 0;
};

class SRDownloader : public rptTransportSink {
 public:
  SRDownloader(object<SRDownloaderSink> sink, object<rptTransport> transport);
  ~SRDownloader() override;

  void received(const std::string& packet) override;
  void broken() override;
  void writable() override;

  // A running download of the same name is cancelled first.
  void download(const std::string& name, uint64_t expected_size);
  void cancel(const std::string& name);

  // The packet of a request to the relay ("download", "cancel").
  static std::string request(const std::string& name, const std::string& command);

 private:
  void send_request(const std::string& name, const std::string& command);

  object<SRDownloaderSink> sink_;
  object<rptTransport> transport_;
  std::map<std::string, uint64_t> running_;
};

}  // namespace vora
