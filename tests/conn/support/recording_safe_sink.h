// Records what a reliable channel delivers and reports, for the tests of
// the reliable channel over memory pipes and over the test relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vora-rpt/conn/vora-safechannel.h"

namespace conntest {

class recording_safe_sink : public vora::rptSafeChannelSink {
 public:
  void raw_received(const std::string& data) override {
    std::lock_guard<std::mutex> hold(mutex_);
    raw_ += data;
  }
  void received(int32_t channel, const std::string& data) override {
    std::lock_guard<std::mutex> hold(mutex_);
    packets_[channel].push_back(data);
    ++packet_count_;
  }
  void status(const std::string& text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    statuses_.push_back(text);
  }
  void writable() override {}

  std::map<int32_t, std::vector<std::string>> packets() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return packets_;
  }
  size_t packet_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return packet_count_;
  }
  std::vector<std::string> statuses() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return statuses_;
  }
  int count_of(const std::string& status) const {
    std::lock_guard<std::mutex> hold(mutex_);
    int count = 0;
    for (const std::string& s : statuses_) count += s == status ? 1 : 0;
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::string raw_;
  std::map<int32_t, std::vector<std::string>> packets_;
  size_t packet_count_ = 0;
  std::vector<std::string> statuses_;
};

// A packet whose bytes name its channel and index, so a misplaced one shows.
inline std::string numbered_packet(int32_t channel, int index, size_t size) {
  std::string packet = std::to_string(channel) + ":" + std::to_string(index) + ":";
  while (packet.size() < size) packet += static_cast<char>('a' + (packet.size() * 7 + static_cast<size_t>(index)) % 26);
  packet.resize(size);
  return packet;
}

}  // namespace conntest
