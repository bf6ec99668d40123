/*
 * Builds a complete small skin from generated bitmaps and a skin text, loads it into the skin
 * store and passes the caption-button strip on to the skinned controls. The colours come from the
 * header's constants, so tests can compare painted pixels with the same values. The order is
 * fixed: files are written first, then loaded, and only then can the strip be fetched by its
 * number.
 */
#include "tests/gui/support/frame_skin.h"

#include "client/gui/skin-frame.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/skin_fixtures.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace skin_test {

void install_frame_skin() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, so the folder outlives this lambda and remains until the process ends.
    static skin_folder folder;
    folder.write_solid_bmp("frame.bmp", 4, 4, frame_pixel);
    folder.write_solid_bmp("client.bmp", 4, 4, client_pixel);
    folder.write_solid_bmp("corner.bmp", 3, 3, key_pixel);
    std::vector<uint32_t> faces;
    // Each row repeats the five state colours, 4 pixels apiece, giving one 20 x 4 bitmap with the
    // faces side by side.
    for (int y = 0; y < 4; ++y)
      for (uint32_t face : face_pixels)
        for (int x = 0; x < 4; ++x) faces.push_back(face);
    folder.write("faces.bmp", bmp_file(20, 4, 24, faces));
    std::vector<uint32_t> strip(static_cast<size_t>(7 * 23 * 23));
    // Pixel x belongs to cell x / 23: x = 50 is in cell 2, coloured 0x303030. The top byte makes
    // the 32-bit pixels opaque.
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 7 * 23; ++x) strip[static_cast<size_t>(y * 7 * 23 + x)] = 0xFF000000u | strip_colour(x / 23);
    folder.write("strip.bmp", bmp_file(7 * 23, 23, 32, strip));
    std::vector<uint32_t> image;
    for (int y = 0; y < 6; ++y)
      for (uint32_t pixel : image_pixels)
        for (int x = 0; x < 8; ++x) image.push_back(0xFF000000u | pixel);
    folder.write("image.bmp", bmp_file(16, 6, 32, image));
    // In the lists with corners the frame fill comes before them; the other way round it would
    // paint over the key colour.
    folder.write("skin_data.txt",
                 "texture test_frame frame.bmp 4,4 0,0\n"
                 "texture test_client client.bmp 4,4 0,0\n"
                 "texture test_corner corner.bmp 3,3 0,0\n"
                 "texture test_faces faces.bmp 4,4 4,0\n"
                 "texture 20 strip.bmp 23,23 23,0\n"
                 "texture 4730 image.bmp 8,6 8,0\n"
                 "Blt nca-test test_frame Bit 0,0,Width,Height 0,0\n"
                 "Blt nca-test test_corner Bit 0,0,3,3 0,0\n"
                 "Blt nca-test test_corner Bit Width-3,Height-3,3,3 0,0\n"
                 "Blt ca-test test_client Bit 0,0,Width,Height 0,0\n"
                 "Blt nca- test_frame Bit 0,0,Width,Height 0,0\n"
                 "Blt nca- test_corner Bit 0,0,3,3 0,0\n"
                 "Blt nca- test_corner Bit Width-3,Height-3,3,3 0,0\n"
                 "Blt ca- test_client Bit 0,0,Width,Height 0,0\n"
                 "Blt wnd-border test_frame Bit 0,0,Width,Height 0,0\n"
                 "Blt test-face test_faces Bit 0,0,Width,Height 0,0\n");
    load_skin_data(folder.path(), "skin_data.txt", true);
    skin_texture strip_texture;
    // An exception leaves the once flag unset, so the next caller tries the installation again.
    if (!get_skin_texture(20, strip_texture)) throw std::runtime_error("the test skin did not load");
    init_skin_controls(false, strip_texture.bitmap());
  });
}

}  // namespace skin_test
