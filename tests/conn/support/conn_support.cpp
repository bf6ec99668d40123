#include "tests/conn/support/conn_support.h"

#include "tests/support/tools.h"
#include "vora-rpt/core/vora-packetize.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

namespace conntest {

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

std::string relay_vector(const std::vector<std::string>& arguments) {
  const char* source = std::getenv("ORX_SOURCE_DIR");
  std::string command = "cd " + orx::test::shell_quote(source != nullptr ? source : ORX_SOURCE_DIR) +
                        " && python3 -m tests.relay.vectors";
  for (const std::string& argument : arguments) command += " " + orx::test::shell_quote(argument);
  struct pipe_closer {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  std::unique_ptr<FILE, pipe_closer> pipe(popen(command.c_str(), "r"));
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error("failed: " + command);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output == "-") return std::string();
  return unhex(output);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

size_t live_thread_count() {
  static const bool runtime_threads_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtime_threads_started;
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

int current_thread_tid() { return static_cast<int>(gettid()); }

bool wait_until_blocked(int tid, std::chrono::milliseconds limit) {
  const std::string stat_path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return wait_until(
      [&] {
        std::ifstream stat(stat_path);
        std::string line;
        std::getline(stat, line);
        // "tid (name) state ...": the name may hold blanks and parentheses.
        const size_t name_end = line.rfind(')');
        return name_end != std::string::npos && name_end + 2 < line.size() &&
               (line[name_end + 2] == 'S' || line[name_end + 2] == 'D');
      },
      limit);
}

size_t settled_live_object_count() {
  size_t count = vora::live_object_count();
  for (int round = 0; round < 100; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = vora::live_object_count();
    if (now == count) break;
    count = now;
  }
  return count;
}

bool live_objects_back_to(size_t baseline) {
  return wait_until([&] { return vora::live_object_count() == baseline; });
}

void recording_transport::send(const std::string& data) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (fail_sends) throw vora::exception("recording_transport::send", 20005, nullptr, __FILE__, __LINE__, "send");
  sends_.push_back(data);
}
void recording_transport::close() {
  vora::object<rptTransportSink> sink;
  std::lock_guard<std::mutex> hold(mutex_);
  ++closes_;
  sink = std::move(sink_);
}
void recording_transport::set_sink(vora::object<rptTransportSink> sink) {
  std::lock_guard<std::mutex> hold(mutex_);
  sink_ = std::move(sink);
}
std::vector<std::string> recording_transport::sends() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return sends_;
}
std::string recording_transport::sent() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string all;
  for (const std::string& piece : sends_) all += piece;
  return all;
}
int recording_transport::close_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return closes_;
}

void recording_channel_sink::received(const std::string& data) {
  std::lock_guard<std::mutex> hold(mutex_);
  raw_ += data;
}
void recording_channel_sink::broken() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++broken_;
}
void recording_channel_sink::writable() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++writable_;
}
void recording_channel_sink::received(int32_t channel, std::string&& data) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.emplace_back(channel, data);
  }
  if (on_frame) on_frame(channel, data);
}
std::string recording_channel_sink::raw() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return raw_;
}
std::vector<std::pair<int32_t, std::string>> recording_channel_sink::frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}
int recording_channel_sink::broken_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return broken_;
}
int recording_channel_sink::writable_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return writable_;
}

void recording_sink::received(const std::string& data) {
  std::lock_guard<std::mutex> hold(mutex_);
  payloads_.push_back(data);
}
void recording_sink::broken() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++broken_;
}
void recording_sink::writable() {}
std::vector<std::string> recording_sink::payloads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return payloads_;
}
int recording_sink::broken_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return broken_;
}

void recording_msg_sink::broken() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++broken_;
}
void recording_msg_sink::message(vora::object<vora::rptMsg>, std::string name, std::string& data) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.emplace_back(name, data);
  }
  if (throw_on_message) throw std::runtime_error("sink refuses");
}
void recording_msg_sink::writable() {}
std::vector<std::pair<std::string, std::string>> recording_msg_sink::messages() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_;
}
int recording_msg_sink::broken_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return broken_;
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex.empty() ? "-" : hex;
}

std::vector<std::pair<int32_t, std::string>> channel_frames_of(const std::string& stream) {
  std::vector<std::pair<int32_t, std::string>> frames;
  for (size_t offset = 0; offset < stream.size();) {
    std::string body = vora::depacketize(stream, offset);
    int32_t channel = 0;
    vora::packet_pop(body, channel);
    frames.emplace_back(channel, std::move(body));
  }
  return frames;
}

}  // namespace conntest
