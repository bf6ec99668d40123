// Package transfers from the relay's downloader: the record of each running
// transfer by ticket (the download map), and the downloader's sink that
// fills the records and tells the window waiting for them.
#pragma once

#include "vora-rpt/conn/vora-srdownloader.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orx::plugins {

struct download_record {
  HWND window = nullptr;
  UINT message = 0;
  std::string data;
  std::string error_text;
  std::string status_text;  // "Done", "DlError", "Cancelled"; empty while running
};

// Shared by the GUI thread (add, take, remove) and the downloader's sink on
// the socket poller; its own mutex is a leaf, and nobody waits for another
// thread while holding it.
class download_map {
 public:
  void add(const std::string& ticket, HWND window, UINT message);
  // Whether the ticket has a record, and its status text.
  std::optional<std::string> status(const std::string& ticket) const;
  // Removes the record and hands it over.
  std::optional<download_record> take(const std::string& ticket);
  bool remove(const std::string& ticket);
  std::vector<std::string> tickets() const;

  // The downloader's events: each changes the ticket's record and posts its
  // message to its window (wParam 0, lParam the bytes of this piece).
  // Unknown tickets are ignored.
  void data(const std::string& ticket, const std::string& bytes);
  void ended(const std::string& ticket, const std::string& status_text, const std::string& error_text);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, download_record> records_;
};

// The downloader's sink over the map; any thread may hold it.
class download_sink : public vora::SRDownloaderSink {
 public:
  explicit download_sink(std::shared_ptr<download_map> map) : map_(std::move(map)) {}
  void data(const std::string& name, const std::string& bytes) override;
  void error(const std::string& name, const std::string& text) override;
  void cancelled(const std::string& name) override;
  void done(const std::string& name) override;

 private:
  std::shared_ptr<download_map> map_;
};

}  // namespace orx::plugins
