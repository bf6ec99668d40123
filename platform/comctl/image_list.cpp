// Image lists: each image is kept as an icon of the list's size (colour and
// AND mask), so that adding bitmaps and icons and drawing share one path.
#include <windows.h>
#include <commctrl.h>

#include "platform/kernel/handle_table.h"

#include <vector>

namespace orx::platform {
namespace {

// Owns its icons: they are copies or were made here, and the destructor destroys them. Copying the
// object is forbidden, as two lists would then destroy the same icons.
class image_list_object : public kernel_object {
 public:
  image_list_object(int cx, int cy, UINT flags) : cx(cx), cy(cy), flags(flags) {}
  ~image_list_object() override {
    for (HICON icon : icons) DestroyIcon(icon);
  }
  image_list_object(const image_list_object&) = delete;
  image_list_object& operator=(const image_list_object&) = delete;

  const int cx;
  const int cy;
  const UINT flags;
  // An image's index is its position here.
  std::vector<HICON> icons;
};

// The caller's shared pointer keeps the list alive until its call ends, even if the handle is
// removed meanwhile.
std::shared_ptr<image_list_object> list_of(HIMAGELIST list) { return object_of<image_list_object>(list); }

// Memory DCs and bitmaps that go away with the scope.
class memory_dc {
 public:
  memory_dc() : dc_(CreateCompatibleDC(nullptr)) {}
  ~memory_dc() {
    // The first bitmap goes back before the DC is deleted, which frees the selected one: GDI
    // neither deletes a bitmap nor selects it elsewhere while a DC holds it.
    if (previous_) SelectObject(dc_, previous_);
    if (dc_) DeleteDC(dc_);
  }
  memory_dc(const memory_dc&) = delete;
  memory_dc& operator=(const memory_dc&) = delete;
  HDC get() const { return dc_; }
  void select(HBITMAP bitmap) {
    HGDIOBJ old = SelectObject(dc_, bitmap);
    // Only the DC's original bitmap is remembered; later selections replace bitmaps of the
    // caller's.
    if (!previous_) previous_ = old;
  }

 private:
  HDC dc_;
  HGDIOBJ previous_ = nullptr;
};

class owned_bitmap {
 public:
  explicit owned_bitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
  ~owned_bitmap() {
    if (bitmap_) DeleteObject(bitmap_);
  }
  owned_bitmap(const owned_bitmap&) = delete;
  owned_bitmap& operator=(const owned_bitmap&) = delete;
  HBITMAP get() const { return bitmap_; }

 private:
  HBITMAP bitmap_;
};

// An icon's colour pixels under the transparent part of its mask must be
// black, or drawing would mix them into the background.
void clear_transparent_pixels(HDC mask_dc, HBITMAP colour, int cx, int cy) {
  // The mask arrives as a DC because the caller still has it selected; the colour bitmap must be
  // free by now to be selected here.
  memory_dc colour_dc;
  colour_dc.select(colour);
  for (int y = 0; y < cy; ++y) {
    for (int x = 0; x < cx; ++x) {
      if ((GetPixel(mask_dc, x, y) & 0xFFFFFF) != 0) SetPixel(colour_dc.get(), x, y, 0);
    }
  }
}

// One image of the list cut from column `index` of a strip of images.
HICON icon_from_strip(const image_list_object& list, HBITMAP image, HBITMAP mask, int index) {
  owned_bitmap colour(CreateBitmap(list.cx, list.cy, 1, 32, nullptr));
  owned_bitmap and_mask(CreateBitmap(list.cx, list.cy, 1, 1, nullptr));
  if (!colour.get() || !and_mask.get()) return nullptr;
  {
    // This scope releases the colour bitmap before clear_transparent_pixels selects it again.
    memory_dc source, target;
    source.select(image);
    target.select(colour.get());
    // With images 16 wide, index 2 is cut from x = 32.
    BitBlt(target.get(), 0, 0, list.cx, list.cy, source.get(), index * list.cx, 0, SRCCOPY);
  }
  {
    memory_dc source, target;
    target.select(and_mask.get());
    if (mask && (list.flags & ILC_MASK)) {
      source.select(mask);
      BitBlt(target.get(), 0, 0, list.cx, list.cy, source.get(), index * list.cx, 0, SRCCOPY);
      clear_transparent_pixels(target.get(), colour.get(), list.cx, list.cy);
    } else {
      PatBlt(target.get(), 0, 0, list.cx, list.cy, BLACKNESS);  // every pixel opaque
    }
  }
  // CreateIconIndirect copies both bitmaps, so the owned ones can go on return. As both scopes
  // have ended, neither bitmap is still selected in a DC.
  ICONINFO info{TRUE, 0, 0, and_mask.get(), colour.get()};
  return CreateIconIndirect(&info);
}

HICON copy_icon(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return nullptr;
  // GetIconInfo hands out new bitmaps that the caller must delete. A monochrome icon has no colour
  // bitmap, which owned_bitmap accepts.
  owned_bitmap mask(info.hbmMask);
  owned_bitmap colour(info.hbmColor);
  return CreateIconIndirect(&info);
}

}  // namespace
}  // namespace orx::platform

using namespace orx::platform;

// The initial and grow counts are ignored, since the vector grows by itself.
HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return add_handle<HIMAGELIST>(std::make_shared<image_list_object>(cx, cy, flags));
}

BOOL WINAPI ImageList_Destroy(HIMAGELIST list) {
  if (!list_of(list)) return FALSE;
  return handle_table::instance().remove(handle_number(list)) ? TRUE : FALSE;
}

int WINAPI ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  auto list = list_of(handle);
  BITMAP info{};
  if (!list || !image || !GetObjectA(image, sizeof(info), &info)) return -1;
  // A strip 50 wide with images 16 wide gives 3 images; the 2 columns left over are dropped.
  int count = info.bmWidth / list->cx;
  if (count <= 0) return -1;
  int first = static_cast<int>(list->icons.size());
  for (int i = 0; i < count; ++i) {
    HICON icon = icon_from_strip(*list, image, mask, i);
    // If a later image fails, those already added stay and the first one's index is returned; -1
    // means that none was added.
    if (!icon) return i == 0 ? -1 : first;
    list->icons.push_back(icon);
  }
  return first;
}

int WINAPI ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon) {
  auto list = list_of(handle);
  if (!list || !icon) return -1;
  int count = static_cast<int>(list->icons.size());
  if (index < -1 || index >= count) return -1;
  // The copy is made before the old icon is destroyed, so a failure leaves the list as it was. The
  // caller keeps its own icon.
  HICON copy = copy_icon(icon);
  if (!copy) return -1;
  if (index == -1) {
    list->icons.push_back(copy);
    // The count taken before the append is the new image's index.
    return count;
  }
  DestroyIcon(list->icons[index]);
  list->icons[index] = copy;
  return index;
}

int WINAPI ImageList_GetImageCount(HIMAGELIST handle) {
  auto list = list_of(handle);
  return list ? static_cast<int>(list->icons.size()) : 0;
}

BOOL WINAPI ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
  auto list = list_of(handle);
  if (!list || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

BOOL WINAPI ImageList_Draw(HIMAGELIST handle, int index, HDC dc, int x, int y, UINT style) {
  auto list = list_of(handle);
  if (!list || index < 0 || index >= static_cast<int>(list->icons.size())) return FALSE;
  // ILD_MASK is the one style bit looked at; other styles draw the image normally.
  UINT flags = (style & ILD_MASK) ? DI_MASK : DI_NORMAL;
  return DrawIconEx(dc, x, y, list->icons[index], list->cx, list->cy, 0, nullptr, flags);
}
