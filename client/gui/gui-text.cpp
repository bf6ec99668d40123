/*
 * Converts between the byte encodings the GUI meets and UTF-16, and moves texts to and from
 * windows. Decoding first looks for a byte-order mark, falls back to the encoding the caller
 * assumes, and then hands the remaining bytes to one converter per encoding. Window texts take the
 * A or W functions according to one process-wide flag, which should be set before windows are read
 * or written.
 */
#include "client/gui/gui-text.h"

#include "vora-rpt/core/kstd-text.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <vector>

detected_encoding detect_text_encoding(const char* bytes, std::size_t length) {
  auto starts = [&](const char* mark, std::size_t mark_length) {
    // The length is tested first, so a text shorter than the mark is never read past its end.
    return length >= mark_length && std::memcmp(bytes, mark, mark_length) == 0;
  };
  if (starts("\xFE\xFF", 2)) return {text_encoding::utf16_be, 2};
  if (starts("\xFF\xFE", 2)) return {text_encoding::utf16_le, 2};
  if (starts("\xEF\xBB\xBF", 3)) return {text_encoding::utf8, 3};
  return {text_encoding::ansi, 0};
}

namespace {

std::u16string code_page_to_wide(UINT code_page, const char* bytes, std::size_t length) {
  // MultiByteToWideChar treats a zero length as an error, so empty input is answered here.
  if (length == 0) return {};
  int size = static_cast<int>(length);
  // The first call only measures, the second fills. With an explicit length no terminator is
  // counted or added.
  int units = MultiByteToWideChar(code_page, 0, bytes, size, nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  units = MultiByteToWideChar(code_page, 0, bytes, size, wide.data(), units);
  wide.resize(units > 0 ? static_cast<std::size_t>(units) : 0);
  return wide;
}

std::u16string utf16_units(const char* bytes, std::size_t length, bool big_endian) {
  std::u16string wide(length / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Without the unsigned cast a byte such as 0xAC could become negative and set the high bits of
    // the combined unit. Big-endian 20 AC gives 0x20AC; little-endian needs AC 20 for the same
    // unit.
    auto first = static_cast<unsigned char>(bytes[2 * i]);
    auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    wide[i] = big_endian ? static_cast<char16_t>(first << 8 | second)
                         : static_cast<char16_t>(second << 8 | first);
  }
  return wide;
}

std::u16string marked_text_to_wide(const char* bytes, std::size_t length, text_encoding unmarked) {
  detected_encoding found = detect_text_encoding(bytes, length);
  // Detection reports ansi for unmarked text, so the mark's length, not the kind, decides whether
  // the caller's default applies.
  text_encoding kind = found.mark_length == 0 ? unmarked : found.kind;
  return bytes_to_wide(bytes + found.mark_length, length - found.mark_length, kind);
}

template <class Text>
void replace_every(Text& text, const Text& from, const Text& to) {
  // An empty search text matches at every position, and the loop would not end.
  if (from.empty()) return;
  // Replacing "a" by "aa" in "aba" changes position 0, resumes at 2, finds the next "a" at 3 and
  // ends with "aabaa".
  for (std::size_t at = text.find(from); at != Text::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::atomic<bool> narrow_texts{false};

}  // namespace

std::u16string bytes_to_wide(const char* bytes, std::size_t length, text_encoding kind) {
  switch (kind) {
    case text_encoding::ansi: return code_page_to_wide(ansi_code_page(), bytes, length);
    case text_encoding::utf8: return kstd::utf8_to_wide(std::string_view(bytes, length));
    case text_encoding::utf16_le: return utf16_units(bytes, length, false);
    case text_encoding::utf16_be: return utf16_units(bytes, length, true);
  }
  return {};
}

std::u16string text_to_wide_utf8(const char* bytes, std::size_t length) {
  return marked_text_to_wide(bytes, length, text_encoding::utf8);
}

std::u16string text_to_wide_utf8(const std::string& text) {
  return text_to_wide_utf8(text.data(), text.size());
}

std::u16string text_to_wide(const char* bytes, std::size_t length) {
  return marked_text_to_wide(bytes, length, text_encoding::ansi);
}

UINT ansi_code_page() {
  // Worked out once. A clear high bit means the NT family and the low byte is the major version,
  // so 5 and up choose CP_THREAD_ACP. Only that constant is cached; each conversion still resolves
  // it for the calling thread.
  static const UINT chosen = [] {
    DWORD version = GetVersion();
    bool nt = (version & 0x80000000u) == 0;
    return (nt && (version & 0xFF) >= 5) ? UINT{CP_THREAD_ACP} : UINT{CP_ACP};
  }();
  return chosen;
}

// Characters the code page lacks are replaced by the system's default character, so the result may
// not convert back to the same text. Empty input and a failed conversion both give an empty
// string.
std::string wide_to_ansi(const std::u16string& text) {
  if (text.empty()) return {};
  int units = static_cast<int>(text.size());
  int size = WideCharToMultiByte(ansi_code_page(), 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  size = WideCharToMultiByte(ansi_code_page(), 0, text.data(), units, narrow.data(), size, nullptr,
                             nullptr);
  narrow.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return narrow;
}

std::string wide_to_utf8_bom(const std::u16string& text, bool with_mark) {
  std::string utf8 = kstd::wide_to_utf8(text);
  return with_mark ? "\xEF\xBB\xBF" + utf8 : utf8;
}

void replace_all_wide(std::u16string& text, const std::u16string& from, const std::u16string& to) {
  replace_every(text, from, to);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  replace_every(text, from, to);
}

bool narrow_window_text_mode() { return narrow_texts.load(); }
void set_narrow_window_text_mode(bool on) { narrow_texts.store(on); }

std::u16string get_window_text_wide(HWND window) {
  auto length = static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
  if (length < 0) length = 0;
  if (narrow_window_text_mode()) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 2, '\0');
    int got = GetWindowTextA(window, buffer.data(), static_cast<int>(buffer.size()));
    return text_to_wide(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  // Room for the reported length, the terminator and one spare unit. The reported length can
  // exceed the real one, so the buffer is cut to what was actually copied.
  std::u16string buffer(static_cast<std::size_t>(length) + 2, u'\0');
  int got = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

std::string get_window_text(HWND window) { return kstd::wide_to_utf8(get_window_text_wide(window)); }

BOOL set_window_text(HWND window, const std::string& text) {
  // A leading byte-order mark is dropped by the conversion and does not reach the window.
  return set_window_text_wide(window, text_to_wide_utf8(text));
}

BOOL set_window_text_wide(HWND window, const std::u16string& text) {
  if (narrow_window_text_mode()) return SetWindowTextA(window, wide_to_ansi(text).c_str());
  return SetWindowTextW(window, text.c_str());
}

void fill_combo_box(HWND combo, const std::vector<std::string>& items) {
  for (const auto& item : items)
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text_to_wide_utf8(item).c_str()));
}

// The index is the position in items, so the combo box must hold the same entries in the same
// order; a sorting combo box would select another entry. The comparison is exact, including case.
void select_combo_item(HWND combo, const std::vector<std::string>& items, const std::string& text) {
  auto found = std::find(items.begin(), items.end(), text);
  WPARAM index = found == items.end() ? 0 : static_cast<WPARAM>(found - items.begin());
  SendMessageW(combo, CB_SETCURSEL, index, 0);
}
