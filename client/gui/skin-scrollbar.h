// The skinned vertical scroll bar of the rich-text views: an ordinary child
// window, subclassed, that answers the SBM_* messages itself, draws itself
// from the textures "18" (arrows and track) and "19" (the thumb) and sends
// WM_VSCROLL to its parent.
#pragma once

#include <windows.h>

#include <cstdint>

// Parts of the bar.
inline constexpr int scroll_part_none = -1;
inline constexpr int scroll_part_track = 0;
inline constexpr int scroll_part_thumb = 1;
inline constexpr int scroll_part_up = 2;
inline constexpr int scroll_part_down = 3;

// The bar's numbers and geometry, without a window: the scroll information
// (its mask gathers the parts ever set) and the thumb it gives in a client
// area of width x height (arrows are width-high squares at both ends).
class scroll_bar_model {
 public:
  scroll_bar_model();

  const SCROLLINFO& info() const { return info_; }
  void set_info(const SCROLLINFO& info);
  void set_position(int position);
  void set_range(int minimum, int maximum);
  void set_track_position(int position) { info_.nTrackPos = position; }

  // Recomputes the thumb for the client size; `unpaged_thumb` is the
  // thumb's height when the page is 0.
  void layout(int width, int height, int unpaged_thumb);
  int thumb_top() const { return thumb_top_; }
  int thumb_height() const { return thumb_height_; }

  int hit_test(int x, int y, int width, int height) const;
  // The position for the thumb dragged to y: the range scaled over the
  // usable track, plus the minimum, clamped to the range. A thumb that fills
  // its track stays at the minimum.
  int drag_position(int y, int width, int height) const;

 private:
  SCROLLINFO info_{};
  int thumb_top_ = 0;
  int thumb_height_ = 0;
};

class skin_scrollbar {
 public:
  // Subclasses the window once; later calls find the same bar.
  static skin_scrollbar* attach(HWND window);
  static skin_scrollbar* find(HWND window);
  virtual ~skin_scrollbar() = default;

  const scroll_bar_model& model() const { return model_; }
  int part() const { return part_; }
  bool pressed() const { return pressed_; }

 private:
  friend LRESULT CALLBACK skin_scrollbar_wnd_proc(HWND, UINT, WPARAM, LPARAM);
  skin_scrollbar(HWND window, WNDPROC previous) : window_(window), previous_(previous) {}

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void relayout();
  void changed(bool redraw);
  void paint(HDC dc);
  void notify(int code, int position = 0);
  void stop_timers();
  SIZE client_size() const;

  HWND window_;
  WNDPROC previous_;
  scroll_bar_model model_;
  int part_ = scroll_part_none;
  bool pressed_ = false;
};

LRESULT CALLBACK skin_scrollbar_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
