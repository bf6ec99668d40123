// Drawing from the skin store with GDI: drawing lists whose destinations
// follow a window's or a child control's rectangle, single textures on a text
// baseline, alpha blending of premultiplied pixels, masked blits, corner
// masks and resampling. Every blit is clipped to the real sizes of both
// images.
#pragma once

#include <windows.h>

#include <string>

class offscreen_dc;

// Draws the named list into dc for state `state` (frame N of each texture).
// The reference rectangle is the window's client rectangle when `client` is
// set, else its window rectangle.
void paint_skin_elements(HWND window, HDC dc, const std::string& list, int state, bool client);

// The frame size of the texture ({0, 0} when there is none). With a dc,
// frame 0 is drawn with its left edge at `left` and its bottom edge on
// `baseline`.
SIZE draw_skin_texture(int left, int baseline, HDC dc, const std::string& name);

// Blends the bitmap's premultiplied pixels, from (source_x, source_y), over
// the area of dc. Only bitmaps with registered pixels or 32 bits per pixel
// can be blended; others draw nothing.
void alpha_blend_texture(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, int source_x, int source_y);
// The same, straight into an off-screen buffer's DIB memory.
void alpha_blend_offscreen(offscreen_dc& buffer, int x, int y, int width, int height, HBITMAP bitmap,
                           int source_x, int source_y);

// The mask with SRCAND, then the image with SRCPAINT: key-coloured pixels
// (1 in the mask, black in the image) leave the destination as it was.
void masked_blit(HDC dc, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                 HBITMAP mask, int mask_x, int mask_y);

// A monochrome mask of the bitmap's top-left colour (1 where it is); that
// colour turns black in the bitmap itself. Null on failure.
HBITMAP make_corner_mask(HBITMAP bitmap);

// Scales an alpha texture to width x height, frames and steps with it.
// False for a texture without pixels or a size out of bounds.
bool resample_texture(int number, int width, int height);
