// The main window under a real X server with the shipped skin: the client
// and the desk, the iconized form, and a Yes/No question. Each picture is
// saved in the build's tests folder for a person to look at.
#include <windows.h>

#include <gtest/gtest.h>  // before the X headers, whose None and Bool macros it would meet

#include "client/app/main_window_look.h"
#include "client/app/message_box.h"
#include "client/gui/dialog-skin-hook.h"
#include "client/gui/lang-apply.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-frame.h"
#include "client/gui/skin-store.h"
#include "tests/app/support/look_dialog.h"
#include "tests/platform/slow/x_child_case.h"
#include "tests/platform/slow/x_probe.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using orx::test::pump;
using orx::test::wait_until;

std::string picture_of(const std::string& name) { return ORX_BINARY_DIR "/tests/" + name + ".png"; }

void run_case(const std::string& which) {
  std::string picture = picture_of("main_window_" + which);
  std::remove(picture.c_str());
  orx::test::run_under_xvfb("MainWindowXvfb.DISABLED_child", {{"ORX_TEST_CASE", which}, {"ORX_TEST_PICTURE", picture}});
  if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
  orx::test::expect_screenshot(picture, which.c_str());
}

TEST(MainWindowXvfb, Client) { run_case("client"); }
TEST(MainWindowXvfb, Desk) { run_case("desk"); }
TEST(MainWindowXvfb, Iconized) { run_case("iconized"); }
TEST(MainWindowXvfb, YesNoQuestion) { run_case("question"); }

bool save_window(HWND window, const char* path) {
  RECT area{};
  GetWindowRect(window, &area);
  OffsetRect(&area, -area.left, -area.top);
  HDC dc = GetWindowDC(window);
  bool saved = orx_save_dc_png(dc, &area, path);
  ReleaseDC(window, dc);
  return saved;
}

// A question that saves its picture once it is up, then says Yes.
class pictured_question : public CMessageBoxDialog {
 public:
  using CMessageBoxDialog::CMessageBoxDialog;
  orx::test::x_probe* probe = nullptr;
  bool saved = false;
  bool on_init() override {
    bool shown = CMessageBoxDialog::on_init();
    SetTimer(window, 77, 50, nullptr);
    return shown;
  }
  void on_timer(WPARAM id) override {
    if (id != 77 || !probe->find("Question")) return;
    KillTimer(window, 77);
    saved = save_window(window, std::getenv("ORX_TEST_PICTURE"));
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
};

// Skins and fills the window as the program's start does.
void dress(CORXDialog& dialog, const char16_t* title) {
  skin_dialog(dialog.window);
  skin_frame::set_control_color(dialog.window, 0x1FFFFFF);
  for (int id : {1008, 1016, 1020, 1021}) rich_view::attach(GetDlgItem(dialog.window, id), true);
  apply_window_texts(dialog.window);
  SetWindowTextW(dialog.window, title);
  set_button_image(dialog.window, 1004, 101, "TIP_CLOSE");
  set_button_image(dialog.window, 1006, 101, "TIP_CLOSE");
  set_button_image(dialog.window, 1059, 103, "TIP_SETTINGS");
  set_button_image(dialog.window, 1061, 103, "TIP_SETTINGS");
  set_button_image(dialog.window, 1018, 102, "TIP_SEND_CHAT");
  dialog.load_logo(orx::test::shipped_data_folder + "/logo.bmp");
}

TEST(MainWindowXvfb, DISABLED_child) {
  ::alarm(120);
  orx::test::x_probe probe;
  ASSERT_NE(probe.display(), nullptr);
  orx::test::use_shipped_languages();
  load_skin_data(orx::test::shipped_data_folder, "skin_data.txt", true);
  skin_texture strip;
  ASSERT_TRUE(get_skin_texture(20, strip));
  init_skin_controls(false, strip.bitmap());
  // Ended before each exit below: std::exit runs no destructors of locals.
  auto hook = std::make_unique<dialog_skin_hook>(GetCurrentThreadId());
  const std::string which = std::getenv("ORX_TEST_CASE");

  if (which == "question") {
    pictured_question box(nullptr, "DO_DISCONNECT", "QUESTION", 0x50004);
    box.probe = &probe;
    EXPECT_EQ(box.run(nullptr), IDYES);
    EXPECT_TRUE(box.saved);
    hook.reset();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }

  bool client = which != "desk";
  auto dialog = orx::test::make_look_dialog(client);
  const char16_t* title = client ? u"Selvanticor     " : u"ORX Beam Desk";
  dress(*dialog, title);
  dialog->iconized = which == "iconized";
  dialog->update_status();
  dialog->update_layout();
  ShowWindow(dialog->window, SW_SHOW);
  UpdateWindow(dialog->window);
  std::string x_title = client ? "Selvanticor     " : "ORX Beam Desk";
  ASSERT_TRUE(wait_until([&] { return probe.find(x_title) != 0; }, pump)) << "no X window";
  // Give the X window a few rounds to take the painted pixels.
  for (int i = 0; i < 20; ++i) {
    pump();
    Sleep(10);
  }
  EXPECT_TRUE(save_window(dialog->window, std::getenv("ORX_TEST_PICTURE")));
  DestroyWindow(dialog->window);
  hook.reset();
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
