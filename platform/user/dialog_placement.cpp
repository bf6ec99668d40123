/*
 * Centres windows by computing a target rectangle from plain coordinates and then moving the
 * window there. Both movers share centered_rect and differ in the coordinate system: screen for
 * top-level windows, parent client for children.
 */
#include <windows.h>

#include "platform/user/dialog_placement.h"

#include <algorithm>

namespace orx::platform {
namespace {

LONG centered_start(LONG size, LONG reference_start, LONG reference_end, LONG area_start, LONG area_end) {
  LONG start = (reference_start + reference_end) / 2 - size / 2;
  if (start < area_start) return area_start;
  // With size 300, reference 900..1000 and area 0..1000, start is 800 and is pulled back to 700.
  // With size 1200 the maximum picks 0, so the near edge stays in view.
  if (start + size > area_end) return std::max(area_start, area_end - size);
  return start;
}

}  // namespace

RECT centered_rect(const RECT& window, const RECT& reference, const RECT& work_area) {
  LONG cx = window.right - window.left, cy = window.bottom - window.top;
  LONG x = centered_start(cx, reference.left, reference.right, work_area.left, work_area.right);
  LONG y = centered_start(cy, reference.top, reference.bottom, work_area.top, work_area.bottom);
  return RECT{x, y, x + cx, y + cy};
}

void center_window_on(HWND window, HWND reference) {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT target = area;
  if (reference && IsWindowVisible(reference)) GetWindowRect(reference, &target);
  RECT own{};
  GetWindowRect(window, &own);
  RECT placed = centered_rect(own, target, area);
  SetWindowPos(window, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void center_child_in_parent(HWND window) {
  HWND parent = GetParent(window);
  if (!parent) return;
  RECT client{};
  GetClientRect(parent, &client);
  RECT own{};
  GetWindowRect(window, &own);
  // SetWindowPos takes client coordinates of the parent for a child, so the client rectangle
  // serves as reference and limit; the screen rectangle in own supplies just the size.
  RECT placed = centered_rect(own, client, client);
  SetWindowPos(window, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace orx::platform
