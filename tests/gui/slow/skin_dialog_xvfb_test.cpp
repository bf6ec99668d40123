// A skinned, shaped dialog with skinned buttons under a real X server: inside
// its shape the X window shows exactly the pixels the headless screen
// composes, before and after the user drags it by its caption. The picture
// is saved in the build folder (tests/skin_dialog.png) for a person to look at.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "client/gui/dialog-template.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-frame.h"
#include "platform/display/headless.h"
#include "tests/gui/support/frame_skin.h"
#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"

#include <unistd.h>

#include <cstdlib>

namespace {

using orx::test::pump;
using orx::test::wait_until;

constexpr WORD connect_id = 10, remember_id = 11;

// Pointer events as the X server would deliver them to the window, at a
// point in it and the matching root point.
class pointer {
 public:
  pointer(Display* display, Window window) : display_(display), window_(window) {}

  void press(int x, int y) { button(ButtonPress, x, y, 0); }
  void release(int x, int y) { button(ButtonRelease, x, y, Button1Mask); }
  void move(int x, int y) {
    XEvent e = event(MotionNotify, x, y);
    e.xmotion.state = Button1Mask;
    XSendEvent(display_, window_, True, PointerMotionMask, &e);
    XSync(display_, False);
  }

 private:
  void button(int type, int x, int y, unsigned int state) {
    XEvent e = event(type, x, y);
    e.xbutton.button = Button1;
    e.xbutton.state = state;
    XSendEvent(display_, window_, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    XSync(display_, False);
  }
  XEvent event(int type, int x, int y) {
    int ox = 0, oy = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);
    XEvent e{};
    // The button and motion events share their leading fields' layout.
    e.xbutton.type = type;
    e.xbutton.window = window_;
    e.xbutton.root = DefaultRootWindow(display_);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.x_root = ox + x;
    e.xbutton.y_root = oy + y;
    e.xbutton.same_screen = True;
    e.xbutton.time = ++time_;
    return e;
  }

  Display* display_;
  Window window_;
  Time time_ = 5000;
};

HWND make_dialog() {
  CDialogTemplate t;
  t.set_header(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 40, 30, 180, 90);
  t.set_title("skinned dialog");
  t.set_font(8, "MS Shell Dlg");
  t.add_item(10, 10, 70, 16, connect_id, WS_CHILD | WS_VISIBLE | WS_TABSTOP, "Button", "&Connect,Stop", 0);
  t.add_item(10, 35, 90, 12, remember_id, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, "Button", "Remember",
             0);
  t.add_item(10, 55, 120, 10, 1002, WS_CHILD | WS_VISIBLE, "Static", "<b>rich</b> text", 0);
  return CreateDialogIndirectParamW(nullptr, t.build(), nullptr, nullptr, 0);
}

TEST(skin_dialog, skinned_shaped_dialog_shows_under_x_and_drags_by_its_caption) {
  std::string picture = ORX_BINARY_DIR "/tests/skin_dialog.png";
  std::remove(picture.c_str());
  orx::test::run_under_xvfb("skin_dialog.DISABLED_child", {{"ORX_TEST_PICTURE", picture}});
  if (IsSkipped() || HasFatalFailure()) return;
  orx::test::expect_screenshot(picture, "skinned dialog");
}

TEST(skin_dialog, DISABLED_child) {
  ::alarm(120);
  orx::test::x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  skin_test::install_frame_skin();
  HWND dialog = make_dialog();
  ASSERT_NE(dialog, nullptr);
  skin_dialog(dialog);
  skin_button::set_skin(GetDlgItem(dialog, connect_id), "test-face");
  ASSERT_NE(skin_frame::find(dialog), nullptr);
  ASSERT_NE(skin_button::find(GetDlgItem(dialog, connect_id)), nullptr);
  ShowWindow(dialog, SW_SHOW);
  UpdateWindow(dialog);
  SetForegroundWindow(dialog);

  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("skinned dialog")) != 0; }, pump)) << "no X window";
  RECT placed{};
  GetWindowRect(dialog, &placed);
  const int width = placed.right - placed.left, height = placed.bottom - placed.top;
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(dialog, shape), ERROR) << "the dialog is not shaped";
  ASSERT_FALSE(PtInRegion(shape, 0, 0)) << "the key-coloured corner is not cut";

  // Inside the shape, X shows exactly what the headless screen composes.
  int mismatches = -1;
  auto pixels_match = [&] {
    RECT at{};
    GetWindowRect(dialog, &at);
    auto screen = orx::platform::display::compose_screen();
    mismatches = probe.mismatches(
        xw, width, height, [&](int x, int y) { return screen->get(at.left + x, at.top + y) & 0xFFFFFF; },
        [&](int x, int y) { return PtInRegion(shape, x, y) != FALSE; });
    return mismatches == 0;
  };
  EXPECT_TRUE(wait_until(pixels_match, pump)) << mismatches << " pixels differ";
  auto shown = probe.pixels(xw, width, height);
  ASSERT_EQ(shown.size(), static_cast<size_t>(width * height));
  EXPECT_EQ(shown[static_cast<size_t>(3 * width + width / 2)], skin_test::frame_pixel) << "the skinned caption";
  RECT face{};
  GetWindowRect(GetDlgItem(dialog, connect_id), &face);
  OffsetRect(&face, -placed.left, -placed.top);
  uint32_t face_pixel = shown[static_cast<size_t>((face.top + 1) * width + face.left + 1)];
  EXPECT_TRUE(face_pixel == skin_test::face_pixels[button_state_normal] ||
              face_pixel == skin_test::face_pixels[button_state_focused])
      << std::hex << face_pixel << ": not the skinned button's face";

  // Dragged by the caption: the press starts the move loop, the moves follow,
  // the release ends it.
  pointer user(probe.display(), xw);
  POINT grab{width / 2, 12};
  user.press(grab.x, grab.y);
  user.move(grab.x + 20, grab.y + 10);
  user.move(grab.x + 60, grab.y + 45);
  user.release(grab.x + 60, grab.y + 45);
  auto moved = [&] {
    RECT now{};
    GetWindowRect(dialog, &now);
    return now.left == placed.left + 60 && now.top == placed.top + 45 && GetCapture() == nullptr;
  };
  ASSERT_TRUE(wait_until(moved, pump)) << "the dialog did not follow the drag";
  auto x_moved = [&] {
    pump();
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(probe.display(), xw, probe.root(), 0, 0, &x, &y, &child);
    return x == placed.left + 60 && y == placed.top + 45;
  };
  EXPECT_TRUE(wait_until(x_moved, pump)) << "the X window did not move with it";
  EXPECT_TRUE(wait_until(pixels_match, pump)) << mismatches << " pixels differ after the drag";

  HDC dc = GetWindowDC(dialog);
  RECT all{0, 0, width, height};
  EXPECT_TRUE(orx_save_dc_png(dc, &all, std::getenv("ORX_TEST_PICTURE")));
  ReleaseDC(dialog, dc);
  DeleteObject(shape);
  DestroyWindow(dialog);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
