/*
 * Converts text between UTF-16 and UTF-8, makes GlobalAlloc copies that a caller can own, and cuts
 * hosts and header values out of strings. Each conversion calls the Windows function twice, first
 * to measure and then to fill, with -1 as the length so that the terminating zero is counted. The
 * functions share no state.
 */
#include "platform/inet/inet_text.h"

#include <cstring>

namespace orx::platform::inet {

std::string utf16_to_utf8(const char16_t* text) {
  if (!text || !*text) return std::string();
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 1) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  // The count includes the terminating zero, which std::string keeps by itself: "abc" measures 4
  // and is cut to 3.
  out.resize(static_cast<size_t>(needed) - 1);
  return out;
}

LPWSTR fixed_wide_copy(const std::optional<std::string>& utf8) {
  if (!utf8) return nullptr;
  int needed = MultiByteToWideChar(CP_UTF8, 0, utf8->c_str(), -1, nullptr, 0);
  if (needed <= 0) return nullptr;
  auto* out = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, static_cast<size_t>(needed) * sizeof(WCHAR)));
  if (!out) return nullptr;
  MultiByteToWideChar(CP_UTF8, 0, utf8->c_str(), -1, out, needed);
  return out;
}

LPSTR fixed_narrow_copy(const std::string& text) {
  auto* out = static_cast<LPSTR>(GlobalAlloc(GMEM_FIXED, text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

std::string url_host(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  // An IPv6 host keeps its brackets, as its own colons would be taken for a port: "[::1]:80" gives
  // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is empty.
  if (!authority.empty() && authority[0] == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

std::string trimmed(std::string text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  text.erase(0, text.find_first_not_of(" \t"));
  return text;
}

}  // namespace orx::platform::inet
