/*
 * Puts translated texts on a window's controls and caption. Each pass over a window takes a
 * snapshot of the registered setters, forms a key from a control's present text or from a prefix
 * and suffix, asks the language store for the text and offers it to the setters before the plain
 * window text. The setters live in one mutex-guarded registry that is filled by merging, so
 * different kinds may be registered in separate calls. An empty lookup leaves the control as it
 * is.
 */
#include "client/gui/lang-apply.h"

#include <mutex>

#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"

namespace {

struct setter_registry {
  std::mutex lock;
  skinned_text_setters setters;
};

setter_registry& registry() {
  static setter_registry instance;
  return instance;
}

// Returns a copy so that the setters run with the lock released; one that registers another setter
// would otherwise block on itself.
skinned_text_setters current_setters() {
  std::lock_guard<std::mutex> hold(registry().lock);
  return registry().setters;
}

// A control's text: its rich view, else its skinned button, else the
// window text in the form the platform takes.
void set_control_text(const skinned_text_setters& setters, HWND control, const std::u16string& text) {
  if (setters.rich_view_text && setters.rich_view_text(control, text)) return;
  if (setters.button_text && setters.button_text(control, text)) return;
  set_window_text_wide(control, text);
}

// The window's text as a key; empty when it has none. Read through the W
// functions so no key is lost to the ANSI code page.
std::string text_key(HWND window) {
  std::string key = get_window_text(window);
  // Longer texts are looked up by their first 255 bytes.
  if (key.size() > 255) key.resize(255);
  return key;
}

struct status_row {
  int control_id;
  const char* suffix;
};

constexpr status_row status_controls[] = {{1021, "_CONNECTION_TIME2"},
                                          {1008, "_IDC_DESCRIPTION_TEXT"},
                                          {1005, "_IDC_ACTION"},
                                          {1019, "_IDC_STATIC_TEXT"}};

}  // namespace

void register_skinned_text_setters(const skinned_text_setters& setters) {
  std::lock_guard<std::mutex> hold(registry().lock);
  skinned_text_setters& kept = registry().setters;
  if (setters.rich_view_text) kept.rich_view_text = setters.rich_view_text;
  if (setters.button_text) kept.button_text = setters.button_text;
  if (setters.button_tip) kept.button_tip = setters.button_tip;
  if (setters.frame_caption) kept.frame_caption = setters.frame_caption;
}

void apply_window_texts(HWND window) {
  skinned_text_setters setters = current_setters();
  // Only direct children are visited, not the children of a child.
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    std::string key = text_key(child);
    if (key.empty()) continue;
    std::u16string text = lang_text_w(key, true);
    if (!text.empty()) set_control_text(setters, child, text);
    // The tip goes by the key read before the text was replaced, and its setter gets the key, not
    // the text found.
    if (!lang_text_w("TIP_" + key, true).empty() && setters.button_tip) setters.button_tip(child, "TIP_" + key);
  }
  std::string key = text_key(window);
  if (key.empty()) return;
  std::u16string caption = lang_text_w(key, true);
  if (caption.empty()) return;
  if (setters.frame_caption && setters.frame_caption(window, caption)) return;
  SetWindowTextW(window, caption.c_str());
}

void apply_prefixed_texts(HWND window, const std::string& prefix) {
  skinned_text_setters setters = current_setters();
  for (const auto& row : status_controls) {
    std::u16string text = lang_text_w(prefix + row.suffix, false);
    if (text.empty()) continue;
    HWND control = GetDlgItem(window, row.control_id);
    if (control != nullptr) set_control_text(setters, control, text);
  }
}

void apply_status_texts(HWND window, const std::string& status_name) {
  if (status_name.size() < 4) return;
  // The first four characters give way to "gen_": "abc_login" first applies the texts of
  // "gen_login", then its own, which win where both exist.
  std::string generic = "gen_" + status_name.substr(4);
  apply_prefixed_texts(window, generic);
  if (status_name != generic) apply_prefixed_texts(window, status_name);
}

void apply_generic_texts(HWND window) { apply_prefixed_texts(window, "generic"); }
