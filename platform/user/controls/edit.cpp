// The "Edit" class over edit_model: typing, caret keys with Shift and Ctrl,
// the clipboard, undo, EM_* messages and EN_* notifications, read-only and
// password styles, and a plain single- or multi-line painting.
#include <windows.h>

#include "platform/user/controls/edit_model.h"
#include "platform/user/controls/standard_controls.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace orx::platform {
namespace {

constexpr COLORREF back_colour = 0x00FFFFFF, read_only_colour = 0x00C0C0C0, select_colour = 0x00800000;

struct edit_control {
  explicit edit_control(edit_options options) : model(options) {}
  edit_model model;
  HFONT font = nullptr;
  bool focused = false;
};

edit_control* edit_of(HWND window) { return reinterpret_cast<edit_control*>(GetWindowLongPtrW(window, 0)); }

edit_options options_of(DWORD style) {
  edit_options options;
  options.multiline = (style & ES_MULTILINE) != 0;
  options.password = (style & ES_PASSWORD) && !(style & ES_MULTILINE);
  options.read_only = (style & ES_READONLY) != 0;
  options.number = (style & ES_NUMBER) != 0;
  return options;
}

void notify(HWND window, WORD code) {
  if (HWND parent = GetParent(window)) {
    SendMessageW(parent, WM_COMMAND, MAKELONG(GetDlgCtrlID(window), code), reinterpret_cast<LPARAM>(window));
  }
}

void after_edit(HWND window, const edit_result& result) {
  if (result.changed) {
    InvalidateRect(window, nullptr, TRUE);
    notify(window, EN_UPDATE);
    notify(window, EN_CHANGE);
  }
  if (result.hit_limit) notify(window, EN_MAXTEXT);
}

void copy_to_clipboard(HWND window, const std::u16string& text) {
  if (!OpenClipboard(window)) return;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  if (block) {
    auto* out = static_cast<char16_t*>(GlobalLock(block));
    if (out) {
      std::copy(text.begin(), text.end(), out);
      out[text.size()] = 0;
      GlobalUnlock(block);
      SetClipboardData(CF_UNICODETEXT, block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
}

std::u16string clipboard_text(HWND window) {
  std::u16string text;
  if (!OpenClipboard(window)) return text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* in = static_cast<const char16_t*>(GlobalLock(block))) {
      text = in;
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return text;
}

void key_down(HWND window, edit_control& edit, WPARAM key) {
  bool shift = GetKeyState(VK_SHIFT) < 0;
  bool control = GetKeyState(VK_CONTROL) < 0;
  edit_model& m = edit.model;
  switch (key) {
    case VK_LEFT: m.move_left(shift, control); break;
    case VK_RIGHT: m.move_right(shift, control); break;
    case VK_HOME: m.move_home(shift); break;
    case VK_END: m.move_end(shift); break;
    case VK_DELETE:
      if (shift) {
        SendMessageW(window, WM_CUT, 0, 0);
      } else {
        after_edit(window, m.delete_forward());
      }
      return;
    case VK_INSERT:
      if (control) SendMessageW(window, WM_COPY, 0, 0);
      if (shift) SendMessageW(window, WM_PASTE, 0, 0);
      return;
    default:
      return;
  }
  InvalidateRect(window, nullptr, FALSE);
}

void char_typed(HWND window, edit_control& edit, WPARAM c) {
  // Ctrl+A, C, V, X, Z arrive as control characters.
  switch (c) {
    case 0x01: edit.model.select_all(); InvalidateRect(window, nullptr, FALSE); return;
    case 0x03: SendMessageW(window, WM_COPY, 0, 0); return;
    case 0x16: SendMessageW(window, WM_PASTE, 0, 0); return;
    case 0x18: SendMessageW(window, WM_CUT, 0, 0); return;
    case 0x1A: SendMessageW(window, WM_UNDO, 0, 0); return;
    default: break;
  }
  after_edit(window, edit.model.type_char(static_cast<char16_t>(c)));
}

void paint(HWND window, edit_control& edit) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT area{};
  GetClientRect(window, &area);
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  HBRUSH back = CreateSolidBrush(edit.model.options().read_only ? read_only_colour : back_colour);
  // The owner may choose the colours (WM_CTLCOLORSTATIC when read-only).
  UINT colour_message = edit.model.options().read_only ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  auto chosen = reinterpret_cast<HBRUSH>(
      SendMessageW(GetParent(window), colour_message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
  FillRect(dc, &area, chosen ? chosen : back);
  DeleteObject(back);
  HGDIOBJ old_font = edit.font ? SelectObject(dc, edit.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  std::u16string shown = edit.model.display_text();
  RECT text_area{area.left + 2, area.top + 1, area.right - 2, area.bottom - 1};
  UINT align = (style & ES_RIGHT) ? DT_RIGHT : (style & ES_CENTER) ? DT_CENTER : DT_LEFT;
  UINT format = align | DT_NOPREFIX | (edit.model.options().multiline ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
  if (edit.focused && edit.model.has_selection() && !edit.model.options().multiline) {
    // The selected part on a highlight, measured on the shown text.
    size_t start = edit.model.selection_start(), end = edit.model.selection_end();
    SIZE before{}, through{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(start), &before);
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(end), &through);
    RECT mark{text_area.left + before.cx, text_area.top, text_area.left + through.cx, text_area.bottom};
    HBRUSH highlight = CreateSolidBrush(select_colour);
    FillRect(dc, &mark, highlight);
    DeleteObject(highlight);
  }
  DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &text_area, format);
  if (edit.focused && !edit.model.options().multiline) {
    SIZE before{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(edit.model.caret()), &before);
    RECT caret{text_area.left + before.cx, text_area.top + 1, text_area.left + before.cx + 1, text_area.bottom - 1};
    HBRUSH black = CreateSolidBrush(0);
    FillRect(dc, &caret, black);
    DeleteObject(black);
  }
  if (old_font) SelectObject(dc, old_font);
  EndPaint(window, &ps);
}

LRESULT get_text(const edit_control& edit, WPARAM size, LPARAM buffer) {
  auto* out = reinterpret_cast<char16_t*>(buffer);
  if (!out || size == 0) return 0;
  const std::u16string& text = edit.model.text();
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT CALLBACK edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  edit_control* edit = edit_of(window);
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* made = new edit_control(options_of(static_cast<DWORD>(create->style)));
    if (create->lpszName) made->model.set_text(create->lpszName);
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(made));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    delete edit;
    SetWindowLongPtrW(window, 0, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (!edit) return DefWindowProcW(window, message, wparam, lparam);
  edit_model& m = edit->model;
  switch (message) {
    case WM_SETTEXT:
      m.set_text(lparam ? reinterpret_cast<LPCWSTR>(lparam) : u"");
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXT: return get_text(*edit, wparam, lparam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(m.text().size());
    case WM_CHAR: char_typed(window, *edit, wparam); return 0;
    case WM_KEYDOWN: key_down(window, *edit, wparam); return 0;
    case WM_COPY:
      if (auto text = m.copy()) copy_to_clipboard(window, *text);
      return 0;
    case WM_CUT:
      if (auto text = m.cut()) {
        copy_to_clipboard(window, *text);
        after_edit(window, edit_result{true, false, false});
      }
      return 0;
    case WM_PASTE: after_edit(window, m.paste(clipboard_text(window))); return 0;
    case WM_CLEAR:
      if (!m.options().read_only) after_edit(window, m.replace_selection(u"", true));
      return 0;
    case WM_UNDO:
    case EM_UNDO: {
      bool undone = m.undo();
      if (undone) after_edit(window, edit_result{true, false, false});
      return undone ? TRUE : FALSE;
    }
    case EM_CANUNDO: return m.can_undo() ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER: m.empty_undo(); return 0;
    case EM_GETSEL: {
      auto start = static_cast<DWORD>(m.selection_start()), end = static_cast<DWORD>(m.selection_end());
      if (wparam) *reinterpret_cast<DWORD*>(wparam) = start;
      if (lparam) *reinterpret_cast<DWORD*>(lparam) = end;
      return MAKELONG(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_SETSEL:
      m.set_selection(static_cast<long>(static_cast<int>(wparam)), static_cast<long>(static_cast<int>(lparam)));
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case EM_REPLACESEL:
      after_edit(window, m.replace_selection(lparam ? reinterpret_cast<LPCWSTR>(lparam) : u"", wparam != 0));
      return 0;
    case EM_LIMITTEXT: m.set_limit(wparam); return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(m.limit());
    case EM_GETMODIFY: return m.modified() ? TRUE : FALSE;
    case EM_SETMODIFY: m.set_modified(wparam != 0); return 0;
    case EM_SETREADONLY: {
      m.set_read_only(wparam != 0);
      LONG style = GetWindowLongW(window, GWL_STYLE);
      SetWindowLongW(window, GWL_STYLE, wparam ? (style | ES_READONLY) : (style & ~ES_READONLY));
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: m.set_password_char(static_cast<char16_t>(wparam)); InvalidateRect(window, nullptr, TRUE); return 0;
    case EM_GETPASSWORDCHAR: return m.options().password ? m.options().password_char : 0;
    case EM_SCROLLCARET: return TRUE;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      auto* msg = reinterpret_cast<MSG*>(lparam);
      if (m.options().multiline) {
        bool plain_return = msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN &&
                            !(GetWindowLongW(window, GWL_STYLE) & ES_WANTRETURN);
        if (!plain_return && !(msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE))) {
          code |= DLGC_WANTALLKEYS;
        }
      }
      return code;
    }
    case WM_SETFOCUS:
      edit->focused = true;
      InvalidateRect(window, nullptr, FALSE);
      notify(window, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      edit->focused = false;
      InvalidateRect(window, nullptr, FALSE);
      notify(window, EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: SetFocus(window); return 0;
    case WM_SETFONT: edit->font = reinterpret_cast<HFONT>(wparam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(edit->font);
    case WM_PAINT: paint(window, *edit); return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void register_edit_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = edit_proc;
  wc.cbWndExtra = static_cast<int>(sizeof(LONG_PTR));
  wc.lpszClassName = u"Edit";
  RegisterClassExW(&wc);
}

}  // namespace orx::platform
