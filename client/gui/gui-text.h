// Text decoding for the GUI: byte-order marks, bytes of a known encoding to
// UTF-16 and back, the ANSI code page, substring replacement, and window
// texts read in the form the platform supports. Narrow strings of the
// toolkit hold UTF-8; text for the A window functions is in the ANSI code
// page and is made only where narrow-window-text mode asks for it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

enum class text_encoding { ansi = 1, utf8 = 2, utf16_le = 3, utf16_be = 4 };

struct detected_encoding {
  text_encoding kind;
  std::size_t mark_length;  // 0 without a byte-order mark
};

detected_encoding detect_text_encoding(const char* bytes, std::size_t length);

// Kinds outside the four give an empty text; UTF-16 bytes of odd length
// lose their last byte.
std::u16string bytes_to_wide(const char* bytes, std::size_t length, text_encoding kind);

// The mark is honoured and skipped; unmarked text is UTF-8 (files,
// descriptions) or in the ANSI code page (text of the A window functions).
std::u16string text_to_wide_utf8(const char* bytes, std::size_t length);
std::u16string text_to_wide_utf8(const std::string& text);
std::u16string text_to_wide(const char* bytes, std::size_t length);

// The code page of the A functions' text: the thread's on the NT family.
UINT ansi_code_page();
std::string wide_to_ansi(const std::u16string& text);
std::string wide_to_utf8_bom(const std::u16string& text, bool with_mark);

// Every occurrence, left to right; the search goes on after each inserted
// text, so a replacement that holds `from` is not replaced again.
void replace_all_wide(std::u16string& text, const std::u16string& from, const std::u16string& to);
void replace_all(std::string& text, const std::string& from, const std::string& to);

// On when the platform is of the 9x family (window texts through the A
// functions); set once by the skin controls' start-up, off otherwise.
bool narrow_window_text_mode();
void set_narrow_window_text_mode(bool on);

std::u16string get_window_text_wide(HWND window);

// The window text as UTF-8, and a UTF-8 text as the window text (both
// through the W functions, so no text is lost to the ANSI code page).
std::string get_window_text(HWND window);
BOOL set_window_text(HWND window, const std::string& text);

// Combo boxes filled from UTF-8 strings (through the W functions), and the
// item equal to a text selected (the first item when none is).
void fill_combo_box(HWND combo, const std::vector<std::string>& items);
void select_combo_item(HWND combo, const std::vector<std::string>& items, const std::string& text);

// A text for a window in the form the platform takes: the A function with
// ANSI text in narrow-window-text mode, else the W function.
BOOL set_window_text_wide(HWND window, const std::u16string& text);
