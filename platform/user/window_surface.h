// Window pixels: each top-level window owns a 32-bit surface of its window
// size; child windows draw into their top-level window's surface. GetDC and
// BeginPaint reach them through the GDI layer's window surface hook.
#pragma once

#include "platform/gdi/gdi_internal.h"

#include <memory>

namespace orx::platform::user {

// Installs the hook (once; the first window does it).
void install_window_surfaces();
// The pixels of a top-level window (made or resized to its window size).
std::shared_ptr<gdi::bitmap_object> top_level_pixels(HWND top_level);
// A copy of those pixels, for a reader on another thread. Drawing into a
// window (from any thread) holds gdi::window_pixels_mutex(), and so does
// the copy.
std::shared_ptr<gdi::bitmap_object> copy_of_pixels(HWND top_level);
// Called with a top-level window's handle and the changed area in window
// coordinates whenever something is drawn there (a back-end repaints).
using change_listener = void (*)(HWND top_level, const RECT& area);
void set_change_listener(change_listener listener);
// Narrows what a window or client DC may draw to a part of its device area
// (on top of the window's visible part, which every such DC has).
void restrict_window_dc(HDC dc, const gdi::band_region& device_area);

}  // namespace orx::platform::user
