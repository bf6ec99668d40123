/*
 * Builds a message box as an in-memory dialog template and runs it as a modal dialog. MessageBoxA
 * widens its strings and calls MessageBoxW, which measures the text in dialog units, lets
 * message_box_template lay out icon, text and button row, and passes the bytes to the dialog
 * manager. The type flags travel along as the init parameter; message_box_proc stores them in
 * DWLP_USER on WM_INITDIALOG, because later commands are judged against the button set those flags
 * describe.
 */
#include <windows.h>

#include "platform/user/dialog_message_box.h"

#include "platform/user/dialog_placement.h"
#include "platform/user/dialog_template_writer.h"
#include "platform/user/dialog_units.h"
#include "platform/user/window_internal.h"

#include <algorithm>

namespace orx::platform {
namespace {

constexpr int id_ok = 1, id_cancel = 2, id_abort = 3, id_retry = 4, id_ignore = 5, id_yes = 6, id_no = 7;

// Window, dialog and control styles used by the template.
constexpr DWORD ws_popup = 0x80000000, ws_child = 0x40000000, ws_visible = 0x10000000, ws_caption = 0x00C00000,
                ws_sysmenu = 0x00080000, ws_group = 0x00020000, ws_tabstop = 0x00010000;
constexpr DWORD ds_setfont = 0x40, ds_modalframe = 0x80, ds_setforeground = 0x200, ds_center = 0x800;
constexpr DWORD ws_ex_topmost = 0x00000008, ws_ex_dlgmodalframe = 0x00000001;
constexpr DWORD bs_defpushbutton = 0x1, ss_icon = 0x3, ss_noprefix = 0x80;
constexpr UINT mb_setforeground = 0x00010000, mb_topmost = 0x00040000;

constexpr short margin = 7, icon_size = 20, button_cx = 50, button_cy = 14, button_gap = 6;

template_name ordinal(WORD value) { return {template_name::kind::ordinal, value, {}}; }
template_name text(std::u16string value) {
  if (value.empty()) return {};
  return {template_name::kind::text, 0, std::move(value)};
}

// Template coordinates are 16-bit, so the value is held to 0..32767 before the cast: 40000 becomes
// 32767 instead of wrapping negative.
short clamp_units(long value) { return static_cast<short>(std::clamp<long>(value, 0, 0x7FFF)); }

}  // namespace

// The order here is both the left-to-right layout and the index order of the default button. Each
// case returns at least one button, which the row width arithmetic and the fallback index 0 depend
// on.
std::vector<message_box_button> message_box_buttons(UINT type) {
  switch (type & 0xF) {
    case 1: return {{id_ok, u"OK"}, {id_cancel, u"Cancel"}};
    case 2: return {{id_abort, u"&Abort"}, {id_retry, u"&Retry"}, {id_ignore, u"&Ignore"}};
    case 3: return {{id_yes, u"&Yes"}, {id_no, u"&No"}, {id_cancel, u"Cancel"}};
    case 4: return {{id_yes, u"&Yes"}, {id_no, u"&No"}};
    case 5: return {{id_retry, u"&Retry"}, {id_cancel, u"Cancel"}};
    default: return {{id_ok, u"OK"}};
  }
}

// Bits 8 to 11 hold the wanted index. For 0x104 (Yes/No) it is 1, so No is the default; for 0x204
// it is 2, past the last of two buttons, and falls back to 0.
size_t message_box_default_button(UINT type) {
  size_t wanted = (type >> 8) & 0xF;
  return wanted < message_box_buttons(type).size() ? wanted : 0;
}

int message_box_escape_answer(UINT type) {
  auto buttons = message_box_buttons(type);
  for (const auto& b : buttons) {
    if (b.id == id_cancel) return id_cancel;
  }
  // The one set with a single button is OK alone, so the size is enough to tell. Yes/No and
  // Abort/Retry/Ignore end up with 0.
  return buttons.size() == 1 ? id_ok : 0;
}

WORD message_box_icon(UINT type) {
  switch (type & 0xF0) {
    case 0x10: return 32513;  // IDI_HAND
    case 0x20: return 32514;  // IDI_QUESTION
    case 0x30: return 32515;  // IDI_EXCLAMATION
    case 0x40: return 32516;  // IDI_ASTERISK
    default: return 0;
  }
}

std::vector<BYTE> message_box_template(const std::u16string& message, const std::u16string& caption, UINT type,
                                       SIZE text_size) {
  dialog_description dialog;
  dialog.extended = true;
  dialog.style = ws_popup | ws_caption | ws_sysmenu | ds_setfont | ds_modalframe | ds_center;
  if (type & mb_setforeground) dialog.style |= ds_setforeground;
  dialog.ex_style = ws_ex_dlgmodalframe | ((type & mb_topmost) ? ws_ex_topmost : 0);
  dialog.title = caption;
  dialog.font = dialog_font{8, 400, false, 1, u"MS Shell Dlg"};

  WORD icon = message_box_icon(type);
  // With an icon the text starts at 7 + 20 + 7 + 3 = 37 units.
  short text_x = icon ? margin + icon_size + margin + 3 : margin;
  short text_cx = clamp_units(text_size.cx);
  // A dialog unit is an eighth of the character height, so 8 keeps room for one line even when the
  // text is empty.
  short text_cy = clamp_units(std::max<long>(text_size.cy, 8));
  if (icon) {
    dialog_item_description item;
    item.style = ws_child | ws_visible | ss_icon;
    item.x = margin;
    item.y = margin;
    item.cx = item.cy = icon_size;
    item.id = message_box_icon_id;
    item.window_class = ordinal(0x82);
    item.title = ordinal(icon);
    dialog.items.push_back(std::move(item));
  }
  {
    dialog_item_description item;
    // ss_noprefix shows an ampersand in the message as it is; the measuring call passes
    // DT_NOPREFIX to match.
    item.style = ws_child | ws_visible | ws_group | ss_noprefix;
    item.x = text_x;
    item.y = margin;
    item.cx = text_cx;
    item.cy = text_cy;
    item.id = message_box_text_id;
    item.window_class = ordinal(0x82);
    item.title = text(message);
    dialog.items.push_back(std::move(item));
  }

  auto buttons = message_box_buttons(type);
  size_t default_index = message_box_default_button(type);
  // Three buttons take 3 * 50 + 2 * 6 = 162 units. A text 100 wide without an icon needs just 114,
  // so the row decides the width, 162 + 14 = 176, and starts at 7.
  long row_cx = static_cast<long>(buttons.size()) * button_cx + static_cast<long>(buttons.size() - 1) * button_gap;
  long content_bottom = std::max<long>(margin + text_cy, icon ? margin + icon_size : 0);
  long width = std::max<long>(text_x + text_cx + margin, row_cx + 2 * margin);
  long row_y = content_bottom + margin;
  long row_x = (width - row_cx) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    dialog_item_description item;
    // The group style on the first button alone makes the row one group, so the arrow keys stay
    // among the buttons.
    item.style = ws_child | ws_visible | ws_tabstop | (i == 0 ? ws_group : 0) | (i == default_index ? bs_defpushbutton : 0);
    item.x = clamp_units(row_x + static_cast<long>(i) * (button_cx + button_gap));
    item.y = clamp_units(row_y);
    item.cx = button_cx;
    item.cy = button_cy;
    item.id = static_cast<DWORD>(buttons[i].id);
    item.window_class = ordinal(0x80);
    item.title = text(buttons[i].text);
    dialog.items.push_back(std::move(item));
  }
  dialog.cx = clamp_units(width);
  dialog.cy = clamp_units(row_y + button_cy + margin);
  return write_dialog_template(dialog);
}

}  // namespace orx::platform

// --- MessageBoxA/W: the template above run as a modal dialog ----------------------

namespace orx::platform {
namespace {

constexpr short wrap_width_units = 220;

// The text's size in dialog units, measured with the message box's font.
SIZE measure_in_dialog_units(const std::u16string& text) {
  LOGFONTW log{};
  log.lfHeight = font_height_for_points(8, 96);
  log.lfWeight = 400;
  const std::u16string face = u"MS Shell Dlg";
  std::copy(face.begin(), face.end(), log.lfFaceName);
  HFONT font = CreateFontIndirectW(&log);
  dialog_base_units units = base_units_of_font(font).value_or(dialog_base_units{6, 13});
  // With a base unit of 6 pixels the text wraps at 220 * 6 / 4 = 330 pixels. Without a device
  // context the height stays 0, and the template later raises it to its minimum.
  RECT area{0, 0, MulDiv(wrap_width_units, units.x, 4), 0};
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc) {
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    // The font must be out of the device context before it is deleted below.
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
  }
  if (font) DeleteObject(font);
  // MulDiv rounds to nearest, so one unit is added to keep the control from coming out smaller
  // than the measured text.
  return SIZE{MulDiv(area.right - area.left, 4, units.x) + 1, MulDiv(area.bottom - area.top, 8, units.y) + 1};
}

bool has_button(UINT type, int id) {
  for (const auto& b : message_box_buttons(type)) {
    if (b.id == id) return true;
  }
  return false;
}

INT_PTR CALLBACK message_box_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto type = static_cast<UINT>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, static_cast<LONG_PTR>(type));
      // On its owner, or on the work area (the template's DS_CENTER) without one.
      center_window_on(dialog, GetWindow(dialog, GW_OWNER));
      if (type & MB_TOPMOST) SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      int default_id = message_box_buttons(type)[message_box_default_button(type)].id;
      SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(default_id), 0);
      SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, default_id)), TRUE);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto type = static_cast<UINT>(GetWindowLongPtrW(dialog, DWLP_USER));
      int id = LOWORD(wparam);
      // Escape and the close box arrive as IDCANCEL even when there is no such button. OK alone
      // turns it into IDOK; Yes/No turns it into 0, and the next test then leaves the dialog open.
      if (id == IDCANCEL && !has_button(type, IDCANCEL)) id = message_box_escape_answer(type);
      if (id != 0 && has_button(type, id)) EndDialog(dialog, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace
}  // namespace orx::platform

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  using namespace orx::platform;
  std::u16string message = text ? text : u"";
  std::u16string title = caption ? caption : u"Error";
  auto bytes = message_box_template(message, title, type, measure_in_dialog_units(message));
  INT_PTR answer = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                           message_box_proc, static_cast<LPARAM>(type));
  // DialogBoxIndirectParamW reports failure as 0 or -1, and both are returned as 0, which is no
  // button's id.
  return answer > 0 ? static_cast<int>(answer) : 0;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace orx::platform;
  // The default caption is needed here too: title.c_str() is never null, so the fallback in
  // MessageBoxW would not apply.
  std::u16string title = caption ? user::widen(caption) : u"Error";
  std::u16string message = user::widen(text);
  return MessageBoxW(owner, message.c_str(), title.c_str(), type);
}
