/*
 * Paints skins from the shared store: named lists of elements, single textures, and images with
 * alpha. For each element the list painter finds the texture, moves to the frame of the drawing
 * state, resolves anchors into a rectangle and then tiles, stretches, blends or masks. Both alpha
 * routes end in one software blend, which works on 24-bit rows in memory, so pending GDI drawing
 * is flushed before the bits are touched. Functions that look up the store hold its guard until
 * they return, because they use references into its maps.
 */
#include "client/gui/skin-draw.h"

#include "client/gui/memory-dc.h"
#include "client/gui/offscreen-dc.h"
#include "client/gui/skin-expression.h"
#include "client/gui/skin-store.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>

namespace {

// Positions are computed in 64 bits and saturate here instead of wrapping, so an extreme skin
// value cannot turn into a small, valid-looking coordinate.
int clamp_int(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// 24-bit rows to blend into: `top` is row 0, rows are `stride` bytes apart
// (negative for bottom-up memory).
struct bgr_rows {
  uint8_t* top;
  int64_t stride;
  int width;
  int height;
};

// One axis of a blend, clipped to both images: offsets [from, to) of the
// area that lie inside the destination and the source.
struct clipped_span {
  int64_t from;
  int64_t to;
};

// Example: length 20 at -5 in a destination of 10, from a source of 12 at 0, gives from = 5 and to
// = min(20, 15, 12) = 12. When nothing overlaps, to is raised to from, so the span is empty and
// never negative.
clipped_span clip_axis(int64_t dest, int64_t length, int64_t dest_size, int64_t source, int64_t source_size) {
  int64_t from = std::max<int64_t>({0, -dest, -source});
  int64_t to = std::min<int64_t>({length, dest_size - dest, source_size - source});
  return {from, std::max(from, to)};
}

// Premultiplied source over the destination: (255 - a) * d / 255 + s,
// saturated; alpha 0 keeps the destination.
void blend_pixels(const bgr_rows& dest, int64_t x, int64_t y, int64_t width, int64_t height, const skin_pixels& source,
                  int64_t source_x, int64_t source_y) {
  // Clipping both axes first is what keeps each source read and destination write in the loops
  // within bounds.
  clipped_span columns = clip_axis(x, width, dest.width, source_x, source.width);
  clipped_span rows = clip_axis(y, height, dest.height, source_y, source.height);
  for (int64_t oy = rows.from; oy < rows.to; ++oy) {
    uint8_t* line = dest.top + (y + oy) * dest.stride;
    for (int64_t ox = columns.from; ox < columns.to; ++ox) {
      uint32_t p = source.at(static_cast<int32_t>(source_x + ox), static_cast<int32_t>(source_y + oy));
      uint32_t a = p >> 24;
      if (a == 0) continue;
      uint8_t* d = line + (x + ox) * 3;
      for (int channel = 0; channel < 3; ++channel) {
        uint32_t s = (p >> (8 * channel)) & 0xFF;
        // With a = 128, d = 200 and s = 50 the result is 127 * 200 / 255 + 50 = 99 + 50 = 149. The
        // cap matters when a colour is larger than its alpha allows.
        d[channel] = static_cast<uint8_t>(std::min<uint32_t>(255, (255 - a) * d[channel] / 255 + s));
      }
    }
  }
}

// The pixels alpha drawing may take from a bitmap: its registered buffer,
// else the bitmap's own bits when it has 32 bits per pixel.
struct alpha_source {
  std::shared_ptr<skin_image> image;
  skin_pixels read;
  // The pointer leads into this object or the image it holds, so the alpha_source must outlive its
  // use. A registered image is final: if it has no pixels, the bitmap's own bits are not tried.
  const skin_pixels* pixels() const { return image ? image->pixels() : (read.empty() ? nullptr : &read); }
};

alpha_source alpha_source_of(HBITMAP bitmap) {
  alpha_source source;
  source.image = registered_skin_image(bitmap);
  if (source.image) return source;
  BITMAP info{};
  // Bitmaps of other depths leave the source empty, and alpha drawing then does nothing.
  if (bitmap && GetObjectA(bitmap, sizeof(info), &info) && info.bmBitsPixel == 32) source.read = read_bitmap_pixels(bitmap);
  return source;
}

// The index is the bit number in an anchor word: left, top, right, bottom, width, height.
int64_t reference_value(const RECT& r, int index) {
  switch (index) {
    case 0: return r.left;
    case 1: return r.top;
    case 2: return r.right;
    case 3: return r.bottom;
    case 4: return int64_t{r.right} - r.left;
    default: return int64_t{r.bottom} - r.top;
  }
}

// The offset an anchor word adds before ABS: the value of its highest edge
// bit, taken from a child control's rectangle (in the window's client
// coordinates) when the word names one.
int64_t anchor_offset(uint32_t word, HWND window, const RECT& reference) {
  uint32_t edges = word & 0x3F;
  if (edges == 0) return 0;
  RECT r = reference;
  // The upper 16 bits name a child control, with zero meaning the reference itself. A child that
  // is missing gives an offset of 0 and does not fall back to the reference.
  if (uint32_t id = word >> 16) {
    HWND child = GetDlgItem(window, static_cast<int>(id));
    if (!child || !GetWindowRect(child, &r)) return 0;
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  }
  // Bits 0 and 2 together make 5, whose bit width is 3, so index 2, the right edge, is used and
  // the left edge is ignored.
  return reference_value(r, std::bit_width(edges) - 1);
}

struct destination {
  int64_t x, y, width, height;
};

// Example for ABS on a width: x is 10 without an anchor, the width is -5 and is anchored to a
// right edge at 200. off_w becomes 200 - 10 = 190 and the width 185, so the element ends at 195, 5
// pixels before the edge.
destination resolve_destination(const skin_element& e, HWND window, const RECT& reference) {
  int64_t off_x = anchor_offset(e.anchor_x, window, reference);
  int64_t off_y = anchor_offset(e.anchor_y, window, reference);
  int64_t off_w = anchor_offset(e.anchor_width, window, reference);
  int64_t off_h = anchor_offset(e.anchor_height, window, reference);
  // ABS ends a width or height at the anchored edge; it puts an x or y at 0.
  int64_t abs_x = off_x + e.x, abs_y = off_y + e.y;
  // abs_x and abs_y were taken before these subtractions, so a width or height still measures from
  // the anchored position even when ABS also moves x or y to 0.
  if (e.anchor_x & skin_anchor_abs) off_x -= abs_x;
  if (e.anchor_width & skin_anchor_abs) off_w -= abs_x;
  if (e.anchor_y & skin_anchor_abs) off_y -= abs_y;
  if (e.anchor_height & skin_anchor_abs) off_h -= abs_y;
  return {e.x + off_x, e.y + off_y, e.width + off_w, e.height + off_h};
}

// Tiles the destination with frame-sized pieces, cut at the right and
// bottom edges; only pieces inside the clip box are drawn, so a huge
// destination over a tiny frame costs no more than the visible part.
void tile_frame(HDC dc, const destination& d, HDC source, int64_t source_x, int64_t source_y, int64_t frame_width,
                int64_t frame_height) {
  if (frame_width <= 0 || frame_height <= 0 || d.width <= 0 || d.height <= 0) return;
  RECT clip{};
  if (GetClipBox(dc, &clip) == ERROR) return;
  // Whole frames before the clip box are skipped. With d.x = -1000, a clip starting at 0 and
  // frames of 64, the first column is 15, drawn at -1000 + 960 = -40.
  int64_t first_column = std::max<int64_t>(0, (clip.left - d.x) / frame_width);
  int64_t first_row = std::max<int64_t>(0, (clip.top - d.y) / frame_height);
  int64_t end_x = std::min<int64_t>(d.width, int64_t{clip.right} - d.x);
  int64_t end_y = std::min<int64_t>(d.height, int64_t{clip.bottom} - d.y);
  for (int64_t py = first_row * frame_height; py < end_y; py += frame_height) {
    for (int64_t px = first_column * frame_width; px < end_x; px += frame_width) {
      // The last piece is cut to what remains: a width of 100 with frames of 64 draws 64 and then
      // 36.
      BitBlt(dc, clamp_int(d.x + px), clamp_int(d.y + py), clamp_int(std::min(frame_width, d.width - px)),
             clamp_int(std::min(frame_height, d.height - py)), source, clamp_int(source_x), clamp_int(source_y),
             SRCCOPY);
    }
  }
}

void draw_element(HDC dc, HDC texture_dc, const skin_store& store, const skin_element& e, const destination& d,
                  int64_t source_x, int64_t source_y, const skin_texture& texture, int state) {
  // extra_x and extra_y depend on the mode: for stretching they are the size of the source area,
  // for masking the offset into the mask. Any mode not listed tiles.
  switch (e.mode) {
    case skin_mode_stretch:
      StretchBlt(dc, clamp_int(d.x), clamp_int(d.y), clamp_int(d.width), clamp_int(d.height), texture_dc,
                 clamp_int(source_x), clamp_int(source_y), e.extra_x, e.extra_y, SRCCOPY);
      break;
    case skin_mode_alpha:
      alpha_blend_texture(dc, clamp_int(d.x), clamp_int(d.y), clamp_int(d.width), clamp_int(d.height),
                          texture.bitmap(), clamp_int(source_x), clamp_int(source_y));
      break;
    case skin_mode_mask: {
      auto mask = store.textures.find(e.mask);
      // Without its mask the element is left out, since the texture alone would cover the
      // background. The mask steps by state like the texture, but with its own step.
      if (mask == store.textures.end()) break;
      masked_blit(dc, clamp_int(d.x), clamp_int(d.y), clamp_int(d.width), clamp_int(d.height), texture_dc,
                  clamp_int(source_x), clamp_int(source_y), mask->second.bitmap(),
                  clamp_int(int64_t{state} * mask->second.x_step + e.extra_x),
                  clamp_int(int64_t{state} * mask->second.y_step + e.extra_y));
      break;
    }
    default:
      tile_frame(dc, d, texture_dc, source_x, source_y, texture.frame_width, texture.frame_height);
      break;
  }
}

}  // namespace

void alpha_blend_texture(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, int source_x, int source_y) {
  if (width <= 0 || height <= 0) return;
  alpha_source source = alpha_source_of(bitmap);
  const skin_pixels* pixels = source.pixels();
  if (!pixels) return;
  // Only the part the source covers is read back and written.
  clipped_span columns = clip_axis(0, width, width, source_x, pixels->width);
  clipped_span rows = clip_axis(0, height, height, source_y, pixels->height);
  int64_t w = columns.to - columns.from, h = rows.to - rows.from;
  if (w <= 0 || h <= 0) return;
  int area_x = clamp_int(x + columns.from), area_y = clamp_int(y + rows.from);
  uint8_t* bits = nullptr;
  BITMAPINFO info{};
  HBITMAP buffer = create_bgr_bitmap(static_cast<int>(w), static_cast<int>(h), true, &bits, &info);
  if (!buffer) return;
  {
    // This inner block ends the memory context before the buffer is deleted, because GDI does not
    // delete a bitmap that is still selected into a context.
    memory_dc copy(dc);
    if (copy) {
      copy.select(buffer);
      BitBlt(copy.get(), 0, 0, static_cast<int>(w), static_cast<int>(h), dc, area_x, area_y, SRCCOPY);
      // GDI may queue the copy, so it must be finished before the blend reads the bits directly.
      GdiFlush();
      bgr_rows rows_out{bits, static_cast<int64_t>(bgr_stride(static_cast<int>(w))), static_cast<int>(w),
                        static_cast<int>(h)};
      blend_pixels(rows_out, 0, 0, w, h, *pixels, source_x + columns.from, source_y + rows.from);
      StretchDIBits(dc, area_x, area_y, static_cast<int>(w), static_cast<int>(h), 0, 0, static_cast<int>(w),
                    static_cast<int>(h), bits, &info, DIB_RGB_COLORS, SRCCOPY);
    }
  }
  DeleteObject(buffer);
}

void alpha_blend_offscreen(offscreen_dc& buffer, int x, int y, int width, int height, HBITMAP bitmap, int source_x,
                           int source_y) {
  // Without direct access to its bits, the buffer is treated like any other device context.
  if (!buffer.dib_bits()) {
    if (buffer.dc()) alpha_blend_texture(buffer.dc(), x, y, width, height, bitmap, source_x, source_y);
    return;
  }
  alpha_source source = alpha_source_of(bitmap);
  const skin_pixels* pixels = source.pixels();
  if (!pixels || width <= 0 || height <= 0) return;
  GdiFlush();
  // The buffer's last column and row are the margin the clip box was enlarged by.
  int64_t stride = static_cast<int64_t>(bgr_stride(buffer.dib_width()));
  // Rows are stored bottom first, so row 0 is the last in memory and the stride is negative. For a
  // height of 27, row 0 lies 26 strides in and the margin row, left out of the blend, lies at the
  // start.
  bgr_rows rows{buffer.dib_bits() + (buffer.dib_height() - 1) * stride, -stride, buffer.dib_width() - 1,
                buffer.dib_height() - 1};
  blend_pixels(rows, int64_t{x} - buffer.area().left, int64_t{y} - buffer.area().top, width, height, *pixels,
               source_x, source_y);
}

// Needs a source that is black wherever the mask is white. The AND keeps the destination under
// white and clears it under black, and the OR then adds the source; a source that is not black
// under white would mix with the background.
void masked_blit(HDC dc, int x, int y, int width, int height, HDC source, int source_x, int source_y, HBITMAP mask,
                 int mask_x, int mask_y) {
  memory_dc mask_dc(dc);
  if (!mask_dc) return;
  mask_dc.select(mask);
  // The monochrome mask takes the destination's text and background colours.
  COLORREF text = SetTextColor(dc, RGB(0, 0, 0));
  COLORREF background = SetBkColor(dc, RGB(255, 255, 255));
  BitBlt(dc, x, y, width, height, mask_dc.get(), mask_x, mask_y, SRCAND);
  BitBlt(dc, x, y, width, height, source, source_x, source_y, SRCPAINT);
  SetTextColor(dc, text);
  SetBkColor(dc, background);
}

// The top left pixel's colour is the transparent key. The given bitmap is changed as well: its key
// pixels turn black, as masked_blit needs. The caller owns the returned mask, and null means that
// none was made.
HBITMAP make_corner_mask(HBITMAP bitmap) {
  SIZE size = bitmap_size(bitmap);
  if (size.cx <= 0 || size.cy <= 0) return nullptr;
  memory_dc image(nullptr), mask_dc(nullptr);
  if (!image || !mask_dc) return nullptr;
  HBITMAP mask = CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
  if (!mask) return nullptr;
  image.select(bitmap);
  mask_dc.select(mask);
  COLORREF key = GetPixel(image.get(), 0, 0);
  // When a colour bitmap is copied to a monochrome one, pixels equal to the source's background
  // colour become 1 and all others 0, which makes the mask white where the image is transparent.
  SetBkColor(image.get(), key);
  BitBlt(mask_dc.get(), 0, 0, size.cx, size.cy, image.get(), 0, 0, SRCCOPY);
  // Going back, mask bits of 1 take the black background colour and clear the key pixels, while
  // bits of 0 take white and leave the image as it was.
  SetTextColor(image.get(), RGB(255, 255, 255));
  SetBkColor(image.get(), RGB(0, 0, 0));
  BitBlt(image.get(), 0, 0, size.cx, size.cy, mask_dc.get(), 0, 0, SRCAND);
  return mask;
}

void paint_skin_elements(HWND window, HDC dc, const std::string& list_name, int state, bool client) {
  skin_store& store = process_skin_store();
  skin_store_guard hold(store);
  auto list = store.lists.find(list_name);
  if (list == store.lists.end()) return;
  try {
    memory_dc textures(dc);
    if (!textures) return;
    int previous_mode = SetStretchBltMode(dc, HALFTONE);
    RECT reference{};
    // The client rectangle starts at (0, 0), while the window rectangle is in screen coordinates
    // and includes the frame; width and height anchors measure the chosen one.
    if (client) GetClientRect(window, &reference);
    else GetWindowRect(window, &reference);
    const std::string* selected = nullptr;
    int64_t state_x = 0, state_y = 0;
    for (const skin_element& e : list->second) {
      auto texture = store.textures.find(e.texture);
      // A missing texture drops only its own element; the rest of the list is still drawn.
      if (texture == store.textures.end()) continue;
      // Neighbouring elements often share a texture, so it is selected and its state offset worked
      // out only when the name changes. State 3 with an x_step of 20 moves the source 60 pixels
      // right.
      if (!selected || *selected != e.texture) {
        textures.select(texture->second.bitmap());
        selected = &texture->first;
        state_x = int64_t{state} * texture->second.x_step;
        state_y = int64_t{state} * texture->second.y_step;
      }
      destination d = resolve_destination(e, window, reference);
      draw_element(dc, textures.get(), store, e, d, e.source_x + state_x, e.source_y + state_y, texture->second,
                   state);
    }
    SetStretchBltMode(dc, previous_mode);
  } catch (...) {
    // A skin that cannot be drawn leaves the window as it is.
  }
}

// Draws the first frame standing on the baseline: a height of 16 at baseline 100 starts at 84. The
// size is returned even when nothing is drawn, so a null dc can be used for measuring; an unknown
// name gives 0 by 0.
SIZE draw_skin_texture(int left, int baseline, HDC dc, const std::string& name) {
  skin_store& store = process_skin_store();
  skin_store_guard hold(store);
  auto found = store.textures.find(name);
  if (found == store.textures.end()) return SIZE{0, 0};
  const skin_texture& texture = found->second;
  SIZE size{texture.frame_width, texture.frame_height};
  if (!dc || size.cx <= 0 || size.cy <= 0) return size;
  int top = clamp_int(int64_t{baseline} - size.cy);
  if (texture.pixels()) {
    alpha_blend_texture(dc, left, top, size.cx, size.cy, texture.bitmap(), 0, 0);
  } else {
    memory_dc source(dc);
    if (!source) return size;
    source.select(texture.bitmap());
    BitBlt(dc, left, top, size.cx, size.cy, source.get(), 0, 0, SRCCOPY);
  }
  return size;
}

bool resample_texture(int number, int width, int height) {
  if (width <= 0 || height <= 0 || int64_t{width} * height > max_skin_pixels) return false;
  skin_store& store = process_skin_store();
  skin_store_guard hold(store);
  auto found = store.textures.find(std::to_string(number));
  if (found == store.textures.end() || !found->second.pixels()) return false;
  const skin_texture& old = found->second;
  const skin_pixels& source = *old.pixels();

  BITMAPINFO source_info{};
  source_info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  source_info.bmiHeader.biWidth = source.width;
  // The negative height tells GDI that the top row comes first in memory. Both stretches share
  // this header, as the grey image has the same dimensions.
  source_info.bmiHeader.biHeight = -source.height;
  source_info.bmiHeader.biPlanes = 1;
  source_info.bmiHeader.biBitCount = 32;
  source_info.bmiHeader.biCompression = BI_RGB;
  // Colour and alpha are stretched apart (alpha as a grey image), then joined.
  skin_pixels alpha_as_grey = source;
  // Stretching into 24 bits drops the fourth byte, so alpha travels in the colour channels: 0x80
  // becomes 0x808080, and any one channel gives it back afterwards.
  for (uint32_t& p : alpha_as_grey.data) p = (p >> 24) * 0x010101u;
  auto stretch = [&](const skin_pixels& from, std::vector<uint8_t>& out) {
    uint8_t* bits = nullptr;
    HBITMAP target = create_bgr_bitmap(width, height, true, &bits);
    if (!target) return false;
    {
      memory_dc canvas(nullptr);
      if (canvas) {
        canvas.select(target);
        SetStretchBltMode(canvas.get(), HALFTONE);
        StretchDIBits(canvas.get(), 0, 0, width, height, 0, 0, from.width, from.height, from.data.data(),
                      &source_info, DIB_RGB_COLORS, SRCCOPY);
        GdiFlush();
        // The bits belong to the target bitmap, so they are copied out before it is deleted. An
        // output left empty reports that no canvas could be made.
        out.assign(bits, bits + bgr_stride(width) * static_cast<size_t>(height));
      }
    }
    DeleteObject(target);
    return !out.empty();
  };
  std::vector<uint8_t> colour, alpha;
  if (!stretch(source, colour) || !stretch(alpha_as_grey, alpha)) return false;

  skin_pixels resized;
  resized.width = width;
  resized.height = height;
  resized.data.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  size_t stride = bgr_stride(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* c = &colour[y * stride + x * 3];
      uint32_t a = alpha[y * stride + x * 3];
      resized.data[static_cast<size_t>(y) * width + x] = (a << 24) | (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
    }
  }
  HBITMAP bitmap = create_pixel_bitmap(resized);
  if (!bitmap) return false;
  skin_texture scaled = old;
  // Frames and steps shrink or grow with the sheet, rounded down: a 64 pixel frame on a 256 wide
  // sheet resized to 128 becomes 32. Other fields keep their copied values.
  scaled.frame_width = clamp_int(int64_t{old.frame_width} * width / source.width);
  scaled.x_step = clamp_int(int64_t{old.x_step} * width / source.width);
  scaled.frame_height = clamp_int(int64_t{old.frame_height} * height / source.height);
  scaled.y_step = clamp_int(int64_t{old.y_step} * height / source.height);
  // Holders of the old record keep its bitmap and pixels until they let go.
  scaled.image = skin_image::adopt(bitmap, std::move(resized));
  // This comes last because old and source refer into the record being replaced; each failure
  // above returns with the stored texture unchanged.
  found->second = std::move(scaled);
  return true;
}
