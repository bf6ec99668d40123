// The dialog manager: the "#32770" class, dialogs created from templates
// (memory or the resource table) with their font, placement and first
// focus, the modal loop of DialogBox* and EndDialog.
#include <windows.h>

#include "platform/user/dialog_focus.h"
#include "platform/user/dialog_placement.h"
#include "platform/user/dialog_resource.h"
#include "platform/user/dialog_state.h"
#include "platform/user/dialog_units.h"
#include "platform/user/window_internal.h"
#include "platform/user/controls/standard_controls.h"

#include <memory>
#include <mutex>

namespace orx::platform {
namespace {

constexpr const char16_t* dialog_class = u"#32770";
constexpr size_t memory_template_bound = 16u << 20;  // templates in memory carry no size

// The standard controls include the dialog class.
void register_dialog_class() { register_standard_controls(); }

int screen_logpixels_y() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

HFONT create_dialog_font(const dialog_font& font) {
  LOGFONTW log{};
  log.lfHeight = font_height_for_points(font.point_size, screen_logpixels_y());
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

// An ordinal title (an icon or bitmap of a static) reaches the control as
// 0xFFFF and the ordinal, the form the controls read it in.
std::u16string item_title(const template_name& title) {
  if (title.form == template_name::kind::ordinal) return std::u16string{char16_t{0xFFFF}, char16_t{title.ordinal}};
  return name_text(title);
}

// Creates the controls; false when one of them cannot be created. A new
// child goes below its siblings, so the template's order is the z-order and
// the tab order.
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
    std::u16string title = item_title(item.title);
    HWND control = CreateWindowExW(item.ex_style | WS_EX_NOPARENTNOTIFY, class_name->c_str(), title.c_str(),
                                   item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance,
                                   data.empty() ? nullptr : data.data());
    if (!control) {
      if (!(description.style & DS_NOFAILCREATE)) return false;
      continue;
    }
    if (state.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  }
  return true;
}

// Where the template's x and y count from: a top-level dialog's are
// relative to its owner's client area unless DS_ABSALIGN makes them screen
// coordinates; a child dialog's are its parent's client coordinates already.
POINT template_origin(DWORD style, HWND owner) {
  POINT origin{0, 0};
  if ((style & WS_CHILD) || (style & DS_ABSALIGN) || !owner || !IsWindow(owner)) return origin;
  ClientToScreen(owner, &origin);
  return origin;
}

// The window size for a client area of the mapped template size.
void size_to_template(HWND dialog, const dialog_description& description, const dialog_state& state, POINT origin) {
  RECT client = map_dialog_rect(RECT{description.x, description.y, description.x + description.cx,
                                     description.y + description.cy},
                                state.units);
  OffsetRect(&client, origin.x, origin.y);
  RECT outer{}, inner{};
  GetWindowRect(dialog, &outer);
  GetClientRect(dialog, &inner);
  int frame_cx = (outer.right - outer.left) - (inner.right - inner.left);
  int frame_cy = (outer.bottom - outer.top) - (inner.bottom - inner.top);
  MoveWindow(dialog, client.left, client.top, client.right - client.left + frame_cx,
             client.bottom - client.top + frame_cy, FALSE);
}

// The dialog font: the template's with DS_SETFONT, the fixed system font
// with DS_FIXEDSYS alone (with both, DS_FIXEDSYS only marks the template's
// face as the shell font), else none (the system font's base units).
void choose_font(const dialog_description& description, dialog_state& state) {
  if (description.font && (description.style & DS_SETFONT)) {
    state.template_font = create_dialog_font(*description.font);
    state.font = state.template_font;
  } else if (description.style & DS_FIXEDSYS) {
    state.font = static_cast<HFONT>(GetStockObject(SYSTEM_FIXED_FONT));
  }
  if (state.font) {
    if (auto units = base_units_of_font(state.font)) state.units = *units;
  }
}

// The first BS_DEFPUSHBUTTON of the template is the default id until the
// dialog procedure names another.
void take_template_default(HWND dialog, dialog_state& state) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (dialog_code_of(child) & DLGC_DEFPUSHBUTTON) {
      state.default_id = static_cast<WORD>(GetDlgCtrlID(child));
      state.has_default_id = true;
      return;
    }
  }
}

void show_dialog(HWND dialog, DWORD template_style) {
  ShowWindow(dialog, SW_SHOWNORMAL);
  if (template_style & DS_SETFOREGROUND) SetForegroundWindow(dialog);
  UpdateWindow(dialog);
}

HWND create_dialog(HINSTANCE instance, const dialog_description& description, HWND owner, DLGPROC proc,
                   LPARAM init_param, bool unicode) {
  register_dialog_class();
  auto state = std::make_unique<dialog_state>();
  choose_font(description, *state);
  std::u16string class_name = name_text(description.window_class);
  if (class_name.empty()) class_name = dialog_class;
  DWORD style = description.style & ~static_cast<DWORD>(WS_VISIBLE);
  DWORD ex_style = description.ex_style;
  if (style & DS_MODALFRAME) ex_style |= WS_EX_DLGMODALFRAME;
  // A child dialog's controls take part in its parent dialog's navigation.
  if (style & DS_CONTROL) ex_style |= WS_EX_CONTROLPARENT;
  RECT area = map_dialog_rect(RECT{description.x, description.y, description.x + description.cx,
                                   description.y + description.cy},
                              state->units);
  POINT origin = template_origin(style, owner);
  OffsetRect(&area, origin.x, origin.y);
  HWND dialog = CreateWindowExW(ex_style, class_name.c_str(), description.title.c_str(), style, area.left, area.top,
                                area.right - area.left, area.bottom - area.top, owner, nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  // A dialog made by the A functions is an A window with an A procedure:
  // its messages carry CP_ACP text.
  if (!unicode && class_name == dialog_class)
    SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefDlgProcA));
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  dialog_state* kept = state.release();
  attach_dialog_state(dialog, kept);
  size_to_template(dialog, description, *kept, origin);
  if (style & DS_CENTER) {
    if (style & WS_CHILD)
      center_child_in_parent(dialog);
    else
      center_window_on(dialog, nullptr);
  }
  if (kept->font) SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(kept->font), FALSE);
  if (!create_items(dialog, instance, description, *kept)) {
    DWORD why = GetLastError();  // the caller learns why, not how the clean-up went
    DestroyWindow(dialog);
    SetLastError(why);
    return nullptr;
  }
  take_template_default(dialog, *kept);
  HWND focus = GetNextDlgTabItem(dialog, nullptr, FALSE);
  LRESULT set_focus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), init_param);
  if (!IsWindow(dialog)) return nullptr;
  if ((description.style & WS_VISIBLE) && !dialog_state_of(dialog)->ended) show_dialog(dialog, description.style);
  // WM_INITDIALOG's true answer puts the focus on the first tab stop.
  if (set_focus && focus) SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
  return dialog;
}

std::optional<dialog_description> read_memory_template(const void* dialog_template) {
  auto description = parse_dialog_template(dialog_template, memory_template_bound);
  if (!description) SetLastError(ERROR_INVALID_DATA);
  return description;
}

INT_PTR run_modal(HWND dialog, HWND owner, DWORD template_style, bool unicode) {
  // Shown before the owner is disabled: its activation lets the owner save
  // its focus, which disabling would take away.
  dialog_state* state = dialog_state_of(dialog);
  // The dialog takes the mouse from whatever held it.
  if (GetCapture()) ReleaseCapture();
  if (!state->ended) show_dialog(dialog, template_style);
  bool owner_disabled = false;
  if (owner && owner != GetDesktopWindow() && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    owner_disabled = true;
    state->disabled_owner = owner;
  }
  MSG msg{};
  bool quit = false;
  while (IsWindow(dialog) && !state->ended) {
    if ((unicode ? GetMessageW(&msg, nullptr, 0, 0) : GetMessageA(&msg, nullptr, 0, 0)) <= 0) {
      quit = true;
      break;
    }
    if (!(unicode ? IsDialogMessageW(dialog, &msg) : IsDialogMessageA(dialog, &msg))) {
      TranslateMessage(&msg);
      if (unicode) DispatchMessageW(&msg);
      else DispatchMessageA(&msg);
    }
  }
  INT_PTR result = IsWindow(dialog) ? state->result : -1;
  if (owner_disabled) EnableWindow(owner, TRUE);
  // The owner takes the activation back (and with it its focus), as it had
  // it before the dialog.
  HWND owner_root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  HWND active = GetActiveWindow();
  if (owner_root && IsWindowVisible(owner_root) && IsWindowEnabled(owner_root) && (!active || active == dialog))
    SetActiveWindow(owner_root);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return result;
}

INT_PTR dialog_box(HINSTANCE instance, const std::optional<dialog_description>& description, HWND owner, DLGPROC proc,
                   LPARAM init_param, bool unicode) {
  if (!description) return -1;
  HWND dialog = create_dialog(instance, *description, owner, proc, init_param, unicode);
  if (!dialog) return -1;
  return run_modal(dialog, owner, description->style, unicode);
}

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  auto description = read_memory_template(dialog_template);
  return description ? create_dialog(instance, *description, owner, proc, init_param, true) : nullptr;
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  auto description = read_memory_template(dialog_template);
  return description ? create_dialog(instance, *description, owner, proc, init_param, false) : nullptr;
}

HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  auto description = load_dialog_template(instance, name);
  return description ? create_dialog(instance, *description, owner, proc, init_param, true) : nullptr;
}

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  auto description = load_dialog_template(instance, name);
  return description ? create_dialog(instance, *description, owner, proc, init_param, false) : nullptr;
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  return dialog_box(instance, read_memory_template(dialog_template), owner, proc, init_param, true);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                       LPARAM init_param) {
  return dialog_box(instance, read_memory_template(dialog_template), owner, proc, init_param, false);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  return dialog_box(instance, load_dialog_template(instance, name), owner, proc, init_param, true);
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init_param) {
  return dialog_box(instance, load_dialog_template(instance, name), owner, proc, init_param, false);
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  if (auto r = user::on_owner_thread<BOOL>(dialog, [&] { return EndDialog(dialog, result); })) return *r;
  dialog_state* state = IsWindow(dialog) ? dialog_state_of(dialog) : nullptr;
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->ended = true;
  state->result = result;
  // The owner is enabled before the dialog hides, so the activation can go
  // back to it; a modeless dialog's owner too.
  HWND owner = state->disabled_owner ? state->disabled_owner : GetWindow(dialog, GW_OWNER);
  state->disabled_owner = nullptr;
  if (owner && !IsWindowEnabled(owner)) EnableWindow(owner, TRUE);
  ShowWindow(dialog, SW_HIDE);
  PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
  dialog_state* state = (IsWindow(dialog) && rect) ? dialog_state_of(dialog) : nullptr;
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = map_dialog_rect(*rect, state->units);
  return TRUE;
}

LONG WINAPI GetDialogBaseUnits() { return MAKELONG(system_font_units.x, system_font_units.y); }
