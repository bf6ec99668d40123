// The dialog manager: the "#32770" class with DefDlgProc, dialogs created
// from templates (memory or the resource table), the modal loop of
// DialogBox* and EndDialog.
#include <windows.h>

#include "platform/user/dialog_navigation.h"
#include "platform/user/dialog_resource.h"
#include "platform/user/dialog_units.h"
#include "platform/user/controls/standard_controls.h"

#include <memory>
#include <mutex>

namespace orx::platform {
namespace {

constexpr const char16_t* dialog_class = u"#32770";
constexpr int dwlp_state = 3 * static_cast<int>(sizeof(LRESULT));
constexpr size_t memory_template_bound = 16u << 20;  // templates in memory carry no size
constexpr dialog_base_units system_font_units{8, 16};

struct dialog_state {
  dialog_base_units units = system_font_units;
  HFONT font = nullptr;  // owned
  WORD default_id = 0;
  bool has_default_id = false;
  bool ended = false;
  INT_PTR result = 0;

  ~dialog_state() {
    if (font) DeleteObject(font);
  }
};

dialog_state* state_of(HWND dialog) {
  return reinterpret_cast<dialog_state*>(GetWindowLongPtrW(dialog, dwlp_state));
}

void register_dialog_class() {
  register_standard_controls();
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefDlgProcW;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = dialog_class;
    RegisterClassExW(&wc);
  });
}

HFONT create_dialog_font(const dialog_font& font) {
  LOGFONTW log{};
  log.lfHeight = font_height_for_points(font.point_size, 96);
  log.lfWeight = static_cast<LONG>(font.weight);
  log.lfItalic = font.italic ? 1 : 0;
  log.lfCharSet = font.charset;
  size_t n = std::min(font.face.size(), static_cast<size_t>(LF_FACESIZE - 1));
  std::copy(font.face.begin(), font.face.begin() + static_cast<std::ptrdiff_t>(n), log.lfFaceName);
  return CreateFontIndirectW(&log);
}

std::u16string name_text(const template_name& name) {
  return name.form == template_name::kind::text ? name.text : std::u16string();
}

// Creates the controls; false when one of them cannot be created.
bool create_items(HWND dialog, HINSTANCE instance, const dialog_description& description, const dialog_state& state) {
  for (const auto& item : description.items) {
    auto class_name = item_class_name(item.window_class);
    if (!class_name) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return false;
    }
    RECT r = map_dialog_rect(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, state.units);
    // The creation data reaches the control with its size word in front.
    std::vector<BYTE> data;
    if (!item.creation_data.empty()) {
      WORD size = static_cast<WORD>(item.creation_data.size());
      data.push_back(static_cast<BYTE>(size & 0xFF));
      data.push_back(static_cast<BYTE>(size >> 8));
      data.insert(data.end(), item.creation_data.begin(), item.creation_data.end());
    }
    std::u16string title = name_text(item.title);
    HWND control = CreateWindowExW(item.ex_style | WS_EX_NOPARENTNOTIFY, class_name->c_str(), title.c_str(),
                                   item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance,
                                   data.empty() ? nullptr : data.data());
    if (!control) {
      if (!(description.style & DS_NOFAILCREATE)) return false;
      continue;
    }
    // The template's order is the tab order: each control goes below the others.
    SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (state.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  }
  return true;
}

// The window size for a client area of the mapped template size.
void size_to_template(HWND dialog, const dialog_description& description, const dialog_state& state) {
  RECT client = map_dialog_rect(RECT{description.x, description.y, description.x + description.cx,
                                     description.y + description.cy},
                                state.units);
  RECT outer{}, inner{};
  GetWindowRect(dialog, &outer);
  GetClientRect(dialog, &inner);
  int frame_cx = (outer.right - outer.left) - (inner.right - inner.left);
  int frame_cy = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  MoveWindow(dialog, client.left, client.top, client.right - client.left + frame_cx,
             client.bottom - client.top + frame_cy, FALSE);
}

HWND first_tab_stop(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return child;
  }
  return nullptr;
}

HWND create_dialog(HINSTANCE instance, const dialog_description& description, HWND owner, DLGPROC proc,
                   LPARAM init_param) {
  register_dialog_class();
  auto state = std::make_unique<dialog_state>();
  if (description.font) {
    state->font = create_dialog_font(*description.font);
    if (auto units = base_units_of_font(state->font)) state->units = *units;
  }
  std::u16string class_name = name_text(description.window_class);
  if (class_name.empty()) class_name = dialog_class;
  DWORD style = description.style & ~static_cast<DWORD>(WS_VISIBLE);
  HWND parent = owner;
  RECT area = map_dialog_rect(RECT{description.x, description.y, description.x + description.cx,
                                   description.y + description.cy},
                              state->units);
  HWND dialog = CreateWindowExW(description.ex_style, class_name.c_str(), description.title.c_str(), style, area.left,
                                area.top, area.right - area.left, area.bottom - area.top, parent, nullptr, instance,
                                nullptr);
  if (!dialog) return nullptr;
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  dialog_state* kept = state.release();
  SetWindowLongPtrW(dialog, dwlp_state, reinterpret_cast<LONG_PTR>(kept));
  size_to_template(dialog, description, *kept);
  if (kept->font) SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(kept->font), FALSE);
  if (!create_items(dialog, instance, description, *kept)) {
    DestroyWindow(dialog);
    return nullptr;
  }
  HWND focus = first_tab_stop(dialog);
  LRESULT set_focus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), init_param);
  if (!IsWindow(dialog)) return nullptr;
  if (set_focus && focus) SetFocus(focus);
  if ((description.style & WS_VISIBLE) && !state_of(dialog)->ended) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
  }
  return dialog;
}

std::optional<dialog_description> read_memory_template(const void* dialog_template) {
  auto description = parse_dialog_template(dialog_template, memory_template_bound);
  if (!description) SetLastError(ERROR_INVALID_DATA);
  return description;
}

INT_PTR run_modal(HWND dialog, HWND owner) {
  bool owner_disabled = false;
  if (owner && owner != GetDesktopWindow() && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    owner_disabled = true;
  }
  dialog_state* state = state_of(dialog);
  if (!state->ended) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
  }
  MSG msg{};
  bool quit = false;
  while (IsWindow(dialog) && !state->ended) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      quit = true;
      break;
    }
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  INT_PTR result = IsWindow(dialog) ? state->result : -1;
  if (owner_disabled) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return result;
}

INT_PTR dialog_box(HINSTANCE instance, const std::optional<dialog_description>& description, HWND owner, DLGPROC proc,
                   LPARAM init_param) {
  if (!description) return -1;
  HWND dialog = create_dialog(instance, *description, owner, proc, init_param);
  if (!dialog) return -1;
  return run_modal(dialog, owner);
}

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

LRESULT WINAPI DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
  INT_PTR handled = proc ? proc(dialog, message, wparam, lparam) : 0;
  if (!IsWindow(dialog)) return handled;
  if (auto answer = dialog_proc_answer(message, handled, GetWindowLongPtrW(dialog, DWLP_MSGRESULT))) return *answer;
  dialog_state* state = state_of(dialog);
  switch (message) {
    case WM_CLOSE:
      PostMessageW(dialog, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case DM_GETDEFID:
      if (state && state->has_default_id) return MAKELONG(state->default_id, DC_HASDEFID);
      return 0;
    case DM_SETDEFID:
      if (state) {
        state->default_id = static_cast<WORD>(wparam);
        state->has_default_id = true;
      }
      return TRUE;
    case WM_NCDESTROY:
      delete state;
      SetWindowLongPtrW(dialog, dwlp_state, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(dialog, message, wparam, lparam);
}

LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefDlgProcW(dialog, message, wparam, lparam);
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  auto description = read_memory_template(dialog_template);
  return description ? create_dialog(instance, *description, owner, proc, init_param) : nullptr;
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  return CreateDialogIndirectParamW(instance, dialog_template, owner, proc, init_param);
}

HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  auto description = load_dialog_template(instance, name);
  return description ? create_dialog(instance, *description, owner, proc, init_param) : nullptr;
}

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  auto description = load_dialog_template(instance, name);
  return description ? create_dialog(instance, *description, owner, proc, init_param) : nullptr;
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  return dialog_box(instance, read_memory_template(dialog_template), owner, proc, init_param);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  return DialogBoxIndirectParamW(instance, dialog_template, owner, proc, init_param);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  return dialog_box(instance, load_dialog_template(instance, name), owner, proc, init_param);
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  return dialog_box(instance, load_dialog_template(instance, name), owner, proc, init_param);
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  dialog_state* state = IsWindow(dialog) ? state_of(dialog) : nullptr;
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->ended = true;
  state->result = result;
  ShowWindow(dialog, SW_HIDE);
  PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
  dialog_state* state = (IsWindow(dialog) && rect) ? state_of(dialog) : nullptr;
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = map_dialog_rect(*rect, state->units);
  return TRUE;
}

LONG WINAPI GetDialogBaseUnits() { return MAKELONG(system_font_units.x, system_font_units.y); }
