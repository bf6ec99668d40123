/*
 * Checks message boxes at three levels: the functions that turn type flags into buttons, default,
 * Escape answer and icon; the dialog template built from them; and real boxes shown by MessageBoxW
 * and MessageBoxA. A real box blocks the calling thread until it is answered, so the answer has to
 * be arranged first, either by a CBT hook on the same thread or by a second thread that uses the
 * automation interface. The answering hook shares a thread-local script with the test, which sets
 * it before the box opens and reads the recorded facts after the box returns.
 */
#include "platform/user/dialog_message_box.h"
#include "platform/user/dialog_template.h"
#include "tests/platform/support/dialog_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace orx::platform;

// Reduces the buttons to their ids in the order given, so one comparison covers both the set and
// the order.
std::vector<int> ids(UINT type) {
  std::vector<int> out;
  for (const auto& b : message_box_buttons(type)) out.push_back(b.id);
  return out;
}

TEST(MessageBoxTest, ButtonSetsDefaultsAndEscapeAnswers) {
  struct row {
    UINT type;
    std::vector<int> buttons;
    // Zero means that Escape has no answer, as for the pair 6 and 7, which has no cancel button. A
    // box with button 1 alone answers Escape with 1.
    int escape;
  };
  const row rows[] = {
      {0x0, {1}, 1},       {0x1, {1, 2}, 2},    {0x2, {3, 4, 5}, 0},
      {0x3, {6, 7, 2}, 2}, {0x4, {6, 7}, 0},    {0x5, {4, 2}, 2},
      {0xE, {1}, 1},  // unknown: OK alone
  };
  for (const row& r : rows) {
    EXPECT_EQ(ids(r.type), r.buttons) << r.type;
    EXPECT_EQ(message_box_escape_answer(r.type), r.escape) << r.type;
  }
  // The result is a zero-based position among the buttons, not an id. For 0x4 there are two
  // buttons, so 0x100 gives position 1, while 0x200 asks for position 2 and falls back to 0. For
  // 0x3 there are three, so position 2 stands.
  EXPECT_EQ(message_box_default_button(0x4 | 0x100), 1u);  // MB_YESNO | MB_DEFBUTTON2
  EXPECT_EQ(message_box_default_button(0x4 | 0x200), 0u);  // no third button
  EXPECT_EQ(message_box_default_button(0x3 | 0x200), 2u);
}

TEST(MessageBoxTest, IconsAreTheStockIcons) {
  EXPECT_EQ(message_box_icon(0x10), 32513);
  EXPECT_EQ(message_box_icon(0x20), 32514);
  EXPECT_EQ(message_box_icon(0x30), 32515);
  EXPECT_EQ(message_box_icon(0x40), 32516);
  // A type with only button bits has no icon, which is reported as 0.
  EXPECT_EQ(message_box_icon(0x01), 0);
}

TEST(MessageBoxTest, TheTemplateHoldsTextIconAndButtonsInsideTheDialog) {
  const UINT type = 0x3 | 0x20 | 0x100 | 0x40000 | 0x10000;  // YESNOCANCEL, question, 2nd default, topmost, foreground
  auto bytes = message_box_template(u"Save changes?", u"Editor", type, SIZE{90, 16});
  auto dialog = parse_dialog_template(bytes.data(), bytes.size());
  // Asserted rather than expected, because the lines below dereference the result; the item count
  // is asserted for the same reason before the items are indexed.
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, u"Editor");
  EXPECT_TRUE(dialog->style & 0x200);    // DS_SETFOREGROUND
  EXPECT_TRUE(dialog->ex_style & 0x8);   // WS_EX_TOPMOST
  EXPECT_EQ(dialog->window_class.form, template_name::kind::none);  // "#32770"
  ASSERT_EQ(dialog->items.size(), 5u);
  EXPECT_EQ(dialog->items[0].id, message_box_icon_id);
  // The icon item carries its icon as an ordinal title, the same 32514 that message_box_icon gives
  // for 0x20.
  EXPECT_EQ(dialog->items[0].title.ordinal, 32514);
  EXPECT_EQ(dialog->items[1].id, message_box_text_id);
  EXPECT_EQ(dialog->items[1].title.text, u"Save changes?");
  std::vector<DWORD> button_ids;
  for (size_t i = 2; i < 5; ++i) {
    const auto& b = dialog->items[i];
    button_ids.push_back(b.id);
    EXPECT_EQ(item_class_name(b.window_class), u"Button");
    // The low four bits hold the button kind. Comparing two conditions also proves that the other
    // buttons are not marked as default; items 0 and 1 are icon and text, so i == 3 is the second
    // button, as 0x100 asks.
    EXPECT_EQ((b.style & 0xF) == 1, i == 3) << i;  // BS_DEFPUSHBUTTON on the second
    EXPECT_GE(b.x, 0);
    EXPECT_LE(b.x + b.cx, dialog->cx);
    EXPECT_LE(b.y + b.cy, dialog->cy);
    EXPECT_GE(b.y, dialog->items[1].y + dialog->items[1].cy);  // below the text
  }
  EXPECT_EQ(button_ids, (std::vector<DWORD>{6, 7, 2}));
  EXPECT_LE(dialog->items[1].x + dialog->items[1].cx, dialog->cx);
}

TEST(MessageBoxTest, AHugeTextStillGivesAValidTemplate) {
  // A dialog template stores sizes as 16-bit signed numbers. Cut down to that width, 100000 would
  // become -31072, so the size has to be limited before it is written. Type 0 has no icon, which
  // leaves two items: the text and one button.
  auto bytes = message_box_template(std::u16string(5000, u'x'), u"", 0, SIZE{100000, 100000});
  auto dialog = parse_dialog_template(bytes.data(), bytes.size());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->items.size(), 2u);
  EXPECT_GT(dialog->cx, 0);
  EXPECT_GT(dialog->cy, 0);
}

}  // namespace

#include <windows.h>

namespace {

// A CBT hook answers the message box when it is activated, with the commands
// queued for the test row.
struct hook_script {
  std::vector<int> commands;
  // Doubles as the mark that the script is used up: the hook acts only while this is null.
  HWND activated = nullptr;
  std::u16string activated_class;
  RECT rect{};  // where the box was when it was activated
  HICON icon = nullptr;
};
// While this is null the answering hook records nothing and only passes the event on.
thread_local hook_script* script = nullptr;


// Runs inside the activation, on the thread that shows the box. It must record everything here, as
// the window is gone when MessageBoxW returns. The result of the next hook is passed back because
// a nonzero answer would prevent the activation.
LRESULT CALLBACK answering_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && script && !script->activated) {
    auto window = reinterpret_cast<HWND>(wparam);
    char16_t name[32] = {};
    GetClassNameW(window, name, 32);
    script->activated = window;
    script->activated_class = name;
    GetWindowRect(window, &script->rect);
    script->icon = reinterpret_cast<HICON>(SendDlgItemMessageW(window, message_box_icon_id, STM_GETICON, 0, 0));
    // Posted, not sent, so the commands wait in the queue and are taken in order by the box's own
    // loop. For the MB_YESNO row, IDCANCEL and IDOK come first and must leave the box open until
    // IDNO arrives.
    for (int id : script->commands) PostMessageW(window, WM_COMMAND, MAKELONG(id, BN_CLICKED), 0);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(MessageBoxDialogTest, EachButtonSetAnswersWithThePressedButton) {
  struct row {
    UINT type;
    std::vector<int> commands;
    int answer;
  };
  const row rows[] = {
      {MB_OK, {IDOK}, IDOK},
      {MB_OK, {IDCANCEL}, IDOK},  // Escape in a box with OK alone
      {MB_OKCANCEL, {IDCANCEL}, IDCANCEL},
      {MB_YESNO, {IDCANCEL, IDOK, IDNO}, IDNO},  // neither Escape nor a foreign id ends it
      {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES}, IDYES},
      {MB_RETRYCANCEL | MB_TOPMOST | MB_SETFOREGROUND, {IDRETRY}, IDRETRY},
  };
  HHOOK hook = SetWindowsHookExW(WH_CBT, answering_hook, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  for (const row& r : rows) {
    hook_script s{r.commands, nullptr, {}};
    script = &s;
    orx::test::quit_guard guard;
    EXPECT_EQ(MessageBoxW(nullptr, u"Question?", u"Title", r.type), r.answer) << r.type;
    EXPECT_NE(s.activated, nullptr);
    EXPECT_EQ(s.activated_class, u"#32770");
    EXPECT_FALSE(IsWindow(s.activated));  // gone once answered
  }
  // A new script is needed, since the hook ignores one whose window is already recorded.
  hook_script s{{IDOK}, nullptr, {}};
  script = &s;
  {
    orx::test::quit_guard guard;
    EXPECT_EQ(MessageBoxA(nullptr, "narrow", nullptr, MB_OK), IDOK);
  }
  script = nullptr;
  UnhookWindowsHookEx(hook);
}

}  // namespace

#include "platform/user/automation.h"
#include "platform/user/dialog_placement.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace {

using orx::platform::user::automation::answer;

// The rows of an automation answer (between "OK" and "END"), split at tabs.
std::vector<std::vector<std::string>> answer_rows(const std::string& reply) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(reply);
  std::string line;
  while (std::getline(lines, line)) {
    // The framing lines carry no data. Reading cells this way yields nothing after a final tab, so
    // a row with an empty last cell comes out one field short; callers check the size before they
    // index.
    if (line == "OK" || line == "END") continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// What the automation client saw of one message box and did with it.
struct automation_run {
  // Written by the driver thread and read by the test only after join, so it needs no lock.
  std::vector<int> listed_buttons;
  bool clicked = false;
  bool found = false;
};

// Finds the shown box by its caption, lists its buttons and clicks the one
// with `button_id`, all through the automation interface. Every wait is
// bounded: when the box does not show or does not go, the dialog thread's
// loop is ended with WM_QUIT.
void drive_message_box(const std::string& caption, int button_id, DWORD dialog_thread, automation_run& run) {
  using namespace std::chrono_literals;
  // The window as the interface names it, kept as text so it can be put back into later commands
  // unchanged.
  std::string box;
  // Up to 400 rounds with a 5 ms pause give the box about two seconds to appear.
  for (int i = 0; i < 400 && box.empty(); ++i) {
    for (const auto& row : answer_rows(answer("windows")))
      if (row.size() >= 5 && row[1] == "#32770" && row[2] == caption && row[4] == "1") box = row[0];
    if (box.empty()) std::this_thread::sleep_for(5ms);
  }
  run.found = !box.empty();
  if (run.found) {
    std::string target;
    for (const auto& row : answer_rows(answer("children " + box))) {
      // Column 0 is the control id, column 1 the name that the click command takes, column 2 the
      // class. The class test drops the icon and the text.
      if (row.size() < 3 || row[2] != "Button") continue;
      run.listed_buttons.push_back(std::stoi(row[0]));
      if (std::stoi(row[0]) == button_id) target = row[1];
    }
    // Without a matching button, clicked stays false, the wait below is skipped and control falls
    // through to WM_QUIT.
    if (!target.empty()) run.clicked = answer("click " + target) == "OK\nEND\n";
    for (int i = 0; i < 400 && run.clicked; ++i) {
      // Returning here skips the WM_QUIT, so a box that was answered normally leaves no quit
      // message behind.
      if (answer("windows").find(box + "\t#32770") == std::string::npos) return;  // answered and gone
      std::this_thread::sleep_for(5ms);
    }
  }
  PostThreadMessageW(dialog_thread, WM_QUIT, 0, 0);
}

TEST(MessageBoxDialogTest, EachButtonIsPressedThroughTheAutomationInterface) {
  HHOOK hook = SetWindowsHookExW(WH_CBT, answering_hook, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  int n = 0;
  for (UINT type : {MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL, MB_RETRYCANCEL}) {
    std::vector<int> expected_buttons;
    for (const auto& b : message_box_buttons(type)) expected_buttons.push_back(b.id);
    for (int button : expected_buttons) {
      // A new number for each box keeps the driver from matching an earlier one. The caption is
      // plain ASCII, so copying it char by char widens it correctly.
      std::string caption = "Automation " + std::to_string(++n);
      std::u16string wide_caption(caption.begin(), caption.end());
      // No commands, so the hook only records and the answer can come from the driver alone.
      hook_script s{{}, nullptr, {}};
      script = &s;
      automation_run run;
      // Must start before MessageBoxW, which blocks this thread. GetCurrentThreadId is evaluated
      // here, on the test's thread, so the driver knows which loop to end.
      std::thread driver(drive_message_box, caption, button, GetCurrentThreadId(), std::ref(run));
      int result = MessageBoxW(nullptr, u"Which one?", wide_caption.c_str(), type | MB_ICONQUESTION);
      driver.join();
      MSG quit;
      // Removes a WM_QUIT the driver may have posted after the box had closed; left in the queue,
      // it would end the next box's loop at once. After join no further one can arrive.
      while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
      }
      script = nullptr;
      EXPECT_TRUE(run.found) << caption;
      EXPECT_EQ(run.listed_buttons, expected_buttons) << caption;
      EXPECT_TRUE(run.clicked) << caption;
      EXPECT_EQ(result, button) << caption;
      EXPECT_EQ(s.activated_class, u"#32770") << caption;  // the CBT hook saw it activated
    }
  }
  UnhookWindowsHookEx(hook);
}

TEST(MessageBoxDialogTest, TheBoxIsCentredOnItsOwnerWithItsIcon) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"orx-test-box-owner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"orx-test-box-owner", u"owner", WS_POPUP | WS_VISIBLE, 40, 30, 500, 400, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  HHOOK hook = SetWindowsHookExW(WH_CBT, answering_hook, nullptr, GetCurrentThreadId());
  hook_script s{{IDOK}, nullptr, {}};
  script = &s;
  orx::test::quit_guard guard;
  EXPECT_EQ(MessageBoxW(owner, u"Centred?", u"Owner", MB_OK | MB_ICONEXCLAMATION), IDOK);
  script = nullptr;
  UnhookWindowsHookEx(hook);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT owner_rect{};
  GetWindowRect(owner, &owner_rect);
  // The box's size depends on font and text, so the expected place is computed from its recorded
  // rectangle with centered_rect.
  RECT expected = centered_rect(s.rect, owner_rect, work);
  EXPECT_EQ(s.rect.left, expected.left);
  EXPECT_EQ(s.rect.top, expected.top);
  // Fails on the zero rectangle that remains if the hook never ran.
  EXPECT_NE(s.rect.left, 0);
  // Stock icons are shared, so loading the same one again gives the same handle and the handles
  // can be compared.
  EXPECT_EQ(s.icon, LoadIconA(nullptr, IDI_EXCLAMATION));
  DestroyWindow(owner);
}

}  // namespace

namespace {

// Posts Enter to the box itself, not to a button, so the box's loop has to translate the key into
// its default button. It needs no script.
LRESULT CALLBACK enter_pressing_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) PostMessageW(reinterpret_cast<HWND>(wparam), WM_KEYDOWN, VK_RETURN, 0);
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(MessageBoxDialogTest, EnterAnswersWithTheDefaultButton) {
  struct row {
    UINT type;
    int answer;
  };
  // The answer follows from the default position: MB_YESNO with MB_DEFBUTTON2 picks the second of
  // Yes and No, so IDNO. Without a default flag the first button answers.
  const row rows[] = {
      {MB_OKCANCEL, IDOK},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
  };
  HHOOK hook = SetWindowsHookExW(WH_CBT, enter_pressing_hook, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  for (const row& r : rows) {
    orx::test::quit_guard guard;
    EXPECT_EQ(MessageBoxW(nullptr, u"Enter?", u"Default", r.type), r.answer) << r.type;
  }
  UnhookWindowsHookEx(hook);
}

}  // namespace
