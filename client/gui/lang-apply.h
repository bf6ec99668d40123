// Language texts applied to windows: labels and captions by their own text
// as key, status controls by a prefix, tool-tip keys. Skinned controls take
// their texts through setters the skin packages register; a window that no
// setter claims gets its window text.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Each setter answers false when the window is not of its kind.
struct skinned_text_setters {
  std::function<bool(HWND, const std::u16string&)> rich_view_text;  // rich_view::set_window_text
  std::function<bool(HWND, const std::u16string&)> button_text;     // skin_button::set_text
  std::function<bool(HWND, const std::string&)> button_tip;         // skin_button::set_tip (a key)
  std::function<bool(HWND, const std::u16string&)> frame_caption;   // skin_frame::set_caption
};

// Replaces the setters that are given (non-empty); the others stay.
void register_skinned_text_setters(const skinned_text_setters& setters);

void apply_window_texts(HWND window);
void apply_prefixed_texts(HWND window, const std::string& prefix);
// "gen_" + the status name from its fifth character, then the status name
// itself when it differs.
void apply_status_texts(HWND window, const std::string& status_name);
void apply_generic_texts(HWND window);
