// A skinned window under a real X server: a frame drawn from a drawing list,
// a scrollable chat view with the skinned scroll bar and a link. The X
// window must show the layer's pixels; the picture is saved in the build
// folder (tests/skin_window.png) for a person to look at.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "client/gui/rich-view.h"
#include "client/gui/skin-draw.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/skin_fixtures.h"
#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

using orx::test::pump;
using orx::test::wait_until;

// Also the size of the X window's picture: pixel (x, y) is at index y * width + x.
constexpr int width = 320, height = 240;

// BeginPaint and EndPaint validate the window; without them WM_PAINT would keep coming back.
LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    paint_skin_elements(window, dc, "xvfb_frame", 0, true);
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void write_skin(const skin_test::skin_folder& folder) {
  // A grey border frame with a blue title band, arrows, a track and a thumb.
  std::vector<uint32_t> border(8 * 8, 0x707070);
  // Lightens only the diagonal from (2,2) to (5,5). Columns 0 and 1 stay plain grey, which the
  // sample at x = 1 in the child test needs.
  for (int i = 2; i < 6; ++i) border[i * 8 + i] = 0xD0D0D0;
  folder.write("border.bmp", skin_test::bmp_file(8, 8, 24, border));
  folder.write_solid_bmp("title.bmp", 4, 24, 0x2050A0);
  folder.write_solid_bmp("face.bmp", 4, 4, 0xECE9D8);
  std::vector<uint32_t> parts(85 * 17);
  const uint32_t colours[] = {0x3060C0, 0x102040, 0x3060C0, 0x102040, 0xC8D0E0};
  // Each frame gets a white dash on row 8, columns 5 to 11. The arrow samples in the child test
  // are taken near the bar's corners, clear of the dash.
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 85; ++x) parts[y * 85 + x] = (y == 8 && x % 17 > 4 && x % 17 < 12) ? 0xFFFFFF : colours[x / 17];
  folder.write("parts.bmp", skin_test::bmp_file(85, 17, 24, parts));
  std::vector<uint32_t> thumb(34 * 20, 0x5080E0);
  for (int x = 0; x < 34; ++x) thumb[x] = thumb[19 * 34 + x] = 0x203060;
  folder.write("thumb.bmp", skin_test::bmp_file(34, 20, 24, thumb));
  // Elements are painted in the order listed, so the border that covers the whole window has to
  // come first. The title takes 24 rows from y 4 and the face starts right below it at 28.
  folder.write("skin_data.txt",
               "texture xvfb_border border.bmp 8,8 0,0\n"
               "texture xvfb_title title.bmp 4,24 0,0\n"
               "texture xvfb_face face.bmp 4,4 0,0\n"
               "texture 18 parts.bmp 17,17 17,0\n"
               "texture 19 thumb.bmp 17,20 17,0\n"
               "Blt xvfb_frame xvfb_border Bit 0,0,Width,Height 0,0\n"
               "Blt xvfb_frame xvfb_face Bit 4,28,Right+ABS-4,Bottom+ABS-4 0,0\n"
               "Blt xvfb_frame xvfb_title Stretch 4,4,Right+ABS-4,24 0,0,4,24\n");
}

// The old picture is removed first, so that one left by an earlier run cannot pass for the child's
// result.
TEST(skin_window, skinned_window_with_a_chat_view_shows_under_x) {
  std::string picture = ORX_BINARY_DIR "/tests/skin_window.png";
  std::remove(picture.c_str());
  orx::test::run_under_xvfb("skin_window.DISABLED_child", {{"ORX_TEST_PICTURE", picture}});
  if (IsSkipped() || HasFatalFailure()) return;
  orx::test::expect_screenshot(picture, "skinned window");
}

// The prefix keeps this test out of ordinary runs, since it needs the X server its parent test
// starts. The alarm ends the process after 120 seconds should it hang.
TEST(skin_window, DISABLED_child) {
  ::alarm(120);
  orx::test::x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  skin_test::skin_folder folder;
  write_skin(folder);
  load_skin_data(folder.path(), "skin_data.txt", true);

  WNDCLASSW wc{};
  wc.lpfnWndProc = frame_proc;
  wc.lpszClassName = u"orx-skin-window";
  RegisterClassW(&wc);
  // Created hidden, so the view has its text and scroll bar before the first paint. A popup
  // without caption or border has the same origin for window and client area.
  HWND w = CreateWindowExW(0, wc.lpszClassName, u"skinned window", WS_POPUP, 50, 40, width, height, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  HWND chat = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 12, 36, 280, 190, w, nullptr, nullptr, nullptr);
  rich_view* view = rich_view::attach(chat, true);
  ASSERT_NE(view, nullptr);
  view->scrollable = true;
  std::u16string text;
  // 30 lines and the link line in a view 190 pixels high leave about 6 pixels a line, too few for
  // the text, so a scroll bar is needed.
  for (int i = 0; i < 30; ++i) {
    text += u"<b>desk:</b> <font color=1040a0>line " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
            u"<cl> of the chat<br>";
  }
  text += u"<i>client:</i> see <a href=\"https://example.test/\">the link</a><br>";
  view->set_text(text);
  ASSERT_NE(view->scroll_bar(), nullptr);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  Window xw = 0;
  ASSERT_TRUE(wait_until([&] { return (xw = probe.find("skinned window")) != 0; }, pump)) << "no X window";

  // The X window shows the title band, the frame and the scroll bar's arrows.
  RECT bar{};
  GetWindowRect(view->scroll_bar(), &bar);
  // Treats the rectangle as two points and turns screen into client coordinates, which here are
  // also the X window's pixel coordinates.
  MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&bar), 2);
  auto shows_skin = [&] {
    pump();
    auto shown = probe.pixels(xw, width, height);
    // A picture of the wrong size counts as not ready yet: the wait tries again instead of
    // indexing past the end.
    if (shown.size() != static_cast<size_t>(width * height)) return false;
    auto at = [&](int x, int y) { return shown[static_cast<size_t>(y * width + x)]; };
    // Samples the title band, the border's left edge, the up arrow and the down arrow, the last 3
    // pixels above the bar's bottom.
    return at(100, 10) == 0x2050A0u && at(1, 100) == 0x707070u && at(bar.left + 2, bar.top + 2) == 0x3060C0u &&
           at(bar.left + 2, bar.bottom - 3) == 0x3060C0u;
  };
  EXPECT_TRUE(wait_until(shows_skin, pump)) << "the X window does not show the skin";

  HDC dc = GetWindowDC(w);
  RECT all{0, 0, width, height};
  EXPECT_TRUE(orx_save_dc_png(dc, &all, std::getenv("ORX_TEST_PICTURE")));
  ReleaseDC(w, dc);
  DestroyWindow(w);
  // Hands the result to the parent test as the exit status; expectations that failed without
  // ending the body are counted here.
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
