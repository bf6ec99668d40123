// The images statics and buttons show: an icon (IMAGE_ICON) or a bitmap
// (IMAGE_BITMAP), measured and drawn into a rectangle, plainly or grayed
// (embossed in the classic way) for a disabled control.
#pragma once

#include <windows.h>

namespace orx::platform {

// {0, 0} for a handle that is not an image of that type.
SIZE control_image_size(HANDLE image, UINT type);

// Stretches the image to `place` when the sizes differ.
void draw_control_image(HDC dc, HANDLE image, UINT type, const RECT& place, bool grayed);

}  // namespace orx::platform
