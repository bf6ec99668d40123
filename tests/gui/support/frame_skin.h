// The skin of the frame and button tests, loaded once per process: "nca-test"
// (and "nca-", the lists of frames with no skin name) paints the whole window in frame_pixel with key-coloured 3 x 3 corners,
// "ca-test" (and "ca-") the client area in client_pixel, "wnd-border" frames edits,
// "test-face" is a push button face by state; texture "20" is a caption-
// button strip of 7 cells, cell n in strip_colour(n), and texture "4730" a
// 32-bit image of two 8 x 6 frames for buttons.
#pragma once

#include <windows.h>

#include <cstdint>

namespace skin_test {

inline constexpr uint32_t key_pixel = 0xFF00FF;
inline constexpr uint32_t frame_pixel = 0x406080;
inline constexpr uint32_t client_pixel = 0xE0E0E0;
inline constexpr uint32_t face_pixels[5] = {0x202080, 0x208020, 0x802020, 0x808000, 0x008080};
inline constexpr uint32_t image_pixels[2] = {0x10C0F0, 0xF0C010};

inline constexpr uint32_t strip_colour(int cell) { return 0x101010u * static_cast<uint32_t>(cell + 1); }

// Loads the skin and hands the strip to init_skin_controls (once).
void install_frame_skin();

// COLORREF of a 0xRRGGBB pixel.
inline COLORREF colour_of(uint32_t pixel) { return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF); }

}  // namespace skin_test
