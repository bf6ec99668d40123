// The skin file loader on generated fixtures: commands and expressions, the
// first definition of a texture winning, loads that stop and drop their
// textures, unloading, texture pixels read from the file's own header, and
// files kept inside the skin folder.
#include <gtest/gtest.h>


#include <filesystem>

#include "client/gui/skin-expression.h"
#include "client/gui/skin-store.h"
#include "tests/gui/support/skin_fixtures.h"

namespace {

using skin_test::skin_folder;

// Returns a pointer into the store, or null for an unknown name, so a test can assert on absence.
// Use it only while the store lives and the entry stays in it.
const skin_texture* texture_in(const skin_store& store, const std::string& name) {
  auto found = store.textures.find(name);
  return found == store.textures.end() ? nullptr : &found->second;
}

// Null means that no list has this name, which differs from a list that exists but is empty.
const skin_element_list* list_in(const skin_store& store, const std::string& name) {
  auto found = store.lists.find(name);
  return found == store.lists.end() ? nullptr : &found->second;
}

TEST(SkinLoader, CommandsBuildTexturesListsAndAliases) {
  skin_folder folder;
  folder.write_solid_bmp("tex.bmp", 40, 20, 0x00112233);
  // The lines end in CR LF, LF and a lone CR in turn, and each must count as a line end. The last
  // line is no known command; since a stopped load drops its textures, finding tex afterwards
  // shows that such a line is passed over.
  folder.write("skin.txt",
               "texture tex tex.bmp Width/2,Height 20,0\r\n"
               "Blt frame tex Bit 0,0,Width,Height 0,0\n"
               "Blt frame tex Stretch 0,0,Width,Height 0,0,bmWidth,bmHeight\r"
               "define M 5\n"
               "Blt moved tex Bit M*2,3.Left+4,Right+ABS,10 1,2\n"
               "Alias copy frame\n"
               "Blt frame tex Bit 1,1,1,1 0,0\n"
               "BtnAlias ok_button big_button\n"
               "what is this\n");
  skin_store store;
  load_skin_data(store, folder.path(), "skin.txt", true);

  const skin_texture* tex = texture_in(store, "tex");
  ASSERT_NE(tex, nullptr);
  // The bitmap is 40 wide and 20 high, so Width/2 gives 20 and Height gives 20.
  EXPECT_EQ(tex->frame_width, 20);
  EXPECT_EQ(tex->frame_height, 20);
  EXPECT_EQ(tex->x_step, 20);
  EXPECT_EQ(tex->y_step, 0);
  EXPECT_EQ(tex->pixels(), nullptr);  // a 24-bit file has no pixel buffer
  EXPECT_NE(tex->bitmap(), nullptr);

  const skin_element_list* frame = list_in(store, "frame");
  ASSERT_NE(frame, nullptr);
  // Blt lines with the same name append to one list: two before the alias and one after it.
  ASSERT_EQ(frame->size(), 3u);
  const skin_element& tiled = (*frame)[0];
  EXPECT_EQ(tiled.mode, skin_mode_bit);
  // A bare Width is stored as offset 0 plus an anchor flag, so the size is left open until the
  // element is drawn against a real area.
  EXPECT_EQ(tiled.width, 0);
  EXPECT_EQ(tiled.anchor_width, skin_anchor_width);
  EXPECT_EQ(tiled.anchor_height, skin_anchor_height);
  const skin_element& stretched = (*frame)[1];
  EXPECT_EQ(stretched.mode, skin_mode_stretch);
  EXPECT_EQ(stretched.extra_x, 20);  // bmWidth: the frame width
  EXPECT_EQ(stretched.extra_y, 20);

  const skin_element_list* moved = list_in(store, "moved");
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(moved->size(), 1u);
  const skin_element& e = moved->front();
  // M is defined as 5, so M*2 is worked out to 10 at load time.
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.y, 4);
  // 3.Left+4 splits into the offset 4 and an anchor that holds the left flag in its low half and
  // the number 3 in its high 16 bits.
  EXPECT_EQ(e.anchor_y, skin_anchor_left | (3u << 16));
  // Right and ABS are both flags, so they combine in one anchor value.
  EXPECT_EQ(e.anchor_width, skin_anchor_right | skin_anchor_abs);
  EXPECT_EQ(e.source_x, 1);
  EXPECT_EQ(e.source_y, 2);

  // The alias is a copy of the list as it was.
  const skin_element_list* copy = list_in(store, "copy");
  ASSERT_NE(copy, nullptr);
  // The third frame element was added after the Alias line and must not show up here.
  EXPECT_EQ(copy->size(), 2u);
  EXPECT_EQ(store.button_aliases.at("ok_button"), "big_button");
}

TEST(SkinLoader, FirstTextureDefinitionWinsAcrossFiles) {
  skin_folder folder;
  folder.write_solid_bmp("a.bmp", 10, 10, 0x00FF0000);
  folder.write_solid_bmp("b.bmp", 30, 30, 0x0000FF00);
  // The second definition of t is tried twice, once later in the same file and once from another
  // file loaded into the same store.
  folder.write("one.txt", "texture t a.bmp 10,10 0,0\ntexture t b.bmp 30,30 0,0\n");
  folder.write("two.txt", "texture t b.bmp 30,30 0,0\n");
  skin_store store;
  load_skin_data(store, folder.path(), "one.txt", true);
  load_skin_data(store, folder.path(), "two.txt", true);
  ASSERT_NE(texture_in(store, "t"), nullptr);
  EXPECT_EQ(texture_in(store, "t")->frame_width, 10);
  // The frame size comes from the skin line and this size from the bitmap itself. Both must be 10,
  // or the first definition would be paired with the second one's picture.
  EXPECT_EQ(bitmap_size(texture_in(store, "t")->bitmap()).cx, 10);
}

TEST(SkinLoader, AStoppedLoadDropsItsTexturesAndKeepsItsLists) {
  skin_folder folder;
  folder.write_solid_bmp("a.bmp", 10, 10, 0x00FF0000);
  // The broken line gives three position values where four are needed, which stops the load. The
  // list added before it stays, although its texture is dropped, and the alias after it is not
  // reached.
  folder.write("bad.txt",
               "texture t a.bmp 10,10 0,0\n"
               "Blt early t Bit 0,0,1,1 0,0\n"
               "Blt broken t Bit 0,0,1 0,0\n"
               "BtnAlias never reached\n");
  // Here the load stops on the last word, which stands where a Mask element names its mask texture
  // and offset.
  folder.write("mask.txt", "texture u a.bmp 10,10 0,0\nBlt m u Mask 0,0,1,1 0,0 nomaskword\n");
  skin_store store;
  load_skin_data(store, folder.path(), "bad.txt", true);
  EXPECT_EQ(texture_in(store, "t"), nullptr);
  EXPECT_NE(list_in(store, "early"), nullptr);
  EXPECT_EQ(list_in(store, "broken"), nullptr);
  EXPECT_EQ(store.button_aliases.count("never"), 0u);
  load_skin_data(store, folder.path(), "mask.txt", true);
  EXPECT_EQ(texture_in(store, "u"), nullptr);
}

TEST(SkinLoader, UnloadRemovesListsAndAliasesButKeepsTextures) {
  skin_folder folder;
  folder.write_solid_bmp("a.bmp", 10, 10, 0x00FF0000);
  folder.write("skin.txt",
               "texture t a.bmp 10,10 0,0\n"
               "Blt l t Bit 0,0,1,1 0,0\n"
               "Alias l2 l\n"
               "BtnAlias b c\n");
  skin_store store;
  load_skin_data(store, folder.path(), "skin.txt", true);
  // Checked before the unload, so that the null results below prove a removal and not a load that
  // failed.
  ASSERT_NE(list_in(store, "l2"), nullptr);
  // The last argument selects the direction: true loads the file's entries, false takes them out
  // again.
  load_skin_data(store, folder.path(), "skin.txt", false);
  EXPECT_NE(texture_in(store, "t"), nullptr);
  EXPECT_EQ(list_in(store, "l"), nullptr);
  EXPECT_EQ(list_in(store, "l2"), nullptr);
  EXPECT_EQ(store.button_aliases.count("b"), 0u);
}

TEST(SkinLoader, PixelBuffersComeFromThirtyTwoBitFilesEitherRowOrder) {
  skin_folder folder;
  // Top row red, bottom row half-transparent blue.
  std::vector<uint32_t> pixels{0xFFFF0000, 0xFFFF0000, 0x800000FF, 0x800000FF};
  // The pixels are passed top row first in both calls; the last argument only changes the order in
  // which the file stores the rows.
  folder.write("up.bmp", skin_test::bmp_file(2, 2, 32, pixels, false));
  folder.write("down.bmp", skin_test::bmp_file(2, 2, 32, pixels, true));
  // The last four rotate lines must each be skipped without ending the load, or the textures above
  // them would be dropped as well.
  folder.write("skin.txt",
               "texture up up.bmp 2,2 0,0\n"
               "texture down down.bmp 2,2 0,0\n"
               "rotate turned up 90\n"
               "flip mirrored up false true\n"
               "rotate nan_angle up nan\n"
               "rotate inf_angle up inf\n"
               "rotate five up 90 extra\n"
               "rotate zero up 0\n");
  skin_store store;
  load_skin_data(store, folder.path(), "skin.txt", true);
  for (const char* name : {"up", "down"}) {
    const skin_texture* t = texture_in(store, name);
    ASSERT_NE(t, nullptr) << name;
    ASSERT_NE(t->pixels(), nullptr) << name;
    // Both files must give the same buffer, top row first, whichever order the rows had on disk.
    EXPECT_EQ(t->pixels()->data, pixels) << name;
    // The registry finds an image by its bitmap and must return the very one that the texture
    // holds.
    EXPECT_EQ(registered_skin_image(t->bitmap()), t->image);
  }
  const skin_texture* turned = texture_in(store, "turned");
  ASSERT_NE(turned, nullptr);
  ASSERT_NE(turned->pixels(), nullptr);
  // Turned by 90: the red top row becomes the left column.
  EXPECT_EQ(turned->pixels()->data, (std::vector<uint32_t>{0xFFFF0000, 0x800000FF, 0xFFFF0000, 0x800000FF}));
  // The turned texture's bitmap shows the same pixels as its buffer.
  EXPECT_EQ(read_bitmap_pixels(turned->bitmap()).data, turned->pixels()->data);
  const skin_texture* mirrored = texture_in(store, "mirrored");
  ASSERT_NE(mirrored, nullptr);
  // "false" mirrors left-right, "true" leaves top and bottom.
  EXPECT_EQ(mirrored->pixels()->data, pixels);
  // Zero is refused by the rotate command, although rotate_pixels itself accepts 0 and returns an
  // unturned matrix.
  for (const char* skipped : {"nan_angle", "inf_angle", "five", "zero"}) {
    EXPECT_EQ(texture_in(store, skipped), nullptr) << skipped;
  }
}

TEST(SkinLoader, MaskCommandKeysOnTheCornerColour) {
  skin_folder folder;
  std::vector<uint32_t> pixels{0x00FF00FF, 0x00123456, 0x00FF00FF, 0x00FF00FF};
  folder.write("keyed.bmp", skin_test::bmp_file(2, 2, 24, pixels));
  // The key is the colour of a corner pixel. Three corners hold 0xFF00FF and the top right one
  // differs, so keying on that one would fail the checks below.
  folder.write("skin.txt", "texture k keyed.bmp 2,2 0,0\nmask km k 2,2 0,0\n");
  skin_store store;
  load_skin_data(store, folder.path(), "skin.txt", true);
  ASSERT_NE(texture_in(store, "km"), nullptr);
  skin_pixels mask = read_bitmap_pixels(texture_in(store, "km")->bitmap());
  ASSERT_EQ(mask.data.size(), 4u);
  // The mask is white where the key colour was and black elsewhere. The top byte is left out of
  // the comparison, as a 24-bit file stores colour alone.
  EXPECT_EQ(mask.data[0] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(mask.data[1] & 0xFFFFFF, 0u);
  skin_pixels keyed = read_bitmap_pixels(texture_in(store, "k")->bitmap());
  EXPECT_EQ(keyed.data[0] & 0xFFFFFF, 0u);  // the key colour turned black
  EXPECT_EQ(keyed.data[1] & 0xFFFFFF, 0x123456u);
}

TEST(SkinLoader, FilesStayInsideTheFolder) {
  skin_folder outside, folder;
  outside.write_solid_bmp("x.bmp", 4, 4, 0);
  outside.write("skin.txt", "texture stray x.bmp 4,4 0,0\n");
  // Reaches the outside folder only when both folders share a parent directory.
  std::string relative_out = "../" + std::filesystem::path(outside.path()).filename().string();
  // Four ways to fail: climbing out with "..", an absolute path, a name that exists only in the
  // outside folder, and a texture name of 300 characters with that same bare file.
  folder.write("skin.txt",
               "texture up " + relative_out + "/x.bmp 4,4 0,0\n"
               "texture abs " + outside.path() + "/x.bmp 4,4 0,0\n"
               "texture bare x.bmp 4,4 0,0\n"
               "texture " + std::string(300, 'n') + " x.bmp 4,4 0,0\n");
  skin_store store;
  // No fall-back to the bare name in the current folder.
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(outside.path());
  load_skin_data(store, folder.path(), "skin.txt", true);
  // The skin file's own name must not lead out of the folder either.
  load_skin_data(store, folder.path(), relative_out + "/skin.txt", true);
  // The current directory belongs to the whole process, so it is put back before the check; later
  // tests would otherwise run in the fixture's folder.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(store.textures.empty());
}

TEST(SkinLoader, ProcessStoreAccessors) {
  skin_folder folder;
  folder.write_solid_bmp("a.bmp", 8, 4, 0x00FF0000);
  folder.write("skin.txt",
               "texture 4711 a.bmp 8,4 0,0\n"
               "Blt accessor_alpha 4711 Alpha 0,0,1,1 0,0\n"
               "Blt accessor_bit 4711 Bit 0,0,1,1 0,0\n"
               "Alias accessor_empty accessor_none\n"
               "BtnAlias accessor_button accessor_target\n");
  // This overload has no store argument and fills the one shared by the process. What it adds can
  // outlast the test, hence the distinct accessor_ names.
  load_skin_data(folder.path(), "skin.txt", true);
  skin_texture t;
  // Textures are looked up here by number, which matches the name 4711 written as digits in the
  // skin file.
  ASSERT_TRUE(get_skin_texture(4711, t));
  EXPECT_EQ(t.frame_width, 8);
  EXPECT_FALSE(get_skin_texture(4712, t));
  EXPECT_TRUE(skin_elements_use_alpha("accessor_alpha"));
  EXPECT_FALSE(skin_elements_use_alpha("accessor_bit"));
  // An alias to an undefined list still makes its name known, with nothing that uses alpha, so the
  // answer is false. A name that was not defined at all answers true.
  EXPECT_FALSE(skin_elements_use_alpha("accessor_empty"));
  EXPECT_TRUE(skin_elements_use_alpha("accessor_missing"));
  EXPECT_EQ(resolve_button_alias("accessor_button"), "accessor_target");
  // A button without an alias resolves to its own name.
  EXPECT_EQ(resolve_button_alias("accessor_other"), "accessor_other");
}

}  // namespace
