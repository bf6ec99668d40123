/*
 * Shows a skinned message box with translated text and answers with the usual button codes.
 * show_message builds a CMessageBoxDialog on the stack, whose constructor resolves the texts, and
 * run keeps it open until it is answered. During that time on_init chooses the icon, fits the
 * layout to the text and applies skin and labels, while pre_translate_message closes the box if
 * the main dialog is ending. The box_flags given at construction steer all the steps from icon to
 * result.
 */
#include "client/app/message_box.h"

#include "vora-rpt/core/kstd-text.h"

#include <algorithm>

#include "client/app/app_resources.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/gui/rect-size.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-frame.h"

namespace {

constexpr int text_width_limit = 500;  // pixels; longer lines wrap

// A key without a translation is shown as it is, so callers may pass plain text instead of a key.
// Line ends become "<br>" because the text goes to the rich view.
std::u16string message_text(const char* key) {
  std::u16string text = lang_text_w(key, true);
  if (text.empty()) text = kstd::utf8_to_wide(key);
  replace_all_wide(text, u"\r\n", u"<br>");
  return text;
}

RECT client_rect_of(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

// Null keys fall back to default ones, which go through the same lookup. The texts are resolved
// once, here.
CMessageBoxDialog::CMessageBoxDialog(HWND owner, const char* text_key, const char* caption_key, UINT box_flags)
    : CBaseDialog(message_box_dialog_id, owner),
      text(message_text(text_key ? text_key : "Error")),
      caption(message_text(caption_key ? caption_key : "ORX Beam Error")),
      flags(box_flags) {}

HICON CMessageBoxDialog::icon_for_flags() const {
  switch (flags & MB_ICONMASK) {
    case MB_ICONEXCLAMATION: return LoadIconA(nullptr, IDI_EXCLAMATION);
    case MB_ICONASTERISK: return LoadIconA(nullptr, IDI_ASTERISK);
    case MB_ICONQUESTION: return LoadIconA(nullptr, IDI_QUESTION);
    case MB_ICONHAND: return LoadIconA(nullptr, IDI_HAND);
    case 0:
      // A yes/no box without an icon flag still gets the question mark; other types without one
      // get no icon. Icons loaded this way are shared system icons and must not be destroyed.
      if ((flags & MB_TYPEMASK) == MB_YESNO) return LoadIconA(nullptr, IDI_QUESTION);
      return nullptr;
    default: return nullptr;
  }
}

// The text area grows to the measured text (never below its template size)
// and the dialog with it; without an icon the text takes the icon's place.
void CMessageBoxDialog::fit_to_text(bool has_icon) {
  RECT text_area = client_rect_of(window, message_box_text_id);
  RECT icon_area = client_rect_of(window, message_box_icon_id);
  RECT ok = client_rect_of(window, IDOK);
  RECT cancel = client_rect_of(window, IDCANCEL);
  SIZE measured = measure_rich_text(window, text, text_width_limit);
  int width = std::max<int>(measured.cx, width_of(text_area));
  int height = std::max<int>(measured.cy, height_of(text_area));
  // With the icon at 10 and the text at 50, a missing icon gives a shift of 40: the text moves to
  // 10, and if its width stays the same, grow_x is -40 and the dialog gets narrower.
  int shift = has_icon ? 0 : text_area.left - icon_area.left;
  int grow_x = width - width_of(text_area) - shift;
  int grow_y = height - height_of(text_area);
  int text_left = text_area.left - shift;

  RECT frame{};
  GetWindowRect(window, &frame);
  HDWP batch = BeginDeferWindowPos(4);
  constexpr UINT move_flags = SWP_NOZORDER | SWP_NOACTIVATE;
  batch = DeferWindowPos(batch, GetDlgItem(window, message_box_text_id), nullptr, text_left, text_area.top, width,
                         height, move_flags);
  // With OK alone, the button is centered under the text, since on_init hides Cancel. Otherwise
  // both buttons move by the dialog's growth and keep their distance from its right and bottom
  // edges.
  if ((flags & MB_TYPEMASK) == MB_OK) {
    int ok_left = text_left + (width - width_of(ok)) / 2;
    batch = DeferWindowPos(batch, GetDlgItem(window, IDOK), nullptr, ok_left, ok.top + grow_y, 0, 0,
                           move_flags | SWP_NOSIZE);
  } else {
    for (auto [id, place] : {std::pair{IDOK, ok}, std::pair{IDCANCEL, cancel}})
      batch = DeferWindowPos(batch, GetDlgItem(window, id), nullptr, place.left + grow_x, place.top + grow_y, 0,
                             0, move_flags | SWP_NOSIZE);
  }
  batch = DeferWindowPos(batch, window, nullptr, 0, 0, width_of(frame) + grow_x, height_of(frame) + grow_y,
                         move_flags | SWP_NOMOVE);
  EndDeferWindowPos(batch);
}

bool CMessageBoxDialog::on_init() {
  HICON icon = icon_for_flags();
  HWND icon_control = GetDlgItem(window, message_box_icon_id);
  if (icon)
    SendMessageW(icon_control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  else
    ShowWindow(icon_control, SW_HIDE);
  if (flags & MB_TOPMOST) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Runs before center_window, which needs the final size.
  fit_to_text(icon != nullptr);

  skin_dialog(window);
  SetWindowTextW(window, caption.c_str());  // a skinned frame takes it as its caption
  HWND text_control = GetDlgItem(window, message_box_text_id);
  rich_view::attach(text_control, true);
  rich_view::set_window_text(text_control, text);
  center_window(window, parent);
  if (flags & MB_SETFOREGROUND) SetForegroundWindow(window);

  UINT type = flags & MB_TYPEMASK;
  if (type == MB_OK) ShowWindow(GetDlgItem(window, IDCANCEL), SW_HIDE);
  if (type == MB_YESNO) {
    // These are language keys and not finished labels, so they must be set before
    // apply_window_texts runs below.
    SetDlgItemTextW(window, IDOK, u"IDC_YES");
    SetDlgItemTextW(window, IDCANCEL, u"IDC_NO");
  }
  apply_window_texts(window);
  return true;
}

// Only yes/no boxes are translated: anything but dialog_ok, including closing the box, counts as
// IDNO. Other types return the base dialog's code unchanged.
int CMessageBoxDialog::run(const DLGTEMPLATE* dialog_template) {
  int code = CBaseDialog::run(dialog_template);
  if ((flags & MB_TYPEMASK) != MB_YESNO) return code;
  return code == dialog_ok ? IDYES : IDNO;
}

bool CMessageBoxDialog::pre_translate_message(MSG* message) {
  // The message still goes where it was sent; the loop ends after it.
  const CBaseDialog* main = main_dialog_instance();
  // Applies only if the main dialog belongs to this thread, because then its own loop cannot
  // finish until this nested one returns. Cancelling makes a yes/no box answer IDNO.
  if (main != nullptr && main != this && main->window != nullptr &&
      GetWindowThreadProcessId(main->window, nullptr) == GetCurrentThreadId() && main->end_code != dialog_running)
    end_code = dialog_cancelled;
  return CBaseDialog::pre_translate_message(message);
}

int show_message(const char* text_key, HWND owner, const char* caption_key, UINT flags) {
  CMessageBoxDialog box(owner, text_key, caption_key, flags);
  return box.run(nullptr);
}

int show_message_for(const CBaseDialog& dialog, const char* text_key, const char* caption_key, UINT flags) {
  return show_message(text_key, dialog.window, caption_key, flags);
}
