/*
 * Carries handles from publication to closing and works out which proxy a request uses. publish()
 * enters an object in the table and lists it with its parent by weak pointer; close() walks that
 * list downwards, and an http_request cancels its exchange on the way. proxy_for() first tries the
 * bypass patterns, then reads the proxy setting.
 */
#include "platform/inet/wininet_handles.h"

#include <algorithm>
#include <cctype>

namespace orx::platform::inet {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool wildcard_match(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  // The star first matches nothing, then swallows one more character at a time: "*.lan" finds
  // "a.b.lan" once it has skipped "a.b".
  if (*pattern == '*') return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
  return *text && *pattern == *text && wildcard_match(pattern + 1, text + 1);
}

std::vector<std::string> words(const std::string& text, const char* separators) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    // Neighbouring separators give no empty word.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool bypassed(const std::optional<std::string>& bypass, const std::string& host) {
  if (!bypass) return false;
  std::string name = lower(host);
  for (const std::string& pattern : words(lower(*bypass), "; \t,")) {
    if (pattern == "<local>") {
      if (name.find('.') == std::string::npos) return true;
      continue;
    }
    if (wildcard_match(pattern.c_str(), name.c_str())) return true;
  }
  return false;
}

}  // namespace

HINTERNET internet_handle::publish(const std::shared_ptr<internet_handle>& parent) {
  // shared_from_this() needs the object to be owned by a shared_ptr already.
  std::shared_ptr<internet_handle> self = shared_from_this();
  number_ = handle_table::instance().add(self);
  if (parent) {
    std::lock_guard hold(parent->children_mutex_);
    parent->children_.push_back(self);
  }
  return to_handle<HINTERNET>(number_);
}

void internet_handle::close() {
  if (closed_.exchange(true)) return;
  std::vector<std::weak_ptr<internet_handle>> children;
  {
    std::lock_guard hold(children_mutex_);
    // Taking the list out lets the children close without this handle's mutex held.
    children.swap(children_);
  }
  for (auto& weak : children)
    if (auto child = weak.lock()) child->close();
  on_close();
  std::shared_ptr<kernel_object> released = handle_table::instance().remove(number_);
}

void http_request::on_close() {
  std::shared_ptr<http_exchange> running;
  {
    std::lock_guard hold(mutex);
    running = exchange;
  }
  if (running) running->cancel();
}

std::optional<std::string> http_request::proxy() const {
  const auto& root = connection->root;
  return proxy_for(root->proxy, root->bypass, secure(), connection->host);
}

std::optional<std::string> proxy_for(const std::optional<std::string>& proxy, const std::optional<std::string>& bypass,
                                     bool secure, const std::string& host) {
  if (!proxy || bypassed(bypass, host)) return std::nullopt;
  // Without an equals sign the setting is one proxy for both schemes.
  if (proxy->find('=') == std::string::npos) return *proxy;
  const std::string wanted = secure ? "https" : "http";
  for (const std::string& entry : words(*proxy, "; \t")) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    // "http=a:80;https=b:81" gives a secure request "b:81"; an entry with nothing after its equals
    // sign is passed over.
    if (lower(entry.substr(0, equals)) == wanted && equals + 1 < entry.size()) return entry.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace orx::platform::inet
