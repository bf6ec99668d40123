// The "msctls_progress32" class over progress_model, and the registration
// of the common control classes.
#include <windows.h>
#include <commctrl.h>

#include "platform/comctl/progress_model.h"
#include "platform/user/controls/standard_controls.h"
#include "platform/user/controls/solid_fill.h"

#include <algorithm>
#include <mutex>

namespace orx::platform {

void register_list_view_class();
void register_tree_view_class();

namespace {

// COLORREF is laid out as 0x00bbggrr, so the 0x80 here is the blue part.
constexpr COLORREF bar_colour = 0x00800000;  // classic highlight blue
constexpr COLORREF back_colour = 0x00C0C0C0;

// The model pointer lives in the window's extra bytes at offset 0. It is null before WM_NCCREATE
// and again after WM_NCDESTROY.
progress_model* model_of(HWND bar) { return reinterpret_cast<progress_model*>(GetWindowLongPtrW(bar, 0)); }

void paint(HWND bar, const progress_model& model) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(bar, &ps);
  RECT area{};
  GetClientRect(bar, &area);
  fill_solid(dc, area, back_colour);
  RECT inner = area;
  DrawEdge(dc, &inner, BDR_SUNKENOUTER, BF_RECT);
  inner.left += 1;
  inner.top += 1;
  inner.right -= 1;
  inner.bottom -= 1;
  bool vertical = (GetWindowLongW(bar, GWL_STYLE) & PBS_VERTICAL) != 0;
  int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
  // Filled pixels are counted along the bar's long axis, then laid from the bottom up or from the
  // left.
  int filled = model.filled(length);
  RECT fill = inner;
  if (vertical) {
    fill.top = inner.bottom - filled;
  } else {
    fill.right = inner.left + filled;
  }
  HBRUSH brush = CreateSolidBrush(bar_colour);
  if (GetWindowLongW(bar, GWL_STYLE) & PBS_SMOOTH) {
    FillRect(dc, &fill, brush);
  } else {
    // Blocks of two thirds of the bar's thickness with a gap between.
    int thickness = vertical ? inner.right - inner.left : inner.bottom - inner.top;
    // A thickness of 18 gives blocks of 12 and a stride of 14, so 30 filled pixels become 0-12,
    // 14-26 and a last block cut to 28-30. The minimum of 2 keeps the stride positive on very thin
    // bars.
    int block = std::max(2, thickness * 2 / 3);
    for (int start = 0; start < filled; start += block + 2) {
      RECT cell = fill;
      int stop = std::min(filled, start + block);
      if (vertical) {
        cell.bottom = inner.bottom - start;
        cell.top = inner.bottom - stop;
      } else {
        cell.left = inner.left + start;
        cell.right = inner.left + stop;
      }
      FillRect(dc, &cell, brush);
    }
  }
  DeleteObject(brush);
  EndPaint(bar, &ps);
}

// The model call is an argument, so it has run before the repaint is requested. No background
// erase is asked for, because paint fills the whole client area itself.
LRESULT changed(HWND bar, LRESULT answer) {
  InvalidateRect(bar, nullptr, FALSE);
  return answer;
}

LRESULT CALLBACK progress_proc(HWND bar, UINT message, WPARAM wparam, LPARAM lparam) {
  progress_model* model = model_of(bar);
  switch (message) {
    case WM_NCCREATE:
      // The window owns this model until WM_NCDESTROY deletes it.
      SetWindowLongPtrW(bar, 0, reinterpret_cast<LONG_PTR>(new progress_model));
      return DefWindowProcW(bar, message, wparam, lparam);
    case WM_NCDESTROY:
      delete model;
      // Clearing the slot makes a later message take the default path below instead of using the
      // deleted model.
      SetWindowLongPtrW(bar, 0, 0);
      return DefWindowProcW(bar, message, wparam, lparam);
    default:
      break;
  }
  // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE has stored a model.
  if (!model) return DefWindowProcW(bar, message, wparam, lparam);
  switch (message) {
    case PBM_SETRANGE:
      // Both ends are unsigned 16-bit halves of lparam, 0 to 65535; PBM_SETRANGE32 carries full
      // signed values.
      return changed(bar, static_cast<LRESULT>(model->set_range(LOWORD(lparam), HIWORD(lparam))));
    case PBM_SETRANGE32:
      return changed(bar, static_cast<LRESULT>(
                              model->set_range(static_cast<int>(wparam), static_cast<int>(lparam))));
    case PBM_GETRANGE: {
      // The structure is optional: the return value alone gives the low end for a nonzero wparam,
      // the high end otherwise.
      if (auto* range = reinterpret_cast<PBRANGE*>(lparam)) *range = PBRANGE{model->low(), model->high()};
      return wparam ? model->low() : model->high();
    }
    case PBM_SETPOS:
      return changed(bar, model->set_position(static_cast<int>(wparam)));
    case PBM_DELTAPOS:
      return changed(bar, model->delta(static_cast<int>(wparam)));
    case PBM_SETSTEP:
      // No repaint, since the step does not affect what is drawn until PBM_STEPIT.
      return model->set_step(static_cast<int>(wparam));
    case PBM_STEPIT:
      return changed(bar, model->step_it());
    case PBM_GETPOS:
      return model->position();
    case WM_PAINT:
      paint(bar, *model);
      return 0;
    default:
      return DefWindowProcW(bar, message, wparam, lparam);
  }
}

void register_progress_class() {
  // The extra bytes make room for the pointer that model_of reads.
  register_control_class(PROGRESS_CLASSW, progress_proc, static_cast<int>(sizeof(LONG_PTR)), 0);
}

void register_common_controls() {
  // Both exported functions end here and may be called repeatedly or from several threads; the
  // classes are registered once.
  static std::once_flag once;
  std::call_once(once, [] {
    register_standard_controls();
    register_progress_class();
    register_list_view_class();
    register_tree_view_class();
  });
}

}  // namespace
}  // namespace orx::platform

void WINAPI InitCommonControls() { orx::platform::register_common_controls(); }

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // Only the size is checked. The class flags are not read, so each accepted call asks for the
  // same full set.
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  orx::platform::register_common_controls();
  return TRUE;
}
