/*
 * Flattens the big icon and then the small one into a single list, each as its size followed by
 * its pixels. An icon that cannot be read or has no area adds nothing, so a size never stands
 * without its pixels.
 */
#include "platform/display/x11_icon.h"

#include "platform/gdi/gdi_internal.h"

namespace orx::platform::display {

namespace {

void append_icon(HICON handle, std::vector<unsigned long>& out) {
  auto icon = handle ? gdi::icon_of(handle) : nullptr;
  if (icon == nullptr || icon->colour == nullptr) return;
  const auto& colour = *icon->colour;
  int width = colour.width(), height = colour.height();
  if (width <= 0 || height <= 0) return;
  // Only the mask's top rows are read, so it may be taller than the colour bitmap.
  bool masked = icon->mask && icon->mask->width() == width && icon->mask->height() >= height;
  out.push_back(static_cast<unsigned long>(width));
  out.push_back(static_cast<unsigned long>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t pixel = icon->colour->get(x, y);
      uint32_t alpha;
      if (icon->has_alpha) alpha = pixel >> 24;
      else alpha = masked && gdi::rgb_of(icon->mask->get(x, y)) != 0 ? 0 : 0xFF;
      out.push_back(static_cast<unsigned long>((alpha << 24) | gdi::rgb_of(pixel)));
    }
  }
}

}  // namespace

std::vector<unsigned long> net_wm_icon(HICON big, HICON small) {
  std::vector<unsigned long> out;
  append_icon(big, out);
  // One handle used for both sizes would put the same image in twice.
  if (small != big) append_icon(small, out);
  return out;
}

}  // namespace orx::platform::display
