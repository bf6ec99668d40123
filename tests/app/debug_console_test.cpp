// The hidden debug console and the chat pane's menus, driven as the user
// would: key chords through the layer's input (the console reads the key
// state of the message it is handed) and right-click menus read while they
// are tracked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/chat_pane.h"
#include "client/app/main_dialog.h"
#include "client/app/main_dialog_site.h"
#include "client/gui/gui-log.h"
#include "client/plugins/plugin-host.h"
#include "platform/user/automation.h"
#include "platform/user/menu_tracking.h"
#include "tests/app/support/app_languages.h"
#include "tests/app/support/library_start.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-log.h"

namespace {

// The tests log through this channel to see what reaches the chat; its lines arrive there once
// Ctrl+Shift+D has switched debug mode on.
constexpr vora::log_channel test_log("console-test", true);

// The dialog runs without a message loop of its own: type_chord pumps the queue on the test
// thread, and lines() reads chat_queue directly. The log observer, the filters and
// host_main_dialog outlive a single test, so TearDown has to reset them.
class DebugConsole : public ::testing::Test {
 protected:
  // ChatMenu inherits this, so it runs once for each of the two suites and both calls must stand
  // being repeated in one process.
  static void SetUpTestSuite() {
    orx::test::start_library_once();
    orx::test::use_shipped_languages();
  }

  void SetUp() override {
    // The site comes first because the plugin host is built on a reference to it.
    site_ = std::make_unique<main_dialog_site>(dialog_);
    dialog_.plugins = std::make_unique<orx::plugins::plugin_host>(*site_);
    window_ = CreateWindowExW(0, u"STATIC", u"main", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                              nullptr);
    // For a child window the HMENU argument carries the control id, hence the cast of chat_input.
    input_ = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 20, window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(main_ids::chat_input)), nullptr, nullptr);
    dialog_.window = window_;
    host_main_dialog = &dialog_;
    set_gui_log_off();
    orx::chat::clear_debug_filters();
  }

  void TearDown() override {
    // The observer goes before the dialog is detached, so that a late log line is not passed on to
    // a dialog being taken down.
    vora::set_log_observer(nullptr);
    orx::chat::clear_debug_filters();
    host_main_dialog = nullptr;
    // dialog_ is declared before site_ and so is destroyed after it. Without this reset the plugin
    // host would outlive the site it refers to.
    dialog_.plugins.reset();
    dialog_.window = nullptr;
    // Destroying the parent takes the child input_ with it.
    DestroyWindow(window_);
  }

  // The chord typed into the chat input, and every message it makes handed
  // through the dialog's pre-translation as its loop would.
  void type_chord(const std::string& keys) {
    // The command is "chord", the window handle in decimal and the key codes joined by plus signs.
    // A failed ASSERT leaves this helper but not the calling test.
    const std::string answer =
        orx::platform::user::automation::answer("chord " + std::to_string(reinterpret_cast<intptr_t>(input_)) + " " + keys);
    ASSERT_EQ(answer.rfind("OK", 0), 0u) << answer;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // True means the dialog consumed the message; the rest must still be translated and
      // dispatched, or the edit control would not see its keys.
      if (!dialog_.pre_translate_message(&message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }

  // The status lines queued since the last look, without their mark.
  std::vector<std::string> lines() {
    std::vector<std::string> taken;
    vora::cs_guard guard(&dialog_.chat_lock);
    // The mark is three bytes long, and substr throws on a line shorter than that.
    for (const std::string& line : dialog_.chat_queue) taken.push_back(line.substr(3));
    dialog_.chat_queue.clear();
    return taken;
  }

  std::string input_text() {
    char16_t text[600] = {};
    GetWindowTextW(input_, text, 599);
    return kstd::wide_to_utf8(text);
  }

  CORXDialog dialog_{executable_role::client};
  std::unique_ptr<main_dialog_site> site_;
  HWND window_ = nullptr, input_ = nullptr;
};

// Decimal virtual-key codes: 17 is Ctrl, 16 is Shift and 68 is D; 70 below is F.
constexpr const char* ctrl_shift_d = "17+16+68";
constexpr const char* ctrl_shift_f = "17+16+70";

TEST_F(DebugConsole, CtrlShiftDSendsTheLibraryLogToTheChat) {
  type_chord(ctrl_shift_d);
  EXPECT_EQ(lines(), std::vector<std::string>{"vora debug mode enabled"});
  test_log.log("after the switch %1%", 7);
  // Nothing is pumped after the log call, so the line must already be queued when log returns.
  const std::vector<std::string> logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("[C] ", 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("after the switch 7"), std::string::npos) << logged[0];
}

TEST_F(DebugConsole, OnlyBothModifiersOpenTheConsole) {
  for (const char* keys : {"68", "17+68", "16+68", "18+17+16+70" /* Alt makes it a system key */}) {
    SCOPED_TRACE(keys);
    type_chord(keys);
    EXPECT_EQ(lines(), std::vector<std::string>{});
  }
  // Shows that none of the chords switched debug mode on unnoticed: a logged line still does not
  // reach the chat.
  test_log.log("no observer yet");
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(DebugConsole, CtrlShiftFTakesTheInputAsAFilterAndAnEmptyInputClearsThem) {
  type_chord(ctrl_shift_d);
  // Drops the "debug mode enabled" line so that the next look holds just the filter messages.
  lines();
  SetWindowTextW(input_, u"rptSSL");
  type_chord(ctrl_shift_f);
  SetWindowTextW(input_, u"mux");
  type_chord(ctrl_shift_f);
  EXPECT_EQ(lines(), (std::vector<std::string>{"filter added: [rptSSL]", "filter added: [mux]"}));
  EXPECT_EQ(input_text(), "");

  // A line passes if it contains at least one filter: this one matches "mux", the third matches
  // "rptSSL", and the second matches neither and is dropped.
  test_log.log("the mux is up");
  test_log.log("an unrelated line");
  test_log.log("rptSSL handshake");
  const std::vector<std::string> filtered = lines();
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_NE(filtered[0].find("the mux is up"), std::string::npos);
  EXPECT_NE(filtered[1].find("rptSSL handshake"), std::string::npos);

  type_chord(ctrl_shift_f);  // the input is empty now
  EXPECT_EQ(lines(), std::vector<std::string>{"filters cleared"});
  test_log.log("an unrelated line");
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(DebugConsole, AFilterIsAtMost512Bytes) {
  // 600 ASCII characters are one UTF-8 byte each, so 88 are cut off. Debug mode is off here, yet
  // the filter chord still answers.
  SetWindowTextW(input_, std::u16string(600, u'x').c_str());
  type_chord(ctrl_shift_f);
  EXPECT_EQ(lines(), std::vector<std::string>{"filter added: [" + std::string(512, 'x') + "]"});
}

TEST_F(DebugConsole, TheWatchdogsCloseToTheThreadClosesWithoutAQuestion) {
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_CLOSE, 0, 0));
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  // A thread message has no window, so DispatchMessageW would deliver it nowhere; pre-translation
  // must consume it and post SC_CLOSE to the main window instead.
  EXPECT_TRUE(dialog_.pre_translate_message(&message));
  EXPECT_EQ(dialog_.ask_questions, 0);
  ASSERT_TRUE(PeekMessageW(&message, window_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(SC_CLOSE));
}

// A right click's menu: each item as "id text" while it is tracked (then it
// is cancelled); nothing when no menu was shown.
class ChatMenu : public DebugConsole {
 protected:
  // show_chat_menu blocks while its menu is tracked, so a second thread polls for the items,
  // copies them and cancels the menu, which lets the call return. If no menu appears, the call
  // returns by itself and done ends the polling. shown needs no lock because it is read after the
  // join.
  std::vector<std::string> menu_of(int control_id) {
    namespace tracking = orx::platform::user::menu_tracking;
    std::optional<std::vector<tracking::shown_item>> shown;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done) {
        if ((shown = tracking::current_items())) {
          tracking::cancel();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    dialog_.show_chat_menu(static_cast<WPARAM>(control_id), MAKELPARAM(40, 50));
    done = true;
    reader.join();
    std::vector<std::string> items;
    if (shown) {
      for (const auto& item : *shown) items.push_back(std::to_string(item.id) + " " + kstd::wide_to_utf8(item.text));
    }
    return items;
  }
};

TEST_F(ChatMenu, EachControlsMenuByRoleAndPeer) {
  struct menu_case {
    bool is_client;
    bool old_peer;
    int control_id;
    std::vector<std::string> items;
  };
  const std::vector<menu_case> cases = {
      {true, false, main_ids::chat_pane, {"110 Clear", "111 Copy"}},
      {false, true, main_ids::chat_pane, {"110 Clear", "111 Copy"}},
      {false, false, main_ids::send_button, {"121 Send to the server log"}},
      {false, true, main_ids::send_button, {}},
      {true, false, main_ids::send_button, {}},
      // No plugin registered a menu for the plugin buttons.
      {false, false, main_ids::desktop_button, {}},
      {false, false, main_ids::file_transfer_button, {}},
      {true, false, main_ids::settings_button, {}},  // no main menu yet
      {true, false, main_ids::code_field, {}},
  };
  for (const menu_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.control_id) + (c.is_client ? " client" : " desk") + (c.old_peer ? " old" : ""));
    // One dialog serves all the cases, so both flags are set anew each time; the send button's
    // menu needs a desk with a peer that is not old.
    dialog_.is_client = c.is_client;
    dialog_.old_peer = c.old_peer;
    EXPECT_EQ(menu_of(c.control_id), c.items);
  }
}

TEST_F(ChatMenu, TheSettingsButtonsShowTheMainMenu) {
  dialog_.main_menu = std::make_unique<orx_MENU>(CreatePopupMenu());
  AppendMenuW(dialog_.main_menu->menu, MF_STRING, 4711, u"Settings...");
  // Both settings buttons, before and after connecting, must lead to the same menu.
  for (int id : {main_ids::settings_button, main_ids::settings_button_connected}) {
    EXPECT_EQ(menu_of(id), std::vector<std::string>{"4711 Settings..."}) << id;
  }
  // A main menu without items is not shown.
  dialog_.main_menu = std::make_unique<orx_MENU>(CreatePopupMenu());
  EXPECT_EQ(menu_of(main_ids::settings_button), std::vector<std::string>{});
}

}  // namespace
