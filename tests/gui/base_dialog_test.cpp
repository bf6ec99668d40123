/*
 * Runs real dialogs on the test's thread and checks how their message loop starts, routes messages
 * and ends. A typical test gives at_init a script that posts a message; the loop then picks it up,
 * a handler sets end_code, and run returns that code for comparison. Further tests cover parent
 * enabling, nested loops, thread messages, window centring and dialogs created from a registered
 * resource. Tests share the thread's message queue and the main dialog pointer, so a test that
 * leaves something in either has to clear it.
 */
#include "client/gui/base-dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "client/gui/gui-log.h"
#include "tests/gui/support/test_dialogs.h"
#include "tests/support/temp_folder.h"
#include "platform/kernel/resource_table.h"

namespace {

using orx::test::edit_id;

// A dialog whose start-up and commands the test scripts.
class scripted_dialog : public CBaseDialog {
 public:
  explicit scripted_dialog(HWND parent = nullptr) : CBaseDialog(0, parent) {}

  // Called from on_init, before the loop runs. Scripts therefore post their messages, which wait
  // in the queue until the loop fetches them.
  std::function<void(scripted_dialog&)> at_init;
  std::function<void(scripted_dialog&, WPARAM)> at_command;
  // Counts the messages offered to pre_translate_message; 0 after a run means that the loop
  // handled none.
  int pre_translated = 0;
  int thread_messages = 0;
  bool destroyed = false;
  // Holds the state at the last message seen, and stays true when the dialog has no parent.
  bool parent_enabled_while_running = true;

  // A dialog that the test fails to end stops by itself after 10 s.
  static constexpr UINT_PTR watchdog_timer = 999;
  // Differs from each code the tests expect, so a dialog that hangs shows up as a failed
  // comparison.
  static constexpr int watchdog_code = -99;
  void on_timer(WPARAM timer_id) override {
    if (timer_id == watchdog_timer) end_code = watchdog_code;
  }

  bool on_init() override {
    // Started before the script, so the script may already end or disturb the dialog without
    // losing the time limit.
    SetTimer(window, watchdog_timer, 10000, nullptr);
    if (at_init) at_init(*this);
    return true;
  }
  void on_destroy() override { destroyed = true; }
  WPARAM on_command(WPARAM command) override {
    // The script goes first and the base class still sees the command, so a code set here has to
    // survive the base handling.
    if (at_command) at_command(*this, command);
    return CBaseDialog::on_command(command);
  }
  bool pre_translate_message(MSG* msg) override {
    ++pre_translated;
    if (parent) parent_enabled_while_running = IsWindowEnabled(parent);
    // A thread message has no window, so DispatchMessage could not deliver it to a window
    // procedure; this hook is where it can be seen.
    if (msg->hwnd == nullptr && msg->message == WM_APP + 1) ++thread_messages;
    return CBaseDialog::pre_translate_message(msg);
  }

  // The template object lives until run returns, so it outlasts the dialog built from it.
  int run_template() {
    CDialogTemplate t;
    orx::test::fill_edit_ok_cancel(t);
    return run(t.build());
  }
};

// One way of ending: at_init posts the trigger, and expected is what run must return for it.
struct end_case {
  const char* name;
  std::function<void(scripted_dialog&)> at_init;
  int expected;
};

class EndCodes : public ::testing::TestWithParam<end_case> {};

TEST_P(EndCodes, OfEachWayOfEnding) {
  scripted_dialog dialog;
  dialog.at_init = GetParam().at_init;
  // Only 3002 sets a code here; the other rows depend on the base class alone.
  dialog.at_command = [](scripted_dialog& d, WPARAM command) {
    if (command == 3002) d.end_code = 9;
  };
  EXPECT_EQ(dialog.run_template(), GetParam().expected);
  // Whatever ended the loop, the window must be gone and its handle cleared by the time run
  // returns.
  EXPECT_TRUE(dialog.destroyed);
  EXPECT_EQ(dialog.window, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndCodes,
    ::testing::Values(
        end_case{"OkButton",
                 [](scripted_dialog& d) { PostMessageW(GetDlgItem(d.window, IDOK), BM_CLICK, 0, 0); }, 1},
        end_case{"CancelCommand", [](scripted_dialog& d) { PostMessageW(d.window, WM_COMMAND, IDCANCEL, 0); }, 2},
        end_case{"Close", [](scripted_dialog& d) { PostMessageW(d.window, WM_CLOSE, 0, 0); }, 2},
        end_case{"EscapeInTheEdit",
                 [](scripted_dialog& d) {
                   // The key goes to the edit, not to the dialog, so the loop itself has to turn
                   // Escape into a cancel, which gives 2.
                   SetFocus(GetDlgItem(d.window, edit_id));
                   PostMessageW(GetDlgItem(d.window, edit_id), WM_KEYDOWN, VK_ESCAPE, 0);
                 },
                 2},
        end_case{"DerivedCommandSetsItsOwnCode",
                 [](scripted_dialog& d) { PostMessageW(d.window, WM_COMMAND, 3002, 0); }, 9},
        end_case{"OtherCommandsAreIgnored",
                 [](scripted_dialog& d) {
                   PostMessageW(d.window, WM_COMMAND, 77, 0);
                   // MAKEWPARAM(IDOK, 1) is 0x10001, or 65537: the low word is IDOK but the whole
                   // value is not.
                   PostMessageW(d.window, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0);  // not exactly 1
                   // The plain IDOK comes last and gives the loop its regular end with 1.
                   PostMessageW(d.window, WM_COMMAND, IDOK, 0);
                 },
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BaseDialog, OnInitSettingTheCodeNeverEntersTheLoop) {
  scripted_dialog dialog;
  // The posted IDOK would give 1 if the loop ran; the result 5 and a count of 0 show that the code
  // set in on_init came first.
  dialog.at_init = [](scripted_dialog& d) {
    PostMessageW(d.window, WM_COMMAND, IDOK, 0);
    d.end_code = 5;
  };
  EXPECT_EQ(dialog.run_template(), 5);
  EXPECT_EQ(dialog.pre_translated, 0);
  EXPECT_TRUE(dialog.destroyed);
  MSG left{};
  // Empties the queue, so that nothing posted here reaches the loop of a later test.
  while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(BaseDialog, NoTemplateAndAnUnknownClassEndCancelledAndTheFailureIsLogged) {
  orx::test::temp_folder folder;
  // The log goes to a temporary folder, so its text can be checked below.
  ASSERT_TRUE(rotate_gui_log_file(folder / "gui.log", ""));
  scripted_dialog nothing;
  EXPECT_EQ(nothing.run(nullptr), 2);

  CDialogTemplate t;
  // The template itself is well formed. Without DS_NOFAILCREATE, one item of an unregistered class
  // makes the creation of the whole dialog fail.
  t.set_header(WS_POPUP, 0, 0, 0, 50, 50);
  t.add_item(0, 0, 10, 10, 5, WS_CHILD | WS_VISIBLE, "NoSuchClass", "", 0);
  scripted_dialog unknown;
  EXPECT_EQ(unknown.run(t.build()), 2);
  // Logging stops before the file is read and before the temporary folder goes out of scope.
  set_gui_log_off();
  std::string log = orx::test::read_binary_file(folder / "gui.log");
  EXPECT_NE(log.find("could not be created: "), std::string::npos) << log;
  EXPECT_NE(log.find("class"), std::string::npos) << log;
}

struct parent_case {
  const char* name;
  bool desktop;
  bool disabled_before;
};

class ParentEnabling : public ::testing::TestWithParam<parent_case> {};

// The parent must get back the state it had, not simply be enabled: a parent disabled beforehand
// is still disabled afterwards.
TEST_P(ParentEnabling, DisabledWhileRunningAndGivenBackAsItWas) {
  const parent_case& c = GetParam();
  HWND own_parent = c.desktop ? nullptr : orx::test::plain_window();
  HWND parent = c.desktop ? GetDesktopWindow() : own_parent;
  if (c.disabled_before) EnableWindow(parent, FALSE);
  scripted_dialog dialog(parent);
  dialog.at_init = [](scripted_dialog& d) { PostMessageW(d.window, WM_COMMAND, IDOK, 0); };
  EXPECT_EQ(dialog.run_template(), 1);
  // An own parent reads as disabled during the loop (false), while the desktop must stay enabled
  // (true).
  EXPECT_EQ(dialog.parent_enabled_while_running, c.desktop);
  EXPECT_EQ(IsWindowEnabled(parent) != FALSE, !c.disabled_before);
  if (own_parent) {
    // Activation is expected to return only to a parent that is enabled again; a disabled one is
    // left out of the check.
    if (!c.disabled_before) {
      EXPECT_EQ(GetActiveWindow(), own_parent);
    }
    DestroyWindow(own_parent);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ParentEnabling,
                         ::testing::Values(parent_case{"Enabled", false, false},
                                           parent_case{"AlreadyDisabled", false, true},
                                           parent_case{"Desktop", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// WM_QUIT is taken by the inner loop, which ends with 0 and passes it on; the outer loop does the
// same. The message must then still be in the queue with its value 42.
TEST(BaseDialog, QuitInANestedDialogEndsBothAndIsPassedOn) {
  scripted_dialog outer;
  scripted_dialog inner(nullptr);
  // Starts at -1, so the 0 checked below can only come from a nested run that returned.
  int inner_code = -1;
  outer.at_init = [&](scripted_dialog& o) {
    // Set here because the outer window does not exist before its on_init.
    inner.parent = o.window;
    inner.at_init = [](scripted_dialog&) { PostQuitMessage(42); };
    // Runs the nested loop from the outer loop, as a command handler would.
    PostMessageW(o.window, WM_COMMAND, 3000, 0);
  };
  outer.at_command = [&](scripted_dialog&, WPARAM command) {
    if (command == 3000) inner_code = inner.run_template();
  };
  EXPECT_EQ(outer.run_template(), 0);
  EXPECT_EQ(inner_code, 0);
  MSG quit{};
  // PM_REMOVE also takes the quit message out of the queue; left there, it would end the next
  // test's loop at once.
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 42u);
  EXPECT_TRUE(IsWindowEnabled(inner.parent) == FALSE || !IsWindow(inner.parent));
}

// A hidden dialog standing for the application's main dialog.
class hidden_main : public scripted_dialog {
 public:
  // Replaces the scripted start, so this dialog has neither script nor watchdog timer; no loop is
  // run for it.
  bool on_init() override { return false; }
};

HWND create_hidden_main(hidden_main& main) {
  CDialogTemplate t;
  orx::test::fill_edit_ok_cancel(t, "main");
  // Creates a modeless dialog without run. The object travels as the creation parameter to
  // base_dialog_proc, so it has to outlive the window.
  return CreateDialogIndirectParamW(nullptr, t.build(), nullptr, base_dialog_proc, reinterpret_cast<LPARAM>(&main));
}

TEST(BaseDialog, ThreadMessagesGoToTheMainDialogOnItsThreadOnly) {
  hidden_main main;
  ASSERT_NE(create_hidden_main(main), nullptr);
  set_main_dialog_instance(&main);

  scripted_dialog here;
  here.at_init = [](scripted_dialog& d) {
    // Posted before IDOK, so the loop meets the thread message while it is still running.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
    PostMessageW(d.window, WM_COMMAND, IDOK, 0);
  };
  EXPECT_EQ(here.run_template(), 1);
  // The loop belongs to "here", yet the registered main dialog's hook gets the message, and gets
  // it once.
  EXPECT_EQ(main.thread_messages, 1);
  EXPECT_EQ(here.thread_messages, 0);

  // A worker thread's dialog keeps its thread messages: the main dialog is
  // not called on a thread that is not its own.
  scripted_dialog worker_dialog;
  worker_dialog.at_init = [](scripted_dialog& d) {
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
    PostMessageW(d.window, WM_COMMAND, IDOK, 0);
  };
  int worker_code = -1;
  std::thread worker([&] { worker_code = worker_dialog.run_template(); });
  // The join makes the worker's plain variables readable here without a lock.
  worker.join();
  EXPECT_EQ(worker_code, 1);
  EXPECT_EQ(worker_dialog.thread_messages, 1);
  EXPECT_EQ(main.thread_messages, 1);

  // Cleared before the object goes out of scope, so that no later dialog's loop calls a dead main
  // dialog.
  set_main_dialog_instance(nullptr);
  DestroyWindow(main.window);
  EXPECT_EQ(main.window, nullptr);
}

TEST(BaseDialog, AWindowDestroyedFromOutsideEndsTheLoopAsClosed) {
  scripted_dialog dialog;
  dialog.at_init = [](scripted_dialog& d) { PostMessageW(d.window, WM_COMMAND, 3001, 0); };
  dialog.at_command = [](scripted_dialog& d, WPARAM command) {
    // Destroys the window without setting end_code; the loop has to notice this by itself and
    // return 2, as for a close.
    if (command == 3001) DestroyWindow(d.window);
  };
  EXPECT_EQ(dialog.run_template(), 2);
}

TEST(CenterWindow, OnTheReferenceAndInsideTheWorkArea) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  HWND reference = orx::test::plain_window();
  SetWindowPos(reference, nullptr, 100, 100, 301, 201, SWP_NOZORDER);
  HWND window = orx::test::plain_window(u"moved");
  SetWindowPos(window, nullptr, 0, 0, 101, 51, SWP_NOZORDER);

  center_window(window, reference);
  RECT placed{};
  GetWindowRect(window, &placed);
  // The reference spans 100 to 401 and 100 to 301. Left is 501 / 2 - 101 / 2 = 250 - 50 = 200, and
  // top is 401 / 2 - 51 / 2 = 200 - 25 = 175.
  EXPECT_EQ(placed.left, (100 + 401) / 2 - 101 / 2);
  EXPECT_EQ(placed.top, (100 + 301) / 2 - 51 / 2);
  EXPECT_EQ(placed.right - placed.left, 101);

  // Near the right edge: clamped to end - size.
  SetWindowPos(reference, nullptr, work.right - 50, 100, 100, 100, SWP_NOZORDER);
  center_window(window, reference);
  GetWindowRect(window, &placed);
  // The reference is centred on work.right, so a width of 101 would reach 51 pixels past the edge
  // without the clamp.
  EXPECT_EQ(placed.right, work.right);

  // Hidden reference: the work area; wider than the work area: its left edge.
  ShowWindow(reference, SW_HIDE);
  SetWindowPos(window, nullptr, 0, 0, work.right - work.left + 200, 51, SWP_NOZORDER | SWP_NOMOVE);
  center_window(window, reference);
  GetWindowRect(window, &placed);
  // A window 200 pixels too wide cannot fit on both sides; the left edge wins, which keeps the
  // start of its title bar visible.
  EXPECT_EQ(placed.left, work.left);
  EXPECT_EQ(placed.top, (work.top + work.bottom) / 2 - 51 / 2);
  DestroyWindow(window);
  DestroyWindow(reference);
}

TEST(OrxMenu, DestroysItsMenu) {
  HMENU menu = CreatePopupMenu();
  { orx_MENU holder(menu); }
  // The inner scope has ended, so the holder's destructor has already run.
  EXPECT_FALSE(IsMenu(menu));
  // A holder without a menu must also be destroyed without trouble.
  orx_MENU empty;
}

}  // namespace

namespace {

constexpr int resource_dialog_id = 4321;

void register_dialog_resource() {
  // The static initialiser registers the resource once per process, however often this is called.
  static bool done = [] {
    // Static because the registration gets a pointer into the built block, which has to stay valid
    // after this function returns.
    static CDialogTemplate t;
    // The title is UTF-8. The literal is split before "e" because e is a hex digit and would
    // otherwise be read as part of the \x9F escape.
    orx::test::fill_edit_ok_cancel(t, "Gr\xC3\xBC\xC3\x9F" "e");
    const DLGTEMPLATE* block = t.build();
    orx::platform::register_resource(nullptr, orx::platform::resource_key(WORD{5}),
                                     orx::platform::resource_key(WORD{resource_dialog_id}),
                                     {reinterpret_cast<const BYTE*>(block), t.built_size()});
    return true;
  }();
  (void)done;
}

class resource_dialog : public CBaseDialog {
 public:
  explicit resource_dialog(int id, HWND parent = nullptr) : CBaseDialog(id, parent) {}
  bool shown_at_init = true;
  // Returns true in this test, which asks for a visible window; create_hidden must keep it hidden
  // all the same.
  bool on_init() override { return shown_at_init; }
};

TEST(BaseDialog, ResourceDialogsAreWideAndCreateHiddenStaysHidden) {
  register_dialog_resource();
  resource_dialog hidden(resource_dialog_id);
  // Returns 0 once the window exists and -1 on failure; no loop is run.
  ASSERT_EQ(hidden.create_hidden(), 0);
  ASSERT_NE(hidden.window, nullptr);
  EXPECT_FALSE(IsWindowVisible(hidden.window));
  char16_t title[32] = {};
  GetWindowTextW(hidden.window, title, 32);
  EXPECT_EQ(std::u16string(title), u"Gr\u00FC\u00DFe");  // the W functions made it
  EXPECT_TRUE(IsWindowUnicode(hidden.window));

  RECT rect{};
  GetWindowRect(GetDlgItem(hidden.window, IDOK), &rect);
  RECT client = rect;
  hidden.screen_to_client_rect(client);
  POINT corner{rect.left, rect.top};
  ScreenToClient(hidden.window, &corner);
  // The corner must match what ScreenToClient gives, and the move to client coordinates must not
  // change the size.
  EXPECT_EQ(client.left, corner.x);
  EXPECT_EQ(client.bottom - client.top, rect.bottom - rect.top);

  // Only the id's low 16 bits name the resource; a missing one fails.
  resource_dialog high_bits(0x10000 + resource_dialog_id);
  EXPECT_EQ(high_bits.create_hidden(), 0);
  resource_dialog missing(4322);
  EXPECT_EQ(missing.create_hidden(), -1);
  resource_dialog none(0);
  EXPECT_EQ(none.create_hidden(), -1);
  // The destructors destroy the hidden windows.
  HWND kept = hidden.window;
  {
    resource_dialog scoped(resource_dialog_id);
    scoped.create_hidden();
    // The handle is copied out, because the object holding it is gone when the window is checked.
    kept = scoped.window;
  }
  EXPECT_FALSE(IsWindow(kept));
}

}  // namespace
