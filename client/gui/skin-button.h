// Skinned buttons: push buttons, check boxes, radio buttons and group boxes
// of skinned dialogs turned into owner-drawn buttons whose face is a skin
// drawing list chosen by name and state, with rich-text captions, an
// optional image from the skin store, a delayed hover tip and a right-click
// notice to the parent (message 0x600). The parent's skin frame routes
// WM_DRAWITEM here.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "client/gui/skin-texture.h"

// Posted to the parent on a right click: wParam the control id, lParam the
// cursor's screen position.
inline constexpr UINT skin_button_right_click = 0x600;
inline constexpr UINT_PTR skin_button_hover_timer = 20;
inline constexpr UINT skin_button_hover_ms = 50;
inline constexpr int skin_button_tip_ticks = 10;

enum class skin_button_kind { group_box = 0, radio = 1, check_box = 2, push = 3 };

// Drawing states: the index given to the drawing list and the text shown.
inline constexpr int button_state_normal = 0;
inline constexpr int button_state_focused = 1;
inline constexpr int button_state_hovered = 2;
inline constexpr int button_state_pressed = 3;  // or checked
inline constexpr int button_state_disabled = 4;

skin_button_kind button_kind_of(DWORD style);
bool button_is_automatic(DWORD style);
// The drawing state from ODS_* bits and the button's own flags.
int button_drawing_state(UINT item_state, bool pressed, bool checked, bool hovered);

// The five texts of a caption, indexed by drawing state:
// the first "&" goes, "A,B" shows A normally and B focused or pressed, push
// buttons' texts are white and bold.
std::array<std::u16string, 5> button_texts(const std::u16string& caption, bool push);

class skin_button {
 public:
  // The window's skinned button, made (skin "default") when there is none;
  // null for BS_ICON and BS_BITMAP buttons and for windows that are gone.
  static skin_button* attach(HWND window);
  static skin_button* find(HWND window);

  // Attaches, then the skin is the name's button alias target.
  static void set_skin(HWND window, const std::string& name);
  // Each is false when the window is not a skinned button.
  static bool set_text(HWND window, const std::u16string& caption);
  static bool set_tip(HWND window, const std::string& key);
  static bool set_press_offset(HWND window, int pixels);
  // The frame of skin texture `texture` as the button's image, centred; a
  // missing texture changes nothing (still true).
  static bool set_image(HWND window, int texture, int frame);

  // Draws the button for its parent's WM_DRAWITEM.
  void draw(const DRAWITEMSTRUCT& item);

  virtual ~skin_button();
  skin_button(const skin_button&) = delete;
  skin_button& operator=(const skin_button&) = delete;

  HWND window() const { return window_; }
  skin_button_kind kind() const { return kind_; }
  bool automatic() const { return automatic_; }
  const std::string& skin_name() const { return skin_; }
  const std::array<std::u16string, 5>& texts() const { return texts_; }
  int alignment() const { return alignment_; }
  const RECT& text_rect() const { return text_rect_; }
  const std::string& tip_key() const { return tip_key_; }
  bool checked() const { return checked_; }
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  bool focused() const { return focused_; }
  int hover_ticks() const { return ticks_; }
  int press_offset() const { return press_offset_; }
  HBITMAP image() const { return image_; }
  POINT image_position() const { return image_at_; }
  SIZE image_size() const { return image_size_; }

 private:
  friend LRESULT CALLBACK skin_button_wnd_proc(HWND, UINT, WPARAM, LPARAM);
  skin_button(HWND window, WNDPROC previous, bool unicode, DWORD style);

  void start(const std::string& skin);
  void centre_image();
  void measure_image(HBITMAP image);
  void take_caption(const std::u16string& caption);
  void redraw();
  void leave_hover();
  bool click_follows(UINT message, WPARAM wparam, LPARAM lparam);
  bool reports_double_clicks() const;
  void toggle_check();
  void draw_check_or_radio(HDC dc, int state, const RECT& item);
  void draw_push(const DRAWITEMSTRUCT& item, int state);
  void draw_text(HDC dc, int state, int vertical, bool focus_rect);
  bool cursor_inside() const;

  LRESULT call_previous(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_;
  WNDPROC previous_;
  bool unicode_;
  DWORD original_style_;
  LRESULT original_dialog_code_ = 0;
  skin_button_kind kind_;
  bool automatic_;
  std::string skin_ = "default";
  std::array<std::u16string, 5> texts_;
  int alignment_ = 1;
  RECT text_rect_{};
  std::string tip_key_;
  bool focused_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  int ticks_ = 0;
  bool checked_ = false;
  int press_offset_ = 1;
  HBITMAP image_ = nullptr;
  // Keeps a skin texture's bitmap alive while the button shows it.
  std::shared_ptr<skin_image> image_owner_;
  POINT source_{};
  SIZE image_size_{};
  POINT image_at_{};
};

LRESULT CALLBACK skin_button_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
