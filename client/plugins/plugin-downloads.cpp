/*
 * Keeps one record per transfer ticket behind a mutex and lets the downloader's events fill it.
 * The sink's calls end in data or ended; both change the record under the lock, copy out its
 * window and message id, and post once the lock is released. They post the same message, so status
 * tells a running transfer from a finished one, and take then hands over the bytes.
 */
#include "client/plugins/plugin-downloads.h"

namespace orx::plugins {
namespace {

void tell(HWND window, UINT message, LPARAM bytes) {
  // Posted, never sent: the downloader calls with the global lock held.
  if (window != nullptr && IsWindow(window)) PostMessageA(window, message, 0, bytes);
}

}  // namespace

void download_map::add(const std::string& ticket, HWND window, UINT message) {
  std::lock_guard hold(mutex_);
  // Assignment replaces a record already under this ticket, so a repeated transfer starts with no
  // bytes and an empty status.
  records_[ticket] = download_record{window, message, {}, {}, {}};
}

std::optional<std::string> download_map::status(const std::string& ticket) const {
  std::lock_guard hold(mutex_);
  auto found = records_.find(ticket);
  if (found == records_.end()) return std::nullopt;
  return found->second.status_text;
}

std::optional<download_record> download_map::take(const std::string& ticket) {
  std::lock_guard hold(mutex_);
  auto found = records_.find(ticket);
  if (found == records_.end()) return std::nullopt;
  // Moved out before erase destroys the entry; later events for the ticket find nothing and are
  // dropped.
  download_record record = std::move(found->second);
  records_.erase(found);
  return record;
}

bool download_map::remove(const std::string& ticket) {
  std::lock_guard hold(mutex_);
  return records_.erase(ticket) != 0;
}

std::vector<std::string> download_map::tickets() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> names;
  for (const auto& [ticket, record] : records_) names.push_back(ticket);
  return names;
}

void download_map::data(const std::string& ticket, const std::string& bytes) {
  HWND window = nullptr;
  UINT message = 0;
  {
    std::lock_guard hold(mutex_);
    auto found = records_.find(ticket);
    if (found == records_.end()) return;
    // Pieces accumulate while the message carries only this piece's size: after pieces of 100 and
    // 50 bytes the record holds 150 and the second message says 50.
    found->second.data += bytes;
    window = found->second.window;
    message = found->second.message;
  }
  tell(window, message, static_cast<LPARAM>(bytes.size()));
}

void download_map::ended(const std::string& ticket, const std::string& status_text, const std::string& error_text) {
  HWND window = nullptr;
  UINT message = 0;
  {
    std::lock_guard hold(mutex_);
    auto found = records_.find(ticket);
    if (found == records_.end()) return;
    found->second.status_text = status_text;
    // An empty text, as done and cancelled pass, leaves an earlier error in place.
    if (!error_text.empty()) found->second.error_text = error_text;
    window = found->second.window;
    message = found->second.message;
  }
  tell(window, message, 0);
}

void download_sink::data(const std::string& name, const std::string& bytes) { map_->data(name, bytes); }
void download_sink::error(const std::string& name, const std::string& text) { map_->ended(name, "DlError", text); }
void download_sink::cancelled(const std::string& name) { map_->ended(name, "Cancelled", {}); }
void download_sink::done(const std::string& name) { map_->ended(name, "Done", {}); }

}  // namespace orx::plugins
