// Images from files: BMP (1, 4, 8, 24, 32 bpp, either row order) and classic
// ICO, every header field checked against the file size before use; icons
// and the stock icons the layer draws itself.
#include "platform/gdi/dib.h"
#include "platform/gdi/utf8.h"
#include "platform/kernel/resource_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orx::platform::gdi {
namespace {

// Image files larger than this are refused unread.
constexpr long kMaxImageFile = 64L << 20;
// The side in pixels used when a caller gives no size. The stock icons are also drawn at it, and
// the coordinates in draw_stock_icon assume this value.
constexpr int kDefaultIconSize = 32;

// Lets unique_ptr close the file on each early return of read_file. unique_ptr does not call its
// deleter on a null pointer, so a failed fopen is not closed.
struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Takes the path by value because it rewrites the separators in its own copy. An empty file gives
// an empty vector rather than nullopt, so the decoders turn it down by their own size tests.
std::optional<std::vector<uint8_t>> read_file(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::unique_ptr<FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  // The size is taken by seeking to the end. It is tested before the buffer is allocated, so an
  // oversized file costs no memory.
  long size = std::ftell(f.get());
  if (size < 0 || size > kMaxImageFile) return std::nullopt;
  std::rewind(f.get());
  std::vector<uint8_t> data(static_cast<size_t>(size));
  // A short read counts as failure. The decoders trust data.size() as the number of real bytes.
  if (size && std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return std::nullopt;
  return data;
}

// Little-endian reads built from single bytes, so p may have any alignment. The caller must
// already have checked that the bytes exist.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before its shift, because shifting a byte of 0x80 or more by
// 24 as an int would reach the sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// A BITMAPINFOHEADER read from bytes (only when they are all there).
std::optional<BITMAPINFOHEADER> info_header(const uint8_t* p, size_t available) {
  if (available < sizeof(BITMAPINFOHEADER)) return std::nullopt;
  BITMAPINFOHEADER h;
  h.biSize = u32(p);
  h.biWidth = static_cast<LONG>(u32(p + 4));
  h.biHeight = static_cast<LONG>(u32(p + 8));
  h.biPlanes = u16(p + 12);
  h.biBitCount = u16(p + 14);
  h.biCompression = u32(p + 16);
  h.biSizeImage = u32(p + 20);
  h.biXPelsPerMeter = static_cast<LONG>(u32(p + 24));
  h.biYPelsPerMeter = static_cast<LONG>(u32(p + 28));
  h.biClrUsed = u32(p + 32);
  h.biClrImportant = u32(p + 36);
  // The header may be longer than the 40 bytes read here, but it must fit in what is available.
  // Callers rely on this when they subtract biSize from the available size without wrapping.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > available) return std::nullopt;
  return h;
}

// Standard masks only for BI_BITFIELDS.
bool standard_masks(const uint8_t* masks) {
  return u32(masks) == 0xFF0000 && u32(masks + 4) == 0xFF00 && u32(masks + 8) == 0xFF;
}

// Nearest-neighbour scaling in the source's own depth. When the size already matches, or src is
// null, the same pointer comes back, so the result may share pixels with src.
std::shared_ptr<bitmap_object> scaled(const std::shared_ptr<bitmap_object>& src, int w, int h) {
  if (!src || (w == src->width() && h == src->height())) return src;
  auto out = std::make_shared<bitmap_object>(w, h, src->bpp(), true, false);
  for (int y = 0; y < h; ++y) {
    // Samples at pixel centres. Going from 48 rows to 32, row 0 reads 1*48/64 = 0, row 1 reads
    // 3*48/64 = 2 and row 31 reads 63*48/64 = 47, so the index stays below the source height.
    int sy = static_cast<int>((static_cast<int64_t>(y) * 2 + 1) * src->height() / (2 * h));
    for (int x = 0; x < w; ++x) {
      int sx = static_cast<int>((static_cast<int64_t>(x) * 2 + 1) * src->width() / (2 * w));
      out->set(x, y, src->get(sx, sy));
    }
  }
  return out;
}

// Pixels of a BMP file, or nothing when any field disagrees with the file.
std::shared_ptr<bitmap_object> decode_bmp(const std::vector<uint8_t>& file, bool load_transparent, bool mono) {
  const size_t size = file.size();
  if (size < 14 || file[0] != 'B' || file[1] != 'M') return nullptr;
  // Bytes 10 to 13 of the file header hold the offset of the pixels. It is kept apart from the
  // palette position because a file may leave a gap between the two.
  uint32_t off_bits = u32(file.data() + 10);
  auto header = info_header(file.data() + 14, size - 14);
  if (!header) return nullptr;
  auto layout = dib_layout_of(*header);
  if (!layout) return nullptr;
  size_t table_at = 14 + static_cast<size_t>(header->biSize);
  size_t table_bytes = layout->colours * 4;
  // The comparison is written as a subtraction after table_at is known to fit, so that large field
  // values cannot wrap a sum round to a small one.
  if (table_at > size || table_bytes > size - table_at) return nullptr;
  if (header->biCompression == BI_BITFIELDS && header->biSize == sizeof(BITMAPINFOHEADER) &&
      !standard_masks(file.data() + table_at))
    return nullptr;
  // Pixels may not start inside the headers, and the whole image must lie before the end of the
  // file. After this test the decoder can read image_size bytes from off_bits.
  if (off_bits < table_at || off_bits > size || layout->image_size > size - off_bits) return nullptr;
  // Deeper images get no palette even when the layout counts table entries for them. Those entries
  // only take part in the size tests above.
  std::vector<RGBQUAD> palette(layout->bpp <= 8 ? layout->colours : 0);
  if (!palette.empty()) std::memcpy(palette.data(), file.data() + table_at, palette.size() * sizeof(RGBQUAD));
  const uint8_t* bits = file.data() + off_bits;
  // Needs a palette, because the change is made to one palette entry and so recolours all pixels
  // that use that index. The flag has no effect above 8 bits per pixel.
  if (load_transparent && layout->bpp <= 8 && !palette.empty()) {
    // The colour of the first pixel becomes the window colour.
    const uint8_t* top_row = bits + layout->stride * static_cast<size_t>(layout->top_down ? 0 : layout->height - 1);
    // The leftmost pixel sits in the high bits of the first byte: the high nibble at 4 bits, bit 7
    // at 1 bit. A first byte of 0x3A at 4 bits gives index 3.
    size_t index = layout->bpp == 8 ? top_row[0] : layout->bpp == 4 ? (top_row[0] >> 4) : (top_row[0] >> 7);
    if (index < palette.size()) palette[index] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
  }
  auto bitmap = dib_to_bitmap(*layout, palette.empty() ? nullptr : palette.data(), bits, false);
  // The reduction runs after the palette has been applied, so it judges real colours and not
  // indexes. to_mono must come before set, which stores a 1-bit pixel as white only when it is
  // exactly white.
  if (mono) {
    auto m = std::make_shared<bitmap_object>(bitmap->width(), bitmap->height(), 1, true, false);
    for (int y = 0; y < bitmap->height(); ++y)
      for (int x = 0; x < bitmap->width(); ++x) m->set(x, y, to_mono(bitmap->get(x, y)));
    return m;
  }
  return bitmap;
}

// One directory entry of an ICO file, with the size already turned from the stored byte into
// pixels. offset counts from the start of the file.
struct icon_entry {
  int width, height, bpp;
  uint32_t bytes, offset;
};

// One classic (BITMAPINFOHEADER) icon image: colour and AND mask.
std::shared_ptr<icon_object> decode_icon_image(const uint8_t* p, size_t available) {
  if (available >= 8 && std::memcmp(p, "\x89PNG", 4) == 0) return nullptr;  // not a classic image
  auto header = info_header(p, available);
  // The stored height covers both images, so it must be even. A negative height, which would mean
  // top-down rows, is refused.
  if (!header || header->biHeight <= 0 || (header->biHeight & 1)) return nullptr;
  BITMAPINFOHEADER colour_header = *header;
  // A 32x32 icon stores a height of 64. Without the halving the layout would take the AND mask for
  // colour rows.
  colour_header.biHeight = header->biHeight / 2;  // XOR image above the AND mask
  auto layout = dib_layout_of(colour_header);
  if (!layout) return nullptr;
  size_t table_at = header->biSize;
  size_t table_bytes = layout->colours * 4;
  // info_header has made sure that table_at is at most available, so this subtraction cannot wrap.
  // Each later test relies on the one before it in the same way.
  if (table_bytes > available - table_at) return nullptr;
  size_t xor_at = table_at + table_bytes;
  if (layout->image_size > available - xor_at) return nullptr;
  // Mask rows hold one bit per pixel, padded to 4 bytes. A width of 32 gives 4 bytes, and a width
  // of 48 gives (79 / 32) * 4 = 8.
  size_t and_stride = ((static_cast<size_t>(layout->width) + 31) / 32) * 4;
  size_t and_at = xor_at + layout->image_size;
  size_t and_bytes = and_stride * static_cast<size_t>(layout->height);
  bool has_mask = and_bytes <= available - and_at;
  if (!has_mask && layout->bpp != 32) return nullptr;  // only alpha icons may leave the mask out
  auto icon = std::make_shared<icon_object>();
  icon->colour = dib_to_bitmap(*layout, reinterpret_cast<const RGBQUAD*>(p + table_at), p + xor_at, false);
  icon->mask = std::make_shared<bitmap_object>(layout->width, layout->height, 1, true, false);
  for (int y = 0; y < layout->height; ++y) {
    for (int x = 0; x < layout->width; ++x) {
      bool transparent = false;
      if (has_mask) {
        // Mask rows are stored bottom-up, so row 0 of the icon is the last one in the data.
        const uint8_t* row = p + and_at + and_stride * static_cast<size_t>(layout->height - 1 - y);
        transparent = (row[x >> 3] >> (7 - (x & 7))) & 1;
      }
      // White in the mask means that the background shows through, which is what the AND step in
      // DrawIconEx expects. An icon without a stored mask gets an all-black, fully opaque one.
      icon->mask->set(x, y, transparent ? 0xFFFFFF : 0);
    }
  }
  // Many 32-bit icons leave the fourth byte at zero. One non-zero byte is enough to treat the
  // image as having alpha; otherwise the mask decides, since blending with all zeros would draw
  // nothing.
  if (layout->bpp == 32) {
    for (int y = 0; y < layout->height && !icon->has_alpha; ++y)
      for (int x = 0; x < layout->width && !icon->has_alpha; ++x) icon->has_alpha = (icon->colour->get(x, y) >> 24) != 0;
  }
  // With neither a mask nor any alpha, nothing says which pixels are transparent, so the image is
  // refused.
  if (!has_mask && !icon->has_alpha) return nullptr;
  return icon;
}

// Picks the best image of an ICO or CUR file (type 1 or 2). Candidates are tried in order of fit,
// so an entry that decode_icon_image refuses, such as a PNG one, falls back to the next best.
std::shared_ptr<icon_object> decode_ico(const std::vector<uint8_t>& file, int want_w, int want_h) {
  const size_t size = file.size();
  if (size < 6 || u16(file.data()) != 0 || (u16(file.data() + 2) != 1 && u16(file.data() + 2) != 2)) return nullptr;
  size_t count = u16(file.data() + 4);
  if (count == 0 || 6 + count * 16 > size) return nullptr;
  std::vector<icon_entry> entries;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* d = file.data() + 6 + i * 16;
    // Width and height are single bytes in which 0 stands for 256.
    icon_entry e{d[0] ? d[0] : 256, d[1] ? d[1] : 256, u16(d + 6), u32(d + 8), u32(d + 12)};
    // One bad entry refuses the whole file, even if another entry would have decoded. Data may not
    // overlap the directory itself.
    if (e.offset < 6 + count * 16 || e.offset > size || e.bytes > size - e.offset || e.bytes == 0) return nullptr;
    entries.push_back(e);
  }
  // The entry nearest the wanted size, the deepest colour among equals.
  std::stable_sort(entries.begin(), entries.end(), [&](const icon_entry& a, const icon_entry& b) {
    // The distance adds both axes. For a wanted 32x32, entries of 16x16 and 48x48 are both 32
    // away, so depth decides, and file order decides after that because the sort is stable.
    int da = std::abs(a.width - want_w) + std::abs(a.height - want_h);
    int db = std::abs(b.width - want_w) + std::abs(b.height - want_h);
    return da != db ? da < db : a.bpp > b.bpp;
  });
  for (const auto& e : entries) {
    if (auto icon = decode_icon_image(file.data() + e.offset, e.bytes)) return icon;
  }
  return nullptr;
}

// --- stock icons -----------------------------------------------------------------------

uint32_t argb(uint8_t a, COLORREF c) { return (static_cast<uint32_t>(a) << 24) | to_pixel(c); }

// A 32x32 alpha icon drawn from a few shapes.
std::shared_ptr<icon_object> draw_stock_icon(int id) {
  // New bitmaps start as all zero bits, so pixels that no shape touches keep alpha 0. The mask at
  // the end is derived from that.
  const int n = kDefaultIconSize;
  auto icon = std::make_shared<icon_object>();
  icon->colour = std::make_shared<bitmap_object>(n, n, 32, true, false);
  icon->mask = std::make_shared<bitmap_object>(n, n, 1, true, false);
  icon->has_alpha = true;
  // Marks the icon as owned by the layer. DestroyIcon reports success for it but leaves the handle
  // in place, because stock_icon hands out the same one again.
  icon->shared = true;
  auto put = [&](int x, int y, COLORREF c) {
    if (x >= 0 && y >= 0 && x < n && y < n) icon->colour->set(x, y, argb(255, c));
  };
  auto disc = [&](COLORREF c) {
    // The centre lies between pixels 15 and 16, which keeps the disc symmetric in an even-sized
    // square.
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (std::hypot(x - 15.5, y - 15.5) <= 14.5) put(x, y, c);
  };
  // The upper bounds are exclusive: block(14, 7, 18, 11) fills 4 by 4 pixels. put drops points
  // outside the icon, so a shape may run over the edge.
  auto block = [&](int x0, int y0, int x1, int y1, COLORREF c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) put(x, y, c);
  };
  const COLORREF white = 0xFFFFFF, black = 0;
  switch (id) {
    case 32513:  // hand (error): red disc with a white cross
      disc(RGB(0xE0, 0x20, 0x20));
      // Each step stamps a 3x3 square on both diagonals, which gives the strokes of the cross
      // their thickness.
      for (int i = 9; i < 23; ++i) {
        block(i - 1, i - 1, i + 2, i + 2, white);
        block(i - 1, 31 - i - 2, i + 2, 31 - i + 1, white);
      }
      break;
    case 32514:  // question: blue disc with '?'
      disc(RGB(0x20, 0x60, 0xD0));
      block(11, 7, 21, 10, white);
      block(18, 10, 21, 15, white);
      block(14, 14, 19, 17, white);
      block(14, 17, 17, 20, white);
      block(14, 22, 17, 25, white);
      break;
    case 32515:  // exclamation: yellow triangle with '!'
      for (int y = 2; y < 30; ++y) {
        // The triangle widens by one pixel on each side for every two rows: 2 pixels wide at y = 2
        // and 28 at y = 29.
        int half = (y - 2) / 2 + 1;
        for (int x = 16 - half; x < 16 + half; ++x) put(x, y, RGB(0xF0, 0xC0, 0x20));
      }
      block(14, 10, 18, 21, black);
      block(14, 23, 18, 27, black);
      break;
    case 32516:  // asterisk (information): blue disc with 'i'
      disc(RGB(0x20, 0x60, 0xD0));
      block(14, 7, 18, 11, white);
      block(14, 13, 18, 25, white);
      break;
    default:  // application: a small window
      block(2, 4, 30, 28, RGB(0x80, 0x80, 0x80));
      block(3, 5, 29, 10, RGB(0x20, 0x40, 0xA0));
      block(3, 10, 29, 27, white);
      break;
  }
  // The AND mask marks what the shapes left untouched.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) icon->mask->set(x, y, (icon->colour->get(x, y) >> 24) ? 0 : 0xFFFFFF);
  return icon;
}

// Draws each stock icon on first request and returns the same handle afterwards. The lock covers
// both the search and the insertion, so two threads cannot create the same icon twice.
HICON stock_icon(int id) {
  static std::mutex mutex;
  static std::vector<std::pair<int, HICON>> made;
  std::lock_guard lock(mutex);
  for (const auto& m : made)
    if (m.first == id) return m.second;
  // The null result makes load_image and LoadIconA go on to look for a resource with that id.
  if (id < 32512 || id > 32516) return nullptr;
  HICON h = add_handle<HICON>(draw_stock_icon(id));
  made.push_back({id, h});
  return h;
}

// A bitmap resource is a packed DIB: the file form without its first 14 bytes.
std::optional<std::vector<uint8_t>> bitmap_resource_as_file(const resource_bytes& r) {
  auto header = info_header(r.data, r.size);
  if (!header) return std::nullopt;
  auto layout = dib_layout_of(*header);
  if (!layout) return std::nullopt;
  // Pixels follow the header and colour table directly. With a 40-byte header and 256 colours that
  // is 14 + 40 + 1024 = 1078.
  uint64_t off = 14 + uint64_t{header->biSize} + layout->colours * 4;
  std::vector<uint8_t> file(14 + r.size, 0);
  file[0] = 'B';
  file[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<uint8_t>(file.size() >> (8 * i));
    // An offset too large for 32 bits is pinned to the maximum, not wrapped, so decode_bmp sees it
    // beyond the end of the file and refuses it.
    file[10 + i] = static_cast<uint8_t>(std::min<uint64_t>(off, UINT32_MAX) >> (8 * i));
  }
  std::memcpy(file.data() + 14, r.data, r.size);
  return file;
}

// An icon group resource: 6-byte header, 14-byte entries naming RT_ICON ids.
std::shared_ptr<icon_object> icon_from_resources(HMODULE module, const resource_bytes& group, int want) {
  if (group.size < 6 || u16(group.data) != 0 || u16(group.data + 2) != 1) return nullptr;
  size_t count = u16(group.data + 4);
  // Group entries are 14 bytes where ICO file entries have 16, because a 2-byte resource id
  // replaces the 4-byte file offset.
  if (count == 0 || 6 + count * 14 > group.size) return nullptr;
  struct entry {
    int size, bpp;
    WORD id;
  };
  std::vector<entry> entries;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* d = group.data + 6 + i * 14;
    // Only the width is kept as the size, since the caller asks for a single number.
    entries.push_back(entry{d[0] ? d[0] : 256, u16(d + 6), u16(d + 12)});
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const entry& a, const entry& b) {
    int da = std::abs(a.size - want), db = std::abs(b.size - want);
    return da != db ? da < db : a.bpp > b.bpp;
  });
  for (const entry& e : entries) {
    auto image = find_resource_bytes(module, resource_key(static_cast<WORD>(3)), resource_key(e.id));  // RT_ICON
    // An entry whose image resource is missing is skipped, so an incomplete group can still give
    // an icon.
    if (!image) continue;
    if (auto icon = decode_icon_image(image->data, image->size)) return icon;
  }
  return nullptr;
}

// Loads a bitmap or icon from a module's resources, with Name covering narrow and wide strings.
// Resource bytes go through the same decoders as files, and the last error tells a missing
// resource from one that would not decode.
template <class Name>
HANDLE load_resource_image(HINSTANCE instance, Name name, UINT type, int cx, int cy, UINT flags) {
  auto key = resource_key::from(name);
  if (!key) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HMODULE module = instance;
  if (type == IMAGE_BITMAP) {
    auto r = find_resource_bytes(module, resource_key(static_cast<WORD>(2)), *key);  // RT_BITMAP
    auto file = r ? bitmap_resource_as_file(*r) : std::nullopt;
    auto bitmap = file ? decode_bmp(*file, (flags & LR_LOADTRANSPARENT) != 0, (flags & LR_MONOCHROME) != 0) : nullptr;
    if (!bitmap) {
      SetLastError(r ? ERROR_INVALID_DATA : ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return add_handle<HBITMAP>(scaled(bitmap, cx ? cx : bitmap->width(), cy ? cy : bitmap->height()));
  }
  if (type == IMAGE_ICON) {
    auto group = find_resource_bytes(module, resource_key(static_cast<WORD>(14)), *key);  // RT_GROUP_ICON
    // This size chooses which stored image to use. It defaults to 32 even when no scaling follows.
    int want = cx ? cx : kDefaultIconSize;
    auto icon = group ? icon_from_resources(module, *group, want) : nullptr;
    if (!icon) {
      SetLastError(group ? ERROR_INVALID_DATA : ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // Colour and mask are scaled together, because DrawIconEx reads both at the same coordinates.
    // Without a size or LR_DEFAULTSIZE the stored size is kept.
    if (cx || cy || (flags & LR_DEFAULTSIZE)) {
      int w = cx ? cx : kDefaultIconSize, h = cy ? cy : kDefaultIconSize;
      icon->colour = scaled(icon->colour, w, h);
      icon->mask = scaled(icon->mask, w, h);
    }
    return add_handle<HICON>(icon);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// Common route of both LoadImage forms. A null path means that the name was an integer id; a path
// without LR_LOADFROMFILE is taken as a resource name. Stock icons are tried first, then
// resources, and the disk is read only when both flag and path are present.
HANDLE load_image(HINSTANCE instance, const std::string* path, int id, UINT type, int cx, int cy, UINT flags) {
  if (!(flags & LR_LOADFROMFILE) || !path) {
    // Stock icons (no module), else the module's resources.
    if (!instance && type == IMAGE_ICON && !path) {
      HICON h = stock_icon(id);
      if (h) return h;
    }
    if (!path) return load_resource_image(instance, MAKEINTRESOURCEA(id), type, cx, cy, flags);
    return load_resource_image(instance, path->c_str(), type, cx, cy, flags);
  }
  auto data = read_file(*path);
  // Any failure to read, an oversized file included, is reported as a file that was not found.
  if (!data) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (type == IMAGE_BITMAP) {
    auto bitmap = decode_bmp(*data, (flags & LR_LOADTRANSPARENT) != 0, (flags & LR_MONOCHROME) != 0);
    if (!bitmap) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    int w = cx ? cx : bitmap->width(), h = cy ? cy : bitmap->height();
    return add_handle<HBITMAP>(scaled(bitmap, w, h));
  }
  if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
    // Zero here means that the stored size on that axis is kept. The choice of image still needs a
    // target, so decode_ico gets 32 in place of a zero.
    int want_w = cx ? cx : (flags & LR_DEFAULTSIZE) ? kDefaultIconSize : 0;
    int want_h = cy ? cy : (flags & LR_DEFAULTSIZE) ? kDefaultIconSize : 0;
    auto icon = decode_ico(*data, want_w ? want_w : kDefaultIconSize, want_h ? want_h : kDefaultIconSize);
    if (!icon) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    if (want_w || want_h) {
      int w = want_w ? want_w : icon->colour->width(), h = want_h ? want_h : icon->colour->height();
      icon->colour = scaled(icon->colour, w, h);
      icon->mask = scaled(icon->mask, w, h);
    }
    return add_handle<HICON>(icon);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// Copies pixel by pixel through get and set, so the source may have either row order. The result
// is a device-dependent bitmap with its own pixels, and GetObject therefore reports no bits
// pointer for it.
std::shared_ptr<bitmap_object> copy_bitmap(const bitmap_object& src) {
  auto b = std::make_shared<bitmap_object>(src.width(), src.height(), src.bpp(), true, false);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) b->set(x, y, const_cast<bitmap_object&>(src).get(x, y));
  return b;
}

}  // namespace
}  // namespace orx::platform::gdi

using namespace orx::platform;
using namespace orx::platform::gdi;

HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (IS_INTRESOURCE(name)) {
    return load_image(instance, nullptr, static_cast<int>(reinterpret_cast<uintptr_t>(name)), type, cx, cy, flags);
  }
  std::string path = name;
  return load_image(instance, &path, 0, type, cx, cy, flags);
}

HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (IS_INTRESOURCE(name)) {
    return load_image(instance, nullptr, static_cast<int>(reinterpret_cast<uintptr_t>(name)), type, cx, cy, flags);
  }
  // Native paths are UTF-8.
  std::string path = orx::platform::utf8_of(name);
  return load_image(instance, &path, 0, type, cx, cy, flags);
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  // A null instance with an integer name asks for a system icon first. Anything else, or an id
  // outside the stock range, is looked up as a resource and scaled to 32x32.
  if (!instance && IS_INTRESOURCE(name)) {
    if (HICON h = stock_icon(static_cast<int>(reinterpret_cast<uintptr_t>(name)))) return h;
  }
  return static_cast<HICON>(load_resource_image(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
}

HICON WINAPI CreateIconIndirect(PICONINFO info) {
  if (!info) return nullptr;
  auto mask = bitmap_of(info->hbmMask);
  auto colour = bitmap_of(info->hbmColor);
  // The mask is required even when there is a colour bitmap; the colour bitmap may be absent.
  if (!mask) return nullptr;
  auto icon = std::make_shared<icon_object>();
  icon->hotspot = POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)};
  if (colour) {
    // The icon takes copies of both bitmaps, so the caller may delete its own after the call.
    icon->colour = copy_bitmap(*colour);
    if (colour->bpp() == 32) {
      for (int y = 0; y < colour->height() && !icon->has_alpha; ++y)
        for (int x = 0; x < colour->width() && !icon->has_alpha; ++x) icon->has_alpha = (colour->get(x, y) >> 24) != 0;
    }
  } else {
    // A mono icon: the mask holds AND above XOR.
    if (mask->height() < 2) return nullptr;
    // A 32x64 mask gives a 32x32 icon: rows 0 to 31 are the AND part, and the XOR part is read
    // from row y + 32.
    int h = mask->height() / 2;
    icon->colour = std::make_shared<bitmap_object>(mask->width(), h, 32, true, false);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < mask->width(); ++x) icon->colour->set(x, y, mask->get(x, y + h));
  }
  icon->mask = std::make_shared<bitmap_object>(icon->colour->width(), icon->colour->height(), 1, true, false);
  // Stops at the smaller of the two sizes. Mask pixels with no source stay 0, which means opaque.
  for (int y = 0; y < icon->mask->height() && y < mask->height(); ++y)
    for (int x = 0; x < icon->mask->width() && x < mask->width(); ++x) icon->mask->set(x, y, mask->get(x, y));
  return add_handle<HICON>(icon);
}

BOOL WINAPI GetIconInfo(HICON handle, PICONINFO info) {
  auto icon = icon_of(handle);
  if (!icon || !info) return FALSE;
  info->fIcon = TRUE;
  // The hotspot reported is the centre, so a 32-pixel icon gives 16, 16.
  info->xHotspot = static_cast<DWORD>(icon->colour->width() / 2);
  info->yHotspot = static_cast<DWORD>(icon->colour->height() / 2);
  // The caller owns (and deletes) copies.
  info->hbmColor = add_handle<HBITMAP>(copy_bitmap(*icon->colour));
  info->hbmMask = add_handle<HBITMAP>(copy_bitmap(*icon->mask));
  return TRUE;
}

BOOL WINAPI DestroyIcon(HICON handle) {
  auto icon = icon_of(handle);
  if (!icon) return FALSE;
  // Removing the handle drops the table's reference. A call that still holds the icon keeps it
  // alive until it returns.
  if (!icon->shared) handle_table::instance().remove(handle_number(handle));
  return TRUE;
}

// Draws an icon scaled to the given logical size. It blends by alpha when the icon has it and both
// parts are drawn, and otherwise uses the mask and image. The animation step and background brush
// are not used.
BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON handle, int width, int height, UINT, HBRUSH, UINT flags) {
  auto d = dc_of(dc);
  auto icon = icon_of(handle);
  if (!d || !icon) return FALSE;
  // Flags that name neither part draw both.
  if (!(flags & DI_NORMAL)) flags |= DI_NORMAL;
  int w = width ? width : icon->colour->width(), h = height ? height : icon->colour->height();
  // Scaling works on the device rectangle, so the map mode and any transform affect the drawn
  // size. If either side rounds to nothing, the call succeeds without drawing.
  RECT area = d->rect_to_device(RECT{x, y, x + w, y + h});
  int dw = area.right - area.left, dh = area.bottom - area.top;
  if (dw <= 0 || dh <= 0) return TRUE;
  auto target = d->target();
  POINT o = d->origin();
  bitmap_object& colour = *icon->colour;
  bitmap_object& mask = *icon->mask;
  bool alpha = icon->has_alpha && (flags & DI_NORMAL) == DI_NORMAL;
  d->for_each_span(area, [&](LONG top, LONG bottom, LONG x1, LONG x2) {
    for (LONG py = top; py < bottom; ++py) {
      // Source positions are measured from the unclipped area. Clipping therefore hides parts of
      // the icon without shifting or rescaling the rest.
      int sy = static_cast<int>((static_cast<int64_t>(py - area.top) * 2 + 1) * colour.height() / (2 * dh));
      for (LONG px = x1; px < x2; ++px) {
        int sx = static_cast<int>((static_cast<int64_t>(px - area.left) * 2 + 1) * colour.width() / (2 * dw));
        // Spans are in the DC's own coordinates, and the origin moves them to the place of the DC
        // within the target.
        uint32_t dst = target->get(px + o.x, py + o.y);
        uint32_t src = colour.get(sx, sy);
        uint32_t out;
        if (alpha) {
          // Icon alpha is straight, not premultiplied.
          uint32_t a = src >> 24;
          out = 0;
          for (int c = 0; c < 3; ++c) {
            uint32_t s = (src >> (8 * c)) & 0xFF, t = (dst >> (8 * c)) & 0xFF;
            // The 127 rounds to nearest. White at alpha 128 over black gives (255*128 + 127) / 255
            // = 128.
            out |= ((s * a + t * (255 - a) + 127) / 255) << (8 * c);
          }
        } else {
          uint32_t m = mask.get(sx, sy) ? 0xFFFFFF : 0;
          out = dst & 0xFFFFFF;
          // AND with the mask keeps the background where the mask is white and clears it
          // elsewhere; the XOR then puts in the image. White in both mask and image inverts the
          // background. With just one flag set, that part is copied as it is.
          if (flags & DI_MASK) out = (flags & DI_IMAGE) ? (out & m) : m;
          if (flags & DI_IMAGE) out = (flags & DI_MASK) ? (out ^ (src & 0xFFFFFF)) : (src & 0xFFFFFF);
        }
        target->set(px + o.x, py + o.y, target->bpp() == 1 ? to_mono(out) : out);
      }
    }
  });
  d->changed(area);
  return TRUE;
}

BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }
