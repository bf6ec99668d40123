// Helpers of the channel tests: a transport that records what the layer
// above sends, sinks that record what a layer delivers, byte vectors from
// the test relay's own codec, and bounded waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vora-rpt/conn/vora-channel.h"
#include "vora-rpt/core/vora-object.h"
#include "vora-rpt/net/rpttransport.h"

namespace conntest {

// The bytes of a vector that the relay's Python codec computes
// ("python3 -m tests.relay.vectors ARGS..."); throws when it fails.
std::string relay_vector(const std::vector<std::string>& arguments);

// Lower-case hex of bytes, "-" for none: the form relay_vector answers in.
std::string hex_of(const std::string& bytes);
// The numbered-channel frames of a stream written below a channel, as
// (channel, payload).
std::vector<std::pair<int32_t, std::string>> channel_frames_of(const std::string& stream);
std::string unhex(const std::string& hex);

bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// Threads of this process now (from /proc/self/task). A thread is started
// and joined before the first count, so that a thread the runtime starts at
// the process's first thread creation (ThreadSanitizer's own) is in every
// count alike.
size_t live_thread_count();

// The calling thread's kernel id, for wait_until_blocked.
int current_thread_tid();
// Waits until that thread sleeps in the kernel (blocked on a wait, not
// running); false when it does not within the bound.
bool wait_until_blocked(int tid, std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// The live-object count once the event threads of earlier tests have let
// their handles go (it stays unchanged for a while).
size_t settled_live_object_count();

// Waits until the live-object count is back at a baseline (event threads
// drop their handles on their own time).
bool live_objects_back_to(size_t baseline);

// The transport under a layer under test: records sends and closes.
class recording_transport : public rptTransport {
 public:
  void send(const std::string& data) override;
  void close() override;
  void set_sink(vora::object<rptTransportSink> sink) override;

  std::vector<std::string> sends() const;
  std::string sent() const;
  int close_count() const;
  bool fail_sends = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sends_;
  int closes_ = 0;
  vora::object<rptTransportSink> sink_;
};

// Records what a numbered channel delivers.
class recording_channel_sink : public vora::rptChannelSink {
 public:
  void received(const std::string& data) override;
  void broken() override;
  void writable() override;
  void received(int32_t channel, std::string&& data) override;

  std::string raw() const;
  std::vector<std::pair<int32_t, std::string>> frames() const;
  int broken_count() const;
  int writable_count() const;
  // Called for each framed payload, after it is recorded.
  std::function<void(int32_t, const std::string&)> on_frame;

 private:
  mutable std::mutex mutex_;
  std::string raw_;
  std::vector<std::pair<int32_t, std::string>> frames_;
  int broken_ = 0;
  int writable_ = 0;
};

// Records what a plain transport delivers (payloads may come from several
// threads at once).
class recording_sink : public rptTransportSink {
 public:
  void received(const std::string& data) override;
  void broken() override;
  void writable() override;

  std::vector<std::string> payloads() const;
  int broken_count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> payloads_;
  int broken_ = 0;
};

class recording_msg_sink : public vora::rptMsgSink {
 public:
  void broken() override;
  void message(vora::object<vora::rptMsg> channel, std::string name, std::string& data) override;
  void writable() override;

  std::vector<std::pair<std::string, std::string>> messages() const;
  int broken_count() const;
  bool throw_on_message = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> messages_;
  int broken_ = 0;
};

}  // namespace conntest
