// Device-independent bitmap layouts: reading packed DIB rows of 1, 4, 8, 24
// and 32 bits into the layer's bitmaps and writing them back.
#pragma once

#include "platform/gdi/gdi_internal.h"

#include <optional>

namespace orx::platform::gdi {

struct dib_layout {
  int width = 0;
  int height = 0;  // always positive
  bool top_down = false;
  int bpp = 0;
  size_t stride = 0;
  size_t colours = 0;  // palette entries that follow the header
  size_t header_size = 0;
  size_t image_size = 0;  // stride * height
};

// Checks a BITMAPINFOHEADER (BI_RGB, or BI_BITFIELDS with 16/32 bpp masks
// ignored as the standard ones); nothing when it is unusable.
std::optional<dib_layout> dib_layout_of(const BITMAPINFOHEADER& header);

// Pixels of a DIB as a 32-bpp top-down bitmap (palette applied), or a 1-bpp
// one when keep_mono and the palette is black and white. palette may be
// null for 24/32 bpp; bits must hold layout.image_size bytes.
std::shared_ptr<bitmap_object> dib_to_bitmap(const dib_layout& layout, const RGBQUAD* palette, const uint8_t* bits,
                                             bool keep_mono);

}  // namespace orx::platform::gdi
