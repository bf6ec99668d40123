// The message box: icons, buttons and answers by flag word, texts from the
// language or shown literally, sizing to the text; and the number pad.
#include <gtest/gtest.h>
#include <windows.h>

#include "client/app/message_box.h"
#include "client/app/num_pad.h"
#include "client/gui/gui-text.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "vora-rpt/core/kstd-text.h"
#include "tests/app/support/app_languages.h"

#include <cstdlib>
#include <functional>
#include <thread>
#include <string>

namespace {

// Gives the control's rectangle in the dialog's client coordinates, so positions can be compared
// between boxes that stand at different places on the screen.
RECT rect_in(HWND dialog, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A skinned button draws its own text (white and bold), not the window's.
std::u16string shown_text(HWND button) {
  // Strips the fixed markup in front of a skinned button's text, so tests can compare the plain
  // words. A button without a skin falls back to its window text.
  skin_button* skinned = skin_button::find(button);
  if (!skinned) return get_window_text_wide(button);
  std::u16string text = skinned->texts()[0];
  const std::u16string push_prefix = u"<b><font color=FFFFFF>";
  return text.starts_with(push_prefix) ? text.substr(push_prefix.size()) : text;
}

// What a box showed once it was initialised.
struct seen_box {
  // The values are copied while the window exists, because the controls can no longer be asked
  // once run has returned.
  HICON icon = nullptr;
  bool icon_visible = false;
  bool cancel_visible = false;
  bool topmost = false;
  std::u16string ok_text, cancel_text, caption, markup;
  RECT text{}, ok{}, cancel{}, window{}, icon_area{};
};

// A message box that records its own look and then answers itself, so that a modal run ends
// without a user.
class probed_box : public CMessageBoxDialog {
 public:
  using CMessageBoxDialog::CMessageBoxDialog;
  std::function<void(HWND)> answer;  // what the user does
  seen_box seen;

  // The base class runs first, since it sets the texts, icon and layout recorded here. The answer
  // comes last, so that nothing it does can change what was seen.
  bool on_init() override {
    bool shown = CMessageBoxDialog::on_init();
    HWND icon = GetDlgItem(window, message_box_icon_id);
    seen.icon = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
    // The style bit is read because IsWindowVisible also depends on the box itself, which need not
    // be on screen yet during initialisation.
    seen.icon_visible = GetWindowLongW(icon, GWL_STYLE) & WS_VISIBLE;
    seen.cancel_visible = GetWindowLongW(GetDlgItem(window, IDCANCEL), GWL_STYLE) & WS_VISIBLE;
    seen.topmost = GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST;
    seen.ok_text = shown_text(GetDlgItem(window, IDOK));
    seen.cancel_text = shown_text(GetDlgItem(window, IDCANCEL));
    seen.caption = get_window_text_wide(window);
    HWND text = GetDlgItem(window, message_box_text_id);
    if (rich_view* view = rich_view::find(text)) seen.markup = view->text();
    seen.text = rect_in(window, text);
    seen.ok = rect_in(window, GetDlgItem(window, IDOK));
    seen.cancel = rect_in(window, GetDlgItem(window, IDCANCEL));
    seen.icon_area = rect_in(window, icon);
    GetWindowRect(window, &seen.window);
    if (answer) answer(window);
    return shown;
  }
};

// Posted, not sent: the command waits in the queue until the box has finished its initialisation
// and runs its message loop.
void press(HWND window, int id) { PostMessageW(window, WM_COMMAND, id, 0); }

class MessageBoxDialog : public ::testing::Test {
 protected:
  void SetUp() override { orx::test::use_shipped_languages(); }
};

struct flag_case {
  const char* name;
  UINT flags;
  std::function<void(HWND)> answer;
  int expected;
  LPCSTR icon;  // null: none shown
  bool cancel_visible;
  bool topmost;
};

class MessageBoxFlags : public MessageBoxDialog, public ::testing::WithParamInterface<flag_case> {};

// Runs a box with the row's flags and checks both its answer and what was seen. The caption and
// markup are the English texts of the two keys and do not vary with the flags.
TEST_P(MessageBoxFlags, ShowIconButtonsAndAnswer) {
  const flag_case& c = GetParam();
  probed_box box(nullptr, "DO_DISCONNECT", "QUESTION", c.flags);
  box.answer = c.answer;
  EXPECT_EQ(box.run(nullptr), c.expected);
  EXPECT_EQ(box.seen.icon_visible, c.icon != nullptr);
  if (c.icon) {
    EXPECT_EQ(box.seen.icon, LoadIconA(nullptr, c.icon));
  }
  EXPECT_EQ(box.seen.cancel_visible, c.cancel_visible);
  EXPECT_EQ(box.seen.topmost, c.topmost);
  EXPECT_EQ(box.seen.caption, u"Question");
  EXPECT_EQ(box.seen.markup, u"Do you want to end the session?");
}

// 0x50004 is MB_YESNO with the topmost and foreground flags; it names no icon, yet the question
// icon is expected. 0x50030 is the exclamation icon with the same two flags. Closing the box
// counts as No for yes/no buttons, but as IDCANCEL for a box with only OK, so a caller can tell it
// from a press of OK.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxFlags,
    ::testing::Values(
        flag_case{"QuestionYes", 0x50004, [](HWND w) { press(w, IDOK); }, IDYES, IDI_QUESTION, true, true},
        flag_case{"QuestionNo", 0x50004, [](HWND w) { press(w, IDCANCEL); }, IDNO, IDI_QUESTION, true, true},
        flag_case{"QuestionClosed", 0x50004, [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, IDNO,
                  IDI_QUESTION, true, true},
        flag_case{"Warning", 0x50030, [](HWND w) { press(w, IDOK); }, IDOK, IDI_EXCLAMATION, false, true},
        flag_case{"WarningClosed", 0x50030, [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }, IDCANCEL,
                  IDI_EXCLAMATION, false, true},
        flag_case{"Information", MB_ICONASTERISK, [](HWND w) { press(w, IDOK); }, IDOK, IDI_ASTERISK, false,
                  false},
        flag_case{"Error", MB_ICONHAND, [](HWND w) { press(w, IDOK); }, IDOK, IDI_HAND, false, false},
        flag_case{"OkCancelQuestion", MB_OKCANCEL | MB_ICONQUESTION, [](HWND w) { press(w, IDCANCEL); },
                  IDCANCEL, IDI_QUESTION, true, false},
        flag_case{"PlainNoIcon", 0, [](HWND w) { press(w, IDOK); }, IDOK, nullptr, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageBoxDialog, YesNoButtonsTakeTheLanguageTextsOfTheirKeys) {
  probed_box box(nullptr, "DO_DISCONNECT", "QUESTION", 0x50004);
  box.answer = [](HWND w) { press(w, IDOK); };
  box.run(nullptr);
  EXPECT_EQ(box.seen.ok_text, u"Yes");
  EXPECT_EQ(box.seen.cancel_text, u"No");
  // The language is switched before the second box is constructed, because the constructor already
  // looks up the texts.
  set_current_language("Deutsch");
  probed_box german(nullptr, "DO_DISCONNECT", "QUESTION", 0x50004);
  german.answer = [](HWND w) { press(w, IDCANCEL); };
  EXPECT_EQ(german.run(nullptr), IDNO);
  EXPECT_EQ(german.seen.ok_text, u"Ja");
  EXPECT_EQ(german.seen.cancel_text, u"Nein");
  EXPECT_EQ(german.seen.caption, u"Frage");
}

// The text is no key of the language file, so it is shown as it stands, with CR LF turned into
// <br> for the rich view.
TEST_F(MessageBoxDialog, AKeyWithoutTextIsShownLiterallyWithItsLineBreaks) {
  probed_box box(nullptr, "Failed to read file \"x.ini\" !\r\nsecond line", nullptr, 0);
  box.answer = [](HWND w) { press(w, IDOK); };
  box.run(nullptr);
  EXPECT_EQ(box.text, u"Failed to read file \"x.ini\" !<br>second line");
  EXPECT_EQ(box.seen.markup, box.text);
  // A language text's own "\n" arrives as CR LF and is shown as a break too.
  CMessageBoxDialog two_lines(nullptr, "DO_CLOSE_DISCONNECT", "QUESTION", 0);
  EXPECT_EQ(two_lines.text, u"A session is running.<br>Do you want to end it and close the program?");
  // "Error" looks like a literal text but is a key with a text of its own, so the sentence from
  // the language file appears.
  CMessageBoxDialog defaults(nullptr, "Error", "ORX Beam Error", 0);
  EXPECT_EQ(defaults.text, u"An error occurred.");
}

TEST_F(MessageBoxDialog, WithoutIconTheTextTakesItsPlaceAndOkIsCentredUnderIt) {
  probed_box box(nullptr, "CONNECTING_DESCRIPTION", nullptr, MB_OK);
  box.answer = [](HWND w) { press(w, IDOK); };
  box.run(nullptr);
  EXPECT_EQ(box.seen.text.left, box.seen.icon_area.left);
  int text_middle = (box.seen.text.left + box.seen.text.right) / 2;
  int ok_middle = (box.seen.ok.left + box.seen.ok.right) / 2;
  // Both middles are rounded down to whole pixels, so they may differ by one even when the button
  // is centred.
  EXPECT_LE(std::abs(text_middle - ok_middle), 1);
  EXPECT_GE(box.seen.ok.top, box.seen.text.bottom);
}

TEST_F(MessageBoxDialog, ALongTextWrapsAt500PixelsAndTheBoxGrowsDownwards) {
  std::string long_text;
  for (int i = 0; i < 120; ++i) long_text += "word" + std::to_string(i) + " ";
  // A box with a one-line text serves as the measure for the long one: the text must be more than
  // three times as high and the window higher.
  probed_box small(nullptr, "DO_DISCONNECT", "QUESTION", 0x50004);
  small.answer = [](HWND w) { press(w, IDOK); };
  small.run(nullptr);
  probed_box box(nullptr, long_text.c_str(), "QUESTION", 0x50004);
  box.answer = [](HWND w) { press(w, IDOK); };
  box.run(nullptr);
  int text_width = box.seen.text.right - box.seen.text.left;
  EXPECT_LE(text_width, 500);
  EXPECT_GT(text_width, 400);
  EXPECT_GT(box.seen.text.bottom - box.seen.text.top, 3 * (small.seen.text.bottom - small.seen.text.top));
  EXPECT_GT(box.seen.window.bottom - box.seen.window.top, small.seen.window.bottom - small.seen.window.top);
  // The buttons keep their distances to the bottom and right edges.
  int small_width = small.seen.window.right - small.seen.window.left;
  int width = box.seen.window.right - box.seen.window.left;
  // The window's width includes its borders while cancel.right is a client coordinate. The borders
  // are the same in both boxes, so the differences can still be compared.
  EXPECT_EQ(width - box.seen.cancel.right, small_width - small.seen.cancel.right);
  EXPECT_GE(box.seen.ok.top, box.seen.text.bottom);
}

TEST_F(MessageBoxDialog, ShowMessageRunsTheBoxOnAnyThread) {
  // A worker asks; the box ends by the close box from here.
  int answer = 0;
  // show_message blocks until the box is answered, so it runs on a worker while this thread looks
  // for the window by the caption that the key QUESTION gives.
  std::thread worker([&] { answer = show_message("DO_DISCONNECT", nullptr, "QUESTION", 0x50004); });
  HWND box = nullptr;
  for (int i = 0; i < 1000 && !box; ++i) {
    box = FindWindowW(nullptr, u"Question");
    if (!box) Sleep(5);
  }
  ASSERT_NE(box, nullptr);
  PostMessageW(box, WM_CLOSE, 0, 0);
  // The join comes before answer is read, since the worker writes it only when show_message
  // returns.
  worker.join();
  EXPECT_EQ(answer, IDNO);
}

TEST_F(MessageBoxDialog, ABoxOnTheMainDialogsThreadEndsAsClosedOnceTheMainDialogHasEnded) {
  // A hidden dialog of this thread stands for the main dialog.
  HWND owner = CreateWindowExW(0, u"STATIC", u"main", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  num_pad main(owner);
  ASSERT_EQ(main.create_hidden(), 0);
  set_main_dialog_instance(&main);
  // While it runs, a box waits for its answer.
  probed_box asked(nullptr, "DO_DISCONNECT", "QUESTION", 0x50004);
  // The empty message makes the box's loop turn once while the main dialog is still running. The
  // box must stay up and take the press of OK that follows.
  asked.answer = [](HWND w) {
    PostMessageW(w, WM_NULL, 0, 0);
    press(w, IDOK);
  };
  EXPECT_EQ(asked.run(nullptr), IDYES);
  // It ends (a log-off) while the box is up: the box goes unanswered.
  probed_box left(nullptr, "DO_DISCONNECT", "QUESTION", 0x50004);
  left.answer = [&](HWND w) {
    // Setting the end code by hand stands for the main dialog's end. The loop notices it only when
    // a message wakes it, which is what WM_NULL is for, and the box then gives the same answer as
    // when it is closed.
    main.end_code = dialog_cancelled;
    PostMessageW(w, WM_NULL, 0, 0);
  };
  EXPECT_EQ(left.run(nullptr), IDNO);
  // Cleared before the dialog it points to is destroyed and goes out of scope.
  set_main_dialog_instance(nullptr);
  DestroyWindow(main.window);
  DestroyWindow(owner);
}

TEST(NumPad, DigitsAppendToTheCodeFieldAndClosingHides) {
  orx::test::use_shipped_languages();
  HWND main = CreateWindowExW(0, u"STATIC", u"main", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  // The field starts with "12" to show that digits are appended. It has the session code id and is
  // a child of the window given to the pad, where the pad finds it.
  HWND field = CreateWindowExW(0, u"EDIT", u"12", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, main,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(session_code_field_id)), nullptr,
                               nullptr);
  num_pad pad(main);
  ASSERT_EQ(pad.create_hidden(), 0);
  EXPECT_FALSE(IsWindowVisible(pad.window));
  skin_button* seven = skin_button::find(GetDlgItem(pad.window, 1044));
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->skin_name(), "num-pad");
  EXPECT_TRUE(seven->texts()[0].ends_with(u"<b><font size=200>7")) << kstd::wide_to_utf8(seven->texts()[0]);
  // Sent messages are handled before the call returns, so the digits arrive in order: "12" plus 0
  // and 7 gives "1207".
  SendMessageW(pad.window, WM_COMMAND, 1047, 0);  // 0
  SendMessageW(pad.window, WM_COMMAND, 1044, 0);  // 7
  SendMessageW(pad.window, WM_COMMAND, 1048, 0);  // hidden, types nothing
  EXPECT_EQ(get_window_text_wide(field), u"1207");
  // Ids 1038 to 1046 stand for the digits 1 to 9, so 1044 is 7. An id outside the pad gives the
  // number 0, not the character '0'.
  EXPECT_EQ(num_pad_digit(1038), '1');
  EXPECT_EQ(num_pad_digit(1046), '9');
  EXPECT_EQ(num_pad_digit(1037), 0);
  ShowWindow(pad.window, SW_SHOW);
  // Closing only hides the pad, so the window still exists and can be shown again.
  SendMessageW(pad.window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(pad.window));
  EXPECT_FALSE(IsWindowVisible(pad.window));
  DestroyWindow(main);
}

}  // namespace
