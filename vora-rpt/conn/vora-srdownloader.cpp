/*
 * Runs named downloads over one transport, keeping for each name the number of bytes still
 * expected. Incoming packets are matched to a running download by name; data counts the remainder
 * down, and completion is accepted only at exactly zero. An entry leaves the map before its final
 * callback, so a late packet cannot end the same download twice.
 */
#include "vora-rpt/conn/vora-srdownloader.h"

#include <utility>

#include "vora-rpt/core/vora-lock.h"
#include "vora-rpt/core/vora-packetize.h"

namespace vora {

namespace {
const char* const incorrect_size = "Incorrect file size";
}

SRDownloaderSink::~SRDownloaderSink() = default;

SRDownloader::SRDownloader(object<SRDownloaderSink> sink, object<rptTransport> transport)
    : sink_(std::move(sink)), transport_(std::move(transport)) {}

SRDownloader::~SRDownloader() = default;

std::string SRDownloader::request(const std::string& name, const std::string& command) {
  std::string packet;
  packet_push(packet, name, command);
  return packet;
}

void SRDownloader::send_request(const std::string& name, const std::string& command) {
  object<rptTransport> transport = transport_.checked_copy();
  transport->send(request(name, command));
}

void SRDownloader::download(const std::string& name, uint64_t expected_size) {
  global_guard guard;
  // Ends an earlier run of the same name first. The new entry is stored only after the request
  // went out, so a throwing send leaves none behind.
  cancel(name);
  send_request(name, "download");
  running_[name] = expected_size;
}

void SRDownloader::cancel(const std::string& name) {
  global_guard guard;
  if (running_.erase(name) != 0) {
    object<SRDownloaderSink> sink = sink_;
    if (!sink.empty()) sink->cancelled(name);
  }
  send_request(name, "cancel");
}

void SRDownloader::received(const std::string& packet) {
  global_guard guard;
  object<SRDownloader> self(this);
  std::string rest = packet;
  std::string command, name;
  packet_pop(rest, command);
  object<SRDownloaderSink> sink = sink_;
  if (command == "pkt") {
    std::string data;
    packet_pop(rest, name, data);
    auto found = running_.find(name);
    if (found == running_.end()) {
      // Data can still arrive after a cancel; it is answered with another cancel and never reaches
      // the sink.
      send_request(name, "cancel");
      return;
    }
    // Keeps the unsigned remainder from wrapping. With 1000 expected, pieces of 600 and 400 leave
    // 0; one more byte then fails the download.
    if (data.size() <= found->second) {
      found->second -= data.size();
      if (!sink.empty()) sink->data(name, data);
      return;
    }
    running_.erase(found);
    send_request(name, "cancel");
    if (!sink.empty()) sink->error(name, incorrect_size);
  } else if (command == "complete") {
    packet_pop(rest, name);
    auto found = running_.find(name);
    if (found == running_.end()) return;
    const bool complete = found->second == 0;
    running_.erase(found);
    if (sink.empty()) return;
    if (complete) {
      sink->done(name);
    } else {
      sink->error(name, incorrect_size);
    }
  } else if (command == "error") {
    std::string text;
    packet_pop(rest, name, text);
    if (running_.erase(name) == 0) return;
    if (!sink.empty()) sink->error(name, text);
  }
}

void SRDownloader::broken() {
  std::map<std::string, uint64_t> running;
  object<SRDownloaderSink> sink;
  {
    global_guard guard;
    // Taking the whole map under the lock lets the callbacks run after its release, and a download
    // started from one does not disturb the loop.
    running = std::exchange(running_, std::map<std::string, uint64_t>());
    sink = sink_;
  }
  if (sink.empty()) return;
  for (const auto& [name, left] : running) sink->error(name, "Connection broken");
}

void SRDownloader::writable() {}

}  // namespace vora
