// The pop-up a control shows for an item's info tip: a small top-level
// window that never takes activation, sized to its text and shown at a
// screen point; hidden again by its owner. Destroyed with this object.
#pragma once

#include <windows.h>

#include <string>

namespace orx::platform {

class info_tip {
 public:
  info_tip() = default;
  ~info_tip();
  info_tip(const info_tip&) = delete;
  info_tip& operator=(const info_tip&) = delete;

  // Shows the text (more lines at its line breaks) with its top-left corner
  // at the point; an empty text hides the tip.
  void show(HWND owner, POINT screen, const std::u16string& text);
  void hide();
  bool shown() const;
  HWND window() const { return window_; }

 private:
  HWND window_ = nullptr;
};

}  // namespace orx::platform
