// A static (or edit) control shown as rich text: it keeps its text as
// markup, paints it with the GUI font, grows a skinned scroll bar when the
// text is taller than the control (when scrollable), opens links on click
// and reports right clicks to its parent (message 0x600).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/gui/rich-text.h"

// Posted to the parent on a right click: wParam the control id, lParam the
// cursor's screen position.
inline constexpr UINT rich_view_right_click = 0x600;
// The control id of a view's scroll bar.
inline constexpr int rich_view_scroll_bar_id = 1010;

class rich_view {
 public:
  // The window's view; with `create` a view is made when there is none
  // (the window text, CR LF as "<br>", becomes its markup).
  static rich_view* attach(HWND window, bool create);
  static rich_view* find(HWND window) { return attach(window, false); }
  virtual ~rich_view() = default;

  // Draws the text into dc over the client rectangle, its top moved up by
  // the scroll position.
  virtual void paint_to(HDC dc);

  void set_text(std::u16string markup);
  void set_text_utf8(const std::string& bytes);
  void append_text(std::u16string_view markup);
  // False when the window has no view; CR LF pairs become "<br>".
  static bool set_window_text(HWND window, const std::u16string& text);
  // The 2x2 transform to paint with (only its first four members count); null
  // for none. False when the window has no view.
  static bool set_xform(HWND window, const XFORM* transform);

  const std::u16string& text() const { return text_; }
  int text_height() const { return text_height_; }
  int scroll_position() const { return scroll_position_; }
  HWND scroll_bar() const { return scroll_bar_; }
  const std::vector<rich_link>& links() const { return links_; }

  bool scrollable = false;
  bool opaque = true;
  COLORREF background = 0xFFFFFF;

 private:
  friend LRESULT CALLBACK rich_view_wnd_proc(HWND, UINT, WPARAM, LPARAM);
  rich_view(HWND window, WNDPROC previous, bool unicode) : window_(window), previous_(previous), unicode_(unicode) {}

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT call_previous(UINT message, WPARAM wparam, LPARAM lparam);
  void lay_out();
  void scroll(int code);
  const rich_link* link_at(POINT point) const;

  HWND window_;
  WNDPROC previous_;
  bool unicode_;
  std::u16string text_;
  std::vector<rich_link> links_;
  std::u16string pressed_url_;
  bool has_xform_ = false;
  XFORM xform_{};
  int text_height_ = 0;
  int scroll_position_ = 0;
  HWND scroll_bar_ = nullptr;
};

LRESULT CALLBACK rich_view_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The size of the markup laid out left-aligned at that width with the GUI
// font, in a memory DC compatible with the window's.
SIZE measure_rich_text(HWND window, std::u16string_view markup, int width);

// Opens a link's URL (UTF-8). Views open only absolute http and https URLs
// without blanks, quotes or control characters; anything else is logged and
// ignored. The default opener hands the URL to the browser as one argument;
// tests put their own in its place (null restores the default).
using rich_view_url_opener = std::function<void(const std::string& url)>;
void set_rich_view_url_opener(rich_view_url_opener opener);
void open_rich_view_link(const std::u16string& url);
