/*
 * Wraps bitmaps in shared images and moves pixels between GDI bitmaps and 32-bit arrays. Adopting
 * an image that has pixels enters it in a registry keyed by bitmap handle, where a later lookup
 * finds it from the bare handle. The registry holds weak references, so it never keeps an image
 * alive.
 */
#include "client/gui/skin-texture.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Bitmap handle to the image that registered pixels for it. A leaf lock of
// its own: images go away wherever their last holder drops them.
struct pixel_registry {
  std::mutex lock;
  std::map<HBITMAP, std::weak_ptr<skin_image>> images;
};

// Never destroyed: images of the process store may go during static
// destruction, in any order.
pixel_registry& registry() {
  static pixel_registry* instance = new pixel_registry;
  return *instance;
}

BITMAPINFO top_down_32(int32_t width, int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows run top-down, matching the x + y * width index of
  // skin_pixels.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

std::shared_ptr<skin_image> skin_image::adopt(HBITMAP bitmap, skin_pixels pixels) {
  std::shared_ptr<skin_image> image(new skin_image(bitmap, std::move(pixels)));
  if (image->pixels() && bitmap) {
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().images[bitmap] = image;
  }
  return image;
}

skin_image::~skin_image() {
  if (pixels() && bitmap_) {
    std::lock_guard<std::mutex> hold(registry().lock);
    auto found = registry().images.find(bitmap_);
    // This image's own weak reference has already expired here. An entry that has not expired
    // belongs to another image adopted for the same handle and must stay.
    if (found != registry().images.end() && found->second.expired()) registry().images.erase(found);
  }
  // The entry goes first, because Windows may reuse the handle value once the bitmap is deleted.
  if (bitmap_) DeleteObject(bitmap_);
}

std::shared_ptr<skin_image> registered_skin_image(HBITMAP bitmap) {
  std::lock_guard<std::mutex> hold(registry().lock);
  auto found = registry().images.find(bitmap);
  return found == registry().images.end() ? nullptr : found->second.lock();
}

SIZE bitmap_size(HBITMAP bitmap) {
  BITMAP info{};
  if (!bitmap || GetObjectA(bitmap, sizeof(info), &info) == 0) return SIZE{0, 0};
  return SIZE{info.bmWidth, info.bmHeight};
}

skin_pixels read_bitmap_pixels(HBITMAP bitmap) {
  skin_pixels pixels;
  SIZE size = bitmap_size(bitmap);
  // The product is taken in 64 bits so that large sides cannot wrap before the comparison.
  if (size.cx <= 0 || size.cy <= 0 || int64_t{size.cx} * size.cy > max_skin_pixels) return pixels;
  BITMAPINFO info = top_down_32(size.cx, size.cy);
  std::vector<uint32_t> data(static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy));
  HDC screen = GetDC(nullptr);
  int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(size.cy), data.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // A partial read counts as a failure and gives the empty result.
  if (lines != size.cy) return pixels;
  pixels.width = size.cx;
  pixels.height = size.cy;
  pixels.data = std::move(data);
  return pixels;
}

HBITMAP create_pixel_bitmap(const skin_pixels& pixels) {
  if (pixels.empty()) return nullptr;
  BITMAPINFO info = top_down_32(pixels.width, pixels.height);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return bitmap;
  // Rows of 32-bit pixels need no padding, so one copy fills the whole bitmap.
  std::memcpy(bits, pixels.data.data(), pixels.data.size() * sizeof(uint32_t));
  return bitmap;
}
